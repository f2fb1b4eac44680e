#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <functional>
#include <future>

#include "base/thread.h"

extern char** environ;

namespace platform {
namespace fs = std::filesystem;

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) Reset(other.Release());
  return *this;
}

void UniqueFd::Reset(int fd) {
  if (fd_ >= 0) close(fd_);
  fd_ = fd;
}

namespace {

#ifndef CLOSE_RANGE_CLOEXEC
constexpr unsigned CLOSE_RANGE_CLOEXEC = 1U << 2;
#endif

bool IsExecutableFile(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec) && access(p.c_str(), X_OK) == 0;
}

// Everything the child needs, prepared before fork: between fork and exec only calls that are
// safe in a copy of a threaded process may run.
struct Prepared {
  std::string path;
  std::vector<std::string> args;
  std::vector<char*> argv;
  std::string working_dir;
  bool capture = false;
  bool end_with_launcher = false;
  bool detached = false;
};

struct Spawned {
  int pid = -1;
  int error = 0;
  UniqueFd output;
};

[[noreturn]] void ChildFail(int report_fd, int error) {
  ssize_t ignored = write(report_fd, &error, sizeof error);
  (void)ignored;
  _exit(127);
}

Spawned ForkExec(Prepared& p) {
  Spawned result;
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return {-1, errno, {}};
  UniqueFd report_read(report[0]), report_write(report[1]);
  UniqueFd out_read, out_write;
  if (p.capture) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return {-1, errno, {}};
    out_read.Reset(out[0]);
    out_write.Reset(out[1]);
  }
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) return {-1, errno, {}};
  if (pid == 0) {
    // A launcher started with its standard descriptors closed gets pipe ends numbered 0 to 2;
    // they are moved up first so the redirections below cannot overwrite them.
    int rfd = report_write.Get();
    if (rfd < 3) rfd = fcntl(rfd, F_DUPFD_CLOEXEC, 3);
    int ofd = out_write.Get();
    if (p.capture && ofd < 3) ofd = fcntl(ofd, F_DUPFD_CLOEXEC, 3);
    if (rfd < 0 || (p.capture && ofd < 0)) _exit(127);
    if (p.end_with_launcher) {
      // The death signal follows the thread that forked; the spawner thread lives as long as the
      // process, so it fires exactly when the launcher goes away.
      if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) ChildFail(rfd, errno);
      if (getppid() != parent) _exit(127);  // the launcher died before the signal was armed
    }
    if (p.detached) {
      if (setsid() < 0) ChildFail(rfd, errno);
    } else if (setpgid(0, 0) != 0) {
      ChildFail(rfd, errno);
    }
    if (p.capture) {
      if (dup2(ofd, STDOUT_FILENO) < 0 || dup2(ofd, STDERR_FILENO) < 0) ChildFail(rfd, errno);
    }
    if (!p.working_dir.empty() && chdir(p.working_dir.c_str()) != 0) ChildFail(rfd, errno);
    // Whatever the launcher ignores or blocks must not be ignored or blocked by the program.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig : {SIGPIPE, SIGCHLD, SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &dfl, nullptr);
    // Descriptors opened by libraries without close-on-exec must not leak into the program (a
    // leaked pipe end would keep another reader from ever seeing its end).
    syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
    execve(p.path.c_str(), p.argv.data(), environ);
    ChildFail(rfd, errno);
  }
  report_write.Reset();
  out_write.Reset();
  int child_error = 0;
  ssize_t n;
  do {
    n = read(report_read.Get(), &child_error, sizeof child_error);
  } while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(sizeof child_error)) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return {-1, child_error, {}};
  }
  result.pid = pid;
  result.output = std::move(out_read);
  return result;
}

// Programs that must die with the launcher are forked from this one thread, which lives until
// the process ends: a death signal armed by a short-lived launch thread would fire when that
// thread ends instead.
class Spawner {
 public:
  static Spawner& Get() {
    // Never destroyed: its thread outlives main(). A forked copy of the launcher has no spawner
    // thread (fork copies only the calling thread), so it makes its own.
    static std::mutex lock;
    static Spawner* spawner = nullptr;
    static pid_t owner = 0;
    std::lock_guard guard(lock);
    if (!spawner || owner != getpid()) {
      spawner = new Spawner();
      owner = getpid();
    }
    return *spawner;
  }

