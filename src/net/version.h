#pragma once
#include <cstdint>
#include <string_view>

struct VersionTriple {
  std::int32_t major = 0;
  std::int32_t minor = 0;
  std::int32_t patch = 0;
};

// "v4.7.8", "V10.2", "4.7.8-dev": one leading v/V dropped, up to three dot-separated numbers,
// missing ones 0, anything after the third ignored.
[[nodiscard]] VersionTriple ParseVersion(std::string_view text);

// True when remote is greater at the first component that differs.
[[nodiscard]] bool IsNewerVersion(const VersionTriple& remote, const VersionTriple& local);

// The updaters' rule: offer the remote version when there is one and nothing (readable) is
// installed, or when it is newer. A lower remote version is never installed.
[[nodiscard]] bool ShouldOfferUpdate(std::string_view remote, std::string_view local);
