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

// True when `inner` is `outer` or lies below it, compared part by part as written: callers pass
// canonical paths, so links and ".." have been resolved. A trailing separator on `outer` counts
// for nothing.
[[nodiscard]] inline bool PathIsWithin(const std::filesystem::path& inner, const std::filesystem::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}
