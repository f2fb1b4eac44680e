#pragma once
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// An owned file descriptor, closed when it goes out of scope.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { Reset(); }

  [[nodiscard]] int Get() const { return fd_; }
  [[nodiscard]] bool Valid() const { return fd_ >= 0; }
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void Reset(int fd = -1);

 private:
  int fd_ = -1;
};

// How to start a program. The arguments go to the program as they are: no shell ever sees them.
struct ProcessStart {
  std::vector<std::string> argv;      // argv[0]: a path, or a name looked up on $PATH
  std::filesystem::path working_dir;  // empty: the launcher's own
  // Standard output and standard error both go into one pipe whose read end OutputFd hands out;
  // standard input stays the launcher's own.
  bool capture_output = false;
  // The program is killed when the launcher ends, even when the launcher itself is killed.
  bool end_with_launcher = false;
  // Its own session, so it outlives the launcher and keeps nothing of its terminal.
  bool detached = false;
};

// A started program. Dropping the object neither ends nor waits for the program: it goes on,
// and is reaped in the background once it ends so it never stays behind as a zombie.
class ChildProcess {
 public:
  // nullptr when the program could not be started; `error` then holds the errno value (ENOENT
  // for a missing program, EACCES for one the user may not run, ENOEXEC for an unknown format).
  [[nodiscard]] static std::unique_ptr<ChildProcess> Start(const ProcessStart& start, int* error = nullptr);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  [[nodiscard]] int Pid() const { return pid_; }
  // The read end of the output pipe, handed over once; invalid when output was not captured.
  [[nodiscard]] UniqueFd TakeOutput();
  // False once the program has ended (a zero-time wait).
  [[nodiscard]] bool Running();
  // Waits for the end, without limit or up to `limit`; nothing when the time ran out. The result
  // is the exit code, or 128 + the signal number for a program ended by a signal. Several threads
  // may wait at once.
  std::optional<int> Wait(std::optional<std::chrono::milliseconds> limit = std::nullopt);
  // Ends the program and every process of its group at once. Nothing happens once it has ended.
  void Terminate();

 private:
  ChildProcess(int pid, int pidfd, UniqueFd output);
  bool ReapLocked(bool block);

  int pid_;
  int pidfd_;
  UniqueFd output_;
  std::mutex lock_;
  bool reaped_ = false;
  int exit_code_ = 0;
};

// A process the launcher did not start itself (the game a loader started), followed by its id.
class WatchedProcess {
 public:
  // Nothing when no such process exists (any more).
  [[nodiscard]] static std::unique_ptr<WatchedProcess> Open(int pid);
  ~WatchedProcess();
  WatchedProcess(const WatchedProcess&) = delete;
  WatchedProcess& operator=(const WatchedProcess&) = delete;
  // Waits for the end, without limit or up to `limit`; true once it has ended.
  bool Wait(std::optional<std::chrono::milliseconds> limit = std::nullopt);

 private:
  WatchedProcess(int pid, int pidfd) : pid_(pid), pidfd_(pidfd) {}
  int pid_;
  int pidfd_;
};

// Starts a program that lives on by itself (a relaunch of the launcher): its own session, no
// pipe, not ended with the launcher. False (with the errno value in `error`) when it could not
// be started.
bool StartDetached(const std::vector<std::string>& argv, const std::filesystem::path& working_dir = {},
                   int* error = nullptr);

// The file $PATH gives for a program name (a name with a slash is taken as it is); nothing when
// there is no such executable file.
[[nodiscard]] std::optional<std::filesystem::path> FindProgram(const std::string& name);

// One entry of the process table.
struct ProcessInfo {
  int pid = 0;
  int ppid = 0;
  int pgid = 0;      // process group: a program the launcher starts leads its own, its children stay in it
  char state = '?';  // the kernel's state letter; 'Z' for a process that has ended unreaped
  std::string name;  // ProgramName of the process
  std::vector<std::string> cmdline;
};

// Every process that can be seen. A process that ends while it is read is left out.
[[nodiscard]] std::vector<ProcessInfo> SnapshotProcesses();
// One process; nothing when it does not exist (or cannot be seen).
[[nodiscard]] std::optional<ProcessInfo> ReadProcess(int pid);

// The name a player knows a process by. A Windows program run by Wine carries its Windows path
// as its first argument, so a first argument naming a ".exe" gives that file name, as does a
// short name ending in ".exe"; otherwise the executable's file name, or the kernel's short name
// when the executable cannot be read.
[[nodiscard]] std::string ProgramName(const std::vector<std::string>& cmdline, const std::string& exe_path,
                                      const std::string& short_name);

// A listening TCP socket of this machine (IPv4 and IPv6).
struct TcpListener {
  int port = 0;
  int pid = 0;  // 0 when the owning process cannot be seen (another user's)
  unsigned uid = 0;
  bool ipv6 = false;
};
[[nodiscard]] std::vector<TcpListener> TcpListeners();
// Rows in the LISTEN state of a /proc/net/tcp-style table, without owners (pid 0).
[[nodiscard]] std::vector<TcpListener> ParseTcpTable(const std::string& text, bool ipv6,
                                                     std::vector<unsigned long>* inodes = nullptr);

}  // namespace platform
