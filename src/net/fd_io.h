#pragma once
#include <cstdint>
#include <filesystem>

// Small quiet file helpers shared by the downloaders and the entry writer.

// The file's size, 0 when it cannot be read.
[[nodiscard]] std::uint64_t SizeOr0(const std::filesystem::path& p);
// Removes a file; a missing one or a failure is ignored.
void RemoveQuietly(const std::filesystem::path& p);
// Writes all of `data`, retrying after signals; false on the first failed write.
[[nodiscard]] bool WriteAll(int fd, const char* data, std::size_t size);
// The same at `offset`, leaving the file position alone.
[[nodiscard]] bool WriteAllAt(int fd, const char* data, std::size_t size, std::uint64_t offset);