  Spawned Run(Prepared& p) {
    // Without its thread the child is started here: its death signal then follows this thread,
    // which is still better than a launch that never happens.
    if (!serving_) return ForkExec(p);
    auto task = std::make_shared<std::packaged_task<Spawned()>>([&p] { return ForkExec(p); });
    std::future<Spawned> done = task->get_future();
    {
      std::lock_guard lock(lock_);
      queue_.push_back([task] { (*task)(); });
    }
    wake_.notify_one();
    return done.get();
  }

 private:
  Spawner() {
    serving_ = StartDetachedThread("Spawner", [this] {
      for (;;) {
        std::function<void()> job;
        {
          std::unique_lock lock(lock_);
          wake_.wait(lock, [this] { return !queue_.empty(); });
          job = std::move(queue_.front());
          queue_.pop_front();
        }
        job();
      }
    });
  }

  bool serving_ = false;
  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
};

int OpenPidFd(int pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

int ExitCodeOf(const siginfo_t& info) { return info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status; }

}  // namespace

std::optional<fs::path> FindProgram(const std::string& name) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string::npos) {
    if (IsExecutableFile(name)) return fs::path(name);
    return std::nullopt;
  }
  const char* path_env = std::getenv("PATH");
  const std::string search = path_env && *path_env ? path_env : "/usr/local/bin:/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= search.size()) {
    std::size_t end = search.find(':', start);
    if (end == std::string::npos) end = search.size();
    const std::string dir = end > start ? search.substr(start, end - start) : ".";
    const fs::path candidate = fs::path(dir) / name;
    if (IsExecutableFile(candidate)) return candidate;
    start = end + 1;
  }
  return std::nullopt;
}

ChildProcess::ChildProcess(int pid, int pidfd, UniqueFd output)
    : pid_(pid), pidfd_(pidfd), output_(std::move(output)) {}

std::unique_ptr<ChildProcess> ChildProcess::Start(const ProcessStart& start, int* error) {
  int ignored = 0;
  int& err = error ? *error : ignored;
  err = 0;
  if (start.argv.empty() || start.argv[0].empty()) {
    err = ENOENT;
    return nullptr;
  }
  Prepared p;
  const std::string& program = start.argv[0];
  if (program.find('/') != std::string::npos) {
    p.path = program;  // execve reports a missing or forbidden file itself
  } else if (auto found = FindProgram(program)) {
    p.path = found->string();
  } else {
    err = ENOENT;
    return nullptr;
  }
  p.args = start.argv;
  for (std::string& a : p.args) p.argv.push_back(a.data());
  p.argv.push_back(nullptr);
  p.working_dir = start.working_dir.string();
  p.capture = start.capture_output;
  p.end_with_launcher = start.end_with_launcher;
  p.detached = start.detached;

  Spawned s = start.end_with_launcher ? Spawner::Get().Run(p) : ForkExec(p);
  if (s.pid < 0) {
    err = s.error;
    return nullptr;
  }
  const int pidfd = OpenPidFd(s.pid);  // the child is not reaped yet, so this is our process
  return std::unique_ptr<ChildProcess>(new ChildProcess(s.pid, pidfd, std::move(s.output)));
}

ChildProcess::~ChildProcess() {
  {
    std::lock_guard lock(lock_);
    if (ReapLocked(false)) {
      if (pidfd_ >= 0) close(pidfd_);
      return;
    }
  }
  // Still running: someone has to collect its exit status once it ends.
  const bool reaping = StartDetachedThread("ProcessReaper", [pid = pid_, pidfd = pidfd_] {
    siginfo_t info{};
    while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED) < 0 && errno == EINTR) {
    }
    if (pidfd >= 0) close(pidfd);
  });
  // Nobody reaps it then: at least the descriptor is not left open.
  if (!reaping && pidfd_ >= 0) close(pidfd_);
}

