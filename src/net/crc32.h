#pragma once
#include <cstddef>
#include <cstdint>

// The zip CRC-32 of every install, repair and check: one implementation, the fastest this machine
// has (carry-less multiplication where the CPU offers it, about ten times zlib's table loop).
// Continues `crc` (0 to start) over `size` bytes, as zlib's crc32 does.
[[nodiscard]] std::uint32_t Crc32(std::uint32_t crc, const void* data, std::size_t size);
