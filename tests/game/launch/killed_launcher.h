#pragma once
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include "platform/process.h"

namespace launch_testing {

// True once the process has ended (gone, or a zombie nobody waits for) within `limit`.
inline bool EndedWithin(int pid, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto p = platform::ReadProcess(pid);
    if (!p || p->state == 'Z') return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Runs `start` in a forked copy of this process standing in for the launcher, which reports the
// process id `start` returns and waits; then kills that copy with SIGKILL, as a crash or the
// desktop would, and returns the reported id (-1 when nothing came back).
inline int PidLeftByKilledLauncher(const std::function<int()>& start) {
  int report[2];
  if (pipe(report) != 0) return -1;
  const pid_t launcher = fork();
  if (launcher < 0) return -1;
  if (launcher == 0) {
    close(report[0]);
    const int pid = start();
    if (write(report[1], &pid, sizeof pid) != sizeof pid) _exit(1);
    pause();
    _exit(0);
  }
  close(report[1]);
  int pid = -1;
  if (read(report[0], &pid, sizeof pid) != static_cast<ssize_t>(sizeof pid)) pid = -1;
  close(report[0]);
  kill(launcher, SIGKILL);
  waitpid(launcher, nullptr, 0);
  return pid;
}

}  // namespace launch_testing
