/*
 * Works out HermesProxy's installed version string. A file that starts with "MZ" has its PE
 * version block read; any other file gets the first line of the stamp file in its folder.
 * HermesLocalVersion tries the configured program first and then the two usual names in the client
 * folder, taking the first non-empty answer.
 */
#include "game/proxy_version.h"

#include <fstream>

#include "base/text.h"
#include "game/pe_version.h"
#include "net/version.h"

namespace fs = std::filesystem;

namespace {

std::string VersionText(int major, int minor, int patch) {
  // A major of 0 counts as no version, so (0, 9, 1) gives "" and callers move on to their next
  // candidate.
  if (major == 0) return {};
  return Format("v%d.%d.%d", major, minor, patch);
}

bool IsFile(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

}  // namespace

bool StartsLikePe(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  char magic[2] = {};
  return in.read(magic, 2) && magic[0] == 'M' && magic[1] == 'Z';
}

std::string ProxyProgramVersion(const fs::path& program) {
  if (program.empty() || !IsFile(program)) return {};
  if (StartsLikePe(program)) {
    const auto v = ReadFileVersion(program);
    return v ? VersionText(v->major, v->minor, v->patch) : std::string();
  }
  // A native build reads the stamp file in its own folder, not the program's bytes.
  std::ifstream in(program.parent_path() / kHermesStampFile);
  std::string line;
  if (!std::getline(in, line)) return {};
  const VersionTriple v = ParseVersion(line);
  return VersionText(v.major, v.minor, v.patch);
}

std::string HermesLocalVersion(const LauncherConfig& c) {
  if (!c.HermesExePath.empty()) {
    if (std::string v = ProxyProgramVersion(c.HermesExePath); !v.empty()) return v;
  }
  if (c.ClientPath.empty()) return {};
  for (const char* name : {kHermesNativeName, kHermesWindowsName}) {
    if (std::string v = ProxyProgramVersion(fs::path(c.ClientPath) / name); !v.empty()) return v;
  }
  return {};
}

std::string HermesLocalVersion() { return HermesLocalVersion(ConfigSnapshot()); }
