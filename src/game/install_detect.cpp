/*
 * Locates a game client under a folder and judges whether a path is a poor place for one.
 * FindClientExe probes fixed relative locations, then searches subfolders depth-first.
 * DetectCloudFolder matches the lower-cased path against the names of sync services and the
 * OneDrive environment variables. DetectProtectedFolder splits the path into normalized
 * components, compares the first with system folder names, and compares the one after drive_c with
 * Windows' protected folders. WithoutTrailingSeparator trims the input of both FindClientExe and
 * DetectProtectedFolder.
 */
#include "game/install_detect.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "base/path_checks.h"
#include "base/text.h"
#include "platform/paths.h"

namespace fs = std::filesystem;

namespace {

struct CloudPattern {
  std::string_view pattern;
  std::string_view name;
};

// Either separator: a Windows path pasted into settings and a Linux path both match.
constexpr std::array<CloudPattern, 10> kCloudPatterns = {{
    {"onedrive", "OneDrive"},
    {"dropbox", "Dropbox"},
    {"google drive", "Google Drive"},
    {"googledrive", "Google Drive"},
    {"\\my drive", "Google Drive"},
    {"/my drive", "Google Drive"},
    {"iclouddrive", "iCloud Drive"},
    {"icloud drive", "iCloud Drive"},
    {"creative cloud files", "Adobe Creative Cloud"},
    {"pcloud", "pCloud"},
}};

// Folders of the system hierarchy a user does not install a game into. "lib" stands for every
// top-level folder whose name starts with it (/lib, /lib32, /lib64, /libx32).
constexpr std::array<std::string_view, 13> kSystemFolders = {"usr", "etc",  "bin", "sbin", "lib", "boot", "opt",
                                                             "var", "proc", "sys", "dev",  "run", "srv"};

// Normalizing first drops "." and collapses "a/../b". The root is left out, so "/usr/share" gives
// {"usr", "share"} and the first element is the top-level folder.
std::vector<std::string> Components(const fs::path& path) {
  std::vector<std::string> parts;
  for (const fs::path& part : path.lexically_normal()) {
    const std::string s = part.string();
    if (!s.empty() && s != "/" && s != ".") parts.push_back(s);
  }
  return parts;
}

}  // namespace

fs::path WithoutTrailingSeparator(const fs::path& path) {
  std::string s = path.string();
  while (s.size() > 1 && (s.back() == '/' || s.back() == '\\')) s.pop_back();
  return s;
}

std::optional<InstallCandidate> FindClientExe(const fs::path& start, int depth) {
  if (start.empty()) return std::nullopt;
  const fs::path folder = WithoutTrailingSeparator(start);
  const fs::path era = "_classic_era_";
  struct Row {
    fs::path program;
    fs::path root;
    int type;
  };
  // For a folder that is _classic_era_ itself, the client root is its parent. A path without a
  // parent stands as its own root.
  const fs::path parent = folder.has_parent_path() ? folder.parent_path() : folder;
  const Row rows[] = {
      {folder / "WowClassic.exe", parent, 1},
      {folder / era / "WowClassic.exe", folder, 1},
      {folder / "client" / era / "WowClassic.exe", folder / "client", 1},
      {folder / "Wow_tweaked.exe", folder, 2},
      {folder / era / "Wow_tweaked.exe", folder, 2},
      {folder / "client" / era / "Wow_tweaked.exe", folder / "client", 2},
  };
  for (const Row& row : rows) {
    if (PathExists(row.program)) return InstallCandidate{row.program, row.root, row.type};
  }
  // All six rows are checked at this level before any subfolder is entered, which gives the depth
  // order the header describes.
  if (depth <= 0) return std::nullopt;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  // An error while listing ends the scan quietly, and an entry whose type cannot be read is
  // skipped.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code type_ec;
    if (!it->is_directory(type_ec)) continue;
    if (auto found = FindClientExe(it->path(), depth - 1)) return found;
  }
  return std::nullopt;
}

std::string DetectCloudFolder(const std::string& path) {
  if (path.empty()) return {};
  const std::string lower = ToLowerAscii(path);
  for (const CloudPattern& p : kCloudPatterns) {
    if (lower.find(p.pattern) != std::string::npos) return std::string(p.name);
  }
  // A path that names no service still counts when it starts with one of these folders, compared
  // lower-cased.
  for (const char* variable : {"OneDrive", "OneDriveConsumer", "OneDriveCommercial"}) {
    const char* value = std::getenv(variable);
    if (!value) continue;
    const std::string v = ToLowerAscii(value);
    if (v.empty() || v.size() > 259) continue;
    if (lower.rfind(v, 0) == 0) return "OneDrive";
  }
  return {};
}

std::string DetectProtectedFolder(const std::string& path) {
  if (path.empty()) return {};
  const fs::path p = WithoutTrailingSeparator(path);
  const std::vector<std::string> parts = Components(p);
  // Homes and drives are the player's own even below a system folder: /var/home (Fedora's atomic
  // desktops), /run/media/<user> (removable drives), or a home set anywhere else.
  const std::vector<std::string> home = Components(platform::HomeFolder());
  // Components are compared whole, so a home of /home/a matches /home/a/games but not
  // /home/ab/games.
  const bool in_home =
      !home.empty() && parts.size() >= home.size() && std::equal(home.begin(), home.end(), parts.begin());
  const bool users_own =
      in_home ||
      (parts.size() > 2 && ((parts[0] == "var" && parts[1] == "home") || (parts[0] == "run" && parts[1] == "media")));
  if (p.is_absolute() && !parts.empty() && !users_own) {
    const std::string& top = parts.front();
    for (std::string_view name : kSystemFolders) {
      // Only "lib" matches as a prefix, so "lib64" gives "/lib64", while "usr2" matches nothing.
      const bool match = name == "lib" ? top.rfind("lib", 0) == 0 : top == name;
      if (match) return "/" + top;
    }
  }
  // A Wine prefix keeps Windows' own protected folders under drive_c; Windows compares their
  // names without case, and so do we.
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    if (!EqualsNoCase(parts[i], "drive_c")) continue;
    const std::string& next = parts[i + 1];
    if (EqualsNoCase(next, "windows")) return "the Windows folder";
    if (EqualsNoCase(next, "Program Files")) return "Program Files";
    if (EqualsNoCase(next, "Program Files (x86)")) return "Program Files (x86)";
  }
  return {};
}
