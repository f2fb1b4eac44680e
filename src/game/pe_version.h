#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

// The fixed version block of a Windows program file (PE/COFF), read without any Windows API:
// headers -> resource directory -> RT_VERSION -> VS_FIXEDFILEINFO. Game programs and HermesProxy
// are Windows files even on Linux, and their version decides what the launcher accepts.
struct FileVersion {
  int major = 0;
  int minor = 0;
  int patch = 0;  // high word of the file version's low half; the build number is ignored
  friend bool operator==(const FileVersion&, const FileVersion&) = default;
};

// Nothing when the file is missing, is not a PE image or has no readable version block.
// Malformed files never make it read outside the file.
[[nodiscard]] std::optional<FileVersion> ReadFileVersion(const std::filesystem::path& file);

// The same over bytes already in memory (the fuzz target and tests use it).
[[nodiscard]] std::optional<FileVersion> ParseFileVersion(std::span<const std::uint8_t> image);