UniqueFd ChildProcess::TakeOutput() {
  std::lock_guard lock(lock_);
  return std::move(output_);
}

bool ChildProcess::ReapLocked(bool block) {
  if (reaped_) return true;
  siginfo_t info{};
  for (;;) {
    const int r = waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | (block ? 0 : WNOHANG));
    if (r == 0) break;
    if (errno == EINTR) continue;
    // ECHILD: someone else collected it; it has ended all the same.
    reaped_ = true;
    exit_code_ = -1;
    return true;
  }
  if (info.si_pid == 0) return false;  // still running
  reaped_ = true;
  exit_code_ = ExitCodeOf(info);
  return true;
}

bool ChildProcess::Running() {
  std::lock_guard lock(lock_);
  return !ReapLocked(false);
}

std::optional<int> ChildProcess::Wait(std::optional<std::chrono::milliseconds> limit) {
  // Wait on the pid descriptor without the lock, so Terminate and Running stay available to
  // other threads; the exit status is only ever collected under the lock.
  if (pidfd_ >= 0) {
    const auto until = limit ? std::chrono::steady_clock::now() + *limit : std::chrono::steady_clock::time_point::max();
    for (;;) {
      int timeout = -1;
      if (limit) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
        timeout = left > 0 ? static_cast<int>(std::min<long long>(left, 1 << 30)) : 0;
      }
      pollfd fd{pidfd_, POLLIN, 0};
      const int r = poll(&fd, 1, timeout);
      if (r > 0) break;
      if (r == 0) {
        std::lock_guard lock(lock_);
        if (ReapLocked(false)) return exit_code_;
        return std::nullopt;
      }
      if (errno != EINTR) break;
    }
    std::lock_guard lock(lock_);
    ReapLocked(true);
    return exit_code_;
  }
  // No pid descriptor (an old kernel): poll the status.
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    {
      std::lock_guard lock(lock_);
      if (ReapLocked(false)) return exit_code_;
    }
    if (limit && std::chrono::steady_clock::now() - start >= *limit) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void ChildProcess::Terminate() {
  std::lock_guard lock(lock_);
  if (reaped_) return;
  // Not reaped yet, so the id still names our child and its group: no other process can have it.
  kill(-pid_, SIGKILL);
  kill(pid_, SIGKILL);  // in case it left its group
  ReapLocked(true);
}

std::unique_ptr<WatchedProcess> WatchedProcess::Open(int pid) {
  if (pid <= 0) return nullptr;
  const int pidfd = OpenPidFd(pid);
  if (pidfd < 0 && kill(pid, 0) != 0 && errno == ESRCH) return nullptr;
  return std::unique_ptr<WatchedProcess>(new WatchedProcess(pid, pidfd));
}

WatchedProcess::~WatchedProcess() {
  if (pidfd_ >= 0) close(pidfd_);
}

bool WatchedProcess::Wait(std::optional<std::chrono::milliseconds> limit) {
  const auto until = limit ? std::chrono::steady_clock::now() + *limit : std::chrono::steady_clock::time_point::max();
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (pidfd_ >= 0) {
      pollfd fd{pidfd_, POLLIN, 0};
      const int timeout = limit ? static_cast<int>(std::clamp<long long>(left.count(), 0, 1 << 30)) : -1;
      const int r = poll(&fd, 1, timeout);
      if (r > 0) return true;
      if (r == 0) return false;
      if (errno != EINTR) return true;
      continue;
    }
    // No pid descriptor (an old kernel): look for the process now and then. A zombie has ended.
    const auto info = ReadProcess(pid_);
    if (!info || info->state == 'Z') return true;
    if (limit && left.count() <= 0) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

bool StartDetached(const std::vector<std::string>& argv, const fs::path& working_dir, int* error) {
  ProcessStart start;
  start.argv = argv;
  start.working_dir = working_dir;
  start.detached = true;
  return ChildProcess::Start(start, error) != nullptr;
}

}  // namespace platform
