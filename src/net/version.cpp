#include "net/version.h"

#include <cstdio>
#include <string>

VersionTriple ParseVersion(std::string_view text) {
  if (!text.empty() && (text.front() == 'v' || text.front() == 'V')) text.remove_prefix(1);
  const std::string copy(text);
  VersionTriple v;
  // sscanf's "%d" is the reading rule here (leading blanks, sign, overflow as the C library has it).
  (void)std::sscanf(copy.c_str(), "%d.%d.%d", &v.major, &v.minor, &v.patch);
  return v;
}

bool IsNewerVersion(const VersionTriple& remote, const VersionTriple& local) {
  if (remote.major != local.major) return remote.major > local.major;
  if (remote.minor != local.minor) return remote.minor > local.minor;
  return remote.patch > local.patch;
}

bool ShouldOfferUpdate(std::string_view remote, std::string_view local) {
  if (remote.empty()) return false;
  return local.empty() || IsNewerVersion(ParseVersion(remote), ParseVersion(local));
}
