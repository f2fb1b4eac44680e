#include "platform/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace platform {
namespace fs = std::filesystem;

namespace {

// $HOME, else the user database's home folder (a service or a `env -i` start has no $HOME):
// the settings must not land in a shared folder like /tmp where another user could plant them.
fs::path Home() {
  const char* home = std::getenv("HOME");
  if (home && *home == '/') return home;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
      found->pw_dir[0] == '/') {
    return found->pw_dir;
  }
  return "/tmp";  // no home at all: still a working launcher
}

fs::path EnvFolder(const char* name, const fs::path& fallback) {
  const char* v = std::getenv(name);
  return v && *v == '/' ? fs::path(v) : fallback;
}

// Reads XDG_<KEY>_DIR from user-dirs.dirs ("$HOME/Videos" style values).
fs::path UserDir(const char* key, const char* fallback_name) {
  std::ifstream in(EnvFolder("XDG_CONFIG_HOME", Home() / ".config") / "user-dirs.dirs");
  const std::string prefix = std::string("XDG_") + key + "_DIR=";
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(prefix, 0) != 0) continue;
    std::string v = line.substr(prefix.size());
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    if (v.rfind("$HOME", 0) == 0) return Home() / v.substr(v.size() > 5 && v[5] == '/' ? 6 : 5);
    if (!v.empty() && v.front() == '/') return v;
  }
  return Home() / fallback_name;
}

}  // namespace

fs::path DataFolder() { return EnvFolder("XDG_DATA_HOME", Home() / ".local" / "share") / "QUORVELLauncher"; }

bool MakePrivateFolder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder.parent_path(), ec);
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  // lstat, not stat: a link planted at the name must not lend us someone else's folder.
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
  return (st.st_mode & 077) == 0 || ::chmod(folder.c_str(), 0700) == 0;
}

fs::path ScratchFolder() {
  const fs::path cache = EnvFolder("XDG_CACHE_HOME", Home() / ".cache") / "QUORVELLauncher";
  if (MakePrivateFolder(cache)) return cache;
  static std::mutex lock;
  static fs::path fallback;
  std::lock_guard guard(lock);
  if (fallback.empty()) {
    std::string name = (EnvFolder("TMPDIR", "/tmp") / "quorvel-XXXXXX").string();
    if (::mkdtemp(name.data())) fallback = name;
  }
  return fallback;
}

fs::path HomeFolder() { return Home(); }

fs::path ProgramPath() {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : p;
}

fs::path RuntimeFolder() {
  const char* v = std::getenv("XDG_RUNTIME_DIR");
  struct stat st {};
  if (v && *v == '/' && ::stat(v, &st) == 0 && st.st_uid == ::getuid()) return v;
  return DataFolder();
}

fs::path DesktopFolder() { return UserDir("DESKTOP", "Desktop"); }
fs::path VideosFolder() { return UserDir("VIDEOS", "Videos"); }

}  // namespace platform
