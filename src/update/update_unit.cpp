#include "update/update_unit.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "app/update_trial.h"
#include "base/atomic_file.h"
#include "base/file_sync.h"
#include "net/file_tree.h"
#include "platform/paths.h"
#include "update/launcher_update.h"
#include "update/program_file.h"

namespace fs = std::filesystem;

namespace {

struct StepHook {
  std::mutex lock;
  std::function<void(std::string_view)> hook;
};
StepHook& Hook() {
  static StepHook hook;
  return hook;
}

bool Exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

// Puts "<path>.old" back in place of `path`; a missing backup leaves `path` as it is. An empty
// backup folder stands for "there was none": the new one goes and nothing comes back.
bool Restore(const fs::path& path) {
  const fs::path backup = BackupOf(path);
  if (!Exists(backup)) return false;
  std::error_code ec;
  if (fs::is_directory(backup, ec) && fs::is_empty(backup, ec)) {
    DeleteTree(path);
    DeleteTree(backup);
    return true;
  }
  if (fs::is_directory(backup, ec)) DeleteTree(path);
  fs::rename(backup, path, ec);
  return !ec;
}

std::string ReadSmall(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string text(64, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  return text;
}

// Seconds since the marker was last written; a marker that is gone counts as settled.
std::chrono::milliseconds MarkerAge(const fs::path& marker) {
  std::error_code ec;
  const auto written = fs::last_write_time(marker, ec);
  if (ec) return std::chrono::milliseconds::zero();
  return std::chrono::duration_cast<std::chrono::milliseconds>(fs::file_time_type::clock::now() - written);
}

// True once the old launcher has ended: the write end of `alive` closed with it.
bool LauncherEnded(int alive, std::chrono::milliseconds wait) {
  pollfd p{alive, POLLIN, 0};
  const int n = ::poll(&p, 1, static_cast<int>(wait.count()));
  return n > 0;  // end of file or a hang-up: the launcher wrote nothing there
}

// The guard's life (a forked child: no log, no locks another thread may have held at the fork).
[[noreturn]] void GuardTrial(const LauncherUnit& unit, int alive, std::chrono::milliseconds ready_limit) {
  ::setsid();
  // Nobody reads its output: a test runner or terminal must not wait for it.
  if (const int null = ::open("/dev/null", O_RDWR); null >= 0) {
    for (int fd = 0; fd <= 2; ++fd) ::dup2(null, fd);
    if (null > 2) ::close(null);
  }
  // Descriptors of the launcher (its single-instance lock, pipes, sockets) must not stay open here.
  if (::dup2(alive, 3) < 0) ::_exit(1);
  ::close_range(4, ~0U, 0);
  const auto pause = std::chrono::milliseconds(100);
  while (!LauncherEnded(3, pause)) {
    if (!Exists(unit.marker)) ::_exit(0);
  }
  // The old launcher is gone. A trial it started may still say "ready" within its time.
  if (ReadSmall(unit.marker) == kMarkerOnTrial) {
    while (Exists(unit.marker) && MarkerAge(unit.marker) < ready_limit) std::this_thread::sleep_for(pause);
    if (!Exists(unit.marker)) ::_exit(0);
    const std::string pid = ReadSmall(TrialPidFile(unit));
    const long trial = std::strtol(pid.c_str(), nullptr, 10);
    if (trial > 1) ::kill(static_cast<pid_t>(trial), SIGKILL);
  }
  RollBackUnit(unit);
  ::_exit(0);
}

}  // namespace

LauncherUnit InstalledUnit() {
  LauncherUnit unit;
  unit.program = LauncherProgramPath();
  unit.module = unit.program.parent_path() / kArchiveModuleName;
  unit.page = platform::DataFolder() / "ui";
  unit.marker = UpdateTrialMarker();
  return unit;
}

fs::path BackupOf(const fs::path& path) { return path.string() + ".old"; }

fs::path TrialPidFile(const LauncherUnit& unit) { return unit.marker.string() + ".pid"; }

void DeleteBackups(const LauncherUnit& unit) {
  for (const fs::path& p : {unit.program, unit.module, unit.page}) DeleteTree(BackupOf(p));
}

bool SwapPage(const LauncherUnit& unit, const fs::path& staged_page) {
  const fs::path incoming = unit.page.string() + ".new";
  DeleteTree(incoming);
  std::error_code ec;
  fs::rename(staged_page, incoming, ec);
  if (ec == std::errc::cross_device_link) {
    int copied = 0;
    if (!CopyTree(staged_page, incoming, copied, 0, {})) {
      DeleteTree(incoming);
      return false;
    }
    ec.clear();
  }
  if (ec) return false;
  const fs::path backup = BackupOf(unit.page);
  DeleteTree(backup);
  if (Exists(unit.page)) {
    fs::rename(unit.page, backup, ec);
  } else {
    fs::create_directories(backup, ec);
  }
  if (!ec) fs::rename(incoming, unit.page, ec);
  if (ec) {
    (void)Restore(unit.page);
    DeleteTree(incoming);
    return false;
  }
  (void)SyncFolder(unit.page.parent_path());
  return true;
}

bool RollBackUnit(const LauncherUnit& unit) {
  // Whoever renames the marker settles the trial; a program that said "ready" took it already.
  const fs::path claimed = unit.marker.string() + ".rollback";
  std::error_code ec;
  fs::rename(unit.marker, claimed, ec);
  if (ec) return false;
  const bool restored = Restore(unit.program);
  (void)Restore(unit.module);
  (void)Restore(unit.page);
  (void)SyncFolder(unit.program.parent_path());
  fs::remove(TrialPidFile(unit), ec);
  fs::remove(claimed, ec);
  return restored;
}

bool StartRollbackGuard(const LauncherUnit& unit, std::chrono::milliseconds ready_limit) {
  // The launcher keeps the write end (closed in every program it starts) until it ends.
  int alive[2];
  if (::pipe2(alive, O_CLOEXEC) != 0) return false;
  // Started twice over, so that the guard is nobody's child to reap.
  const pid_t middle = ::fork();
  if (middle == 0) {
    ::close(alive[1]);
    if (::fork() == 0) GuardTrial(unit, alive[0], ready_limit);
    ::_exit(0);
  }
  ::close(alive[0]);
  if (middle < 0) {
    ::close(alive[1]);
    return false;
  }
  int status = 0;
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  // Deliberately left open: it closes when this process ends, however it ends.
  (void)alive[1];
  return true;
}

void SetUpdateStepHookForTest(std::function<void(std::string_view)> hook) {
  std::lock_guard guard(Hook().lock);
  Hook().hook = std::move(hook);
}

void UpdateStepDone(std::string_view step) {
  std::function<void(std::string_view)> hook;
  {
    std::lock_guard guard(Hook().lock);
    hook = Hook().hook;
  }
  if (hook) hook(step);
}
