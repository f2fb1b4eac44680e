#pragma once
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

// Runs the real launcher binary as a child process with its own data folder.
class LauncherProcess {
 public:
  LauncherProcess(const std::filesystem::path& data_home, const std::vector<std::string>& args);
  ~LauncherProcess();
  // Waits up to `ms` for the exit; the exit code, or -1 when it still runs.
  int WaitExit(int ms);
  void Terminate();
  [[nodiscard]] pid_t Pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int status_ = -1;
};
