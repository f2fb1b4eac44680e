#include "net/file_tree.h"

#include "app/config.h"
#include "platform/paths.h"

namespace fs = std::filesystem;

void DeleteTree(const fs::path& path) {
  std::error_code ec;
  if (path.empty() || !fs::exists(fs::symlink_status(path, ec))) return;
  fs::remove_all(path, ec);
}

bool CopyTree(const fs::path& source, const fs::path& dest, int& copied, int total,
              const std::function<void(int)>& progress) {
  std::error_code ec;
  fs::create_directory(dest, ec);
  fs::directory_iterator it(source, ec);
  if (ec) return true;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path target = dest / it->path().filename();
    // A link to a folder is copied as what it points to only when that is a file: following
    // folder links could walk out of the tree or around a loop forever.
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      if (!CopyTree(it->path(), target, copied, total, progress)) return false;
      continue;
    }
    if (it->is_directory(ec)) continue;
    // Copied beside under a hidden name and renamed when whole: a copy cut off (a crash, a full
    // disk) never leaves a short file under the real name, where the game would read it.
    const fs::path partial = dest / ("." + it->path().filename().string() + ".copying");
    std::error_code copy_ec;
    fs::copy_file(it->path(), partial, fs::copy_options::overwrite_existing, copy_ec);
    // Copies keep their modification time, as the desktop's own copy does: games and addons
    // compare file times, and a transfer should not make every file look new.
    std::error_code time_ec;
    const auto when = fs::last_write_time(it->path(), time_ec);
    if (!copy_ec && !time_ec) fs::last_write_time(partial, when, time_ec);
    if (!copy_ec) fs::rename(partial, target, copy_ec);
    if (copy_ec) {
      fs::remove(partial, time_ec);
      return false;
    }
    const int before = copied++;
    if (total > 0 && progress) progress((before * 100 + 100) / total);
  }
  return true;
}

bool MoveTreeContents(const fs::path& source, const fs::path& dest) {
  std::error_code ec;
  fs::directory_iterator it(source, ec);
  if (ec) return false;
  bool all = true;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return false;
    const fs::path target = dest / it->path().filename();
    std::error_code step;
    if (it->is_directory(step) && !it->is_symlink(step)) {
      fs::create_directory(target, step);
      all = MoveTreeContents(it->path(), target) && all;
      fs::remove(it->path(), step);
      continue;
    }
    fs::rename(it->path(), target, step);
    if (step == std::errc::cross_device_link) {
      step.clear();
      fs::copy_file(it->path(), target, fs::copy_options::overwrite_existing, step);
      if (!step) fs::remove(it->path(), step);
    }
    if (step) all = false;
  }
  return !ec && all;
}

bool ReplaceFolder(const fs::path& target, const fs::path& staged) {
  const fs::path aside = target.string() + ".old";
  DeleteTree(aside);
  std::error_code ec;
  const bool had = fs::exists(fs::symlink_status(target, ec));
  if (had) {
    fs::rename(target, aside, ec);
    if (ec) return false;
  }
  fs::rename(staged, target, ec);
  if (ec) {
    std::error_code back;
    if (had) fs::rename(aside, target, back);
    return false;
  }
  DeleteTree(aside);
  return true;
}

int CountFilesRecursive(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return 0;
  int count = 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code step;
    if (it->is_directory(step) && !it->is_symlink(step)) {
      count += CountFilesRecursive(it->path());
    } else {
      ++count;
    }
  }
  return count;
}

void CreateDirectories(const fs::path& path) {
  std::error_code ec;
  if (path.empty() || fs::exists(path, ec)) return;
  fs::create_directories(path, ec);
}

bool MakeFolder(const fs::path& path) {
  CreateDirectories(path);
  std::error_code ec;
  return fs::is_directory(path, ec);
}

fs::path TempFilePath(std::string_view name) {
  const fs::path scratch = platform::ScratchFolder();
  // No private folder: an empty path makes every caller's open fail instead of using a shared one.
  return scratch.empty() ? fs::path() : scratch / fs::path(std::string(name));
}

fs::path DownloadCachePath(std::string_view name) {
  const std::string install = ConfigSnapshot().InstallPath;
  if (install.empty()) return TempFilePath(name);
  return fs::path(install) / fs::path(std::string(name));
}
