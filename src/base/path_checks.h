#pragma once
#include <filesystem>
#include <system_error>

// Existence tests that never throw: a file system error (no permission, a dangling mount) reads as
// "not there", which every caller treats as the thing missing.
[[nodiscard]] inline bool PathExists(const std::filesystem::path& p) {
  std::error_code ec;
  return !p.empty() && std::filesystem::exists(p, ec);
}
[[nodiscard]] inline bool IsFolder(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::is_directory(p, ec);
}
