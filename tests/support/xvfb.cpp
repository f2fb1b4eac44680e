/*
 * Starts Xvfb with posix_spawnp and learns its display number through a pipe passed with
 * -displayfd, then points DISPLAY at it. The destructor sends SIGTERM, reaps the process and
 * restores DISPLAY or unsets it.
 */
#include "support/xvfb.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

extern char** environ;

namespace testing_support {

XvfbDisplay::XvfbDisplay(int width, int height, int depth) {
  int fds[2];
  if (pipe(fds) != 0) return;
  const std::string fd = std::to_string(fds[1]);
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x" + std::to_string(depth);
  const char* argv[] = {"Xvfb", "-displayfd", fd.c_str(), "-screen",    "0",      screen.c_str(), "-nolisten",
                        "tcp",  "+extension", "RANDR",    "+extension", "DAMAGE", "-noreset",     nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child closes its copy of the read end and has stderr sent to /dev/null; it keeps the write
  // end for -displayfd.
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", 0, 0);
  const int rc = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent drops its write end, so the read loop sees end of file if Xvfb exits without
  // writing.
  close(fds[1]);
  if (rc != 0) {
    pid_ = -1;
    close(fds[0]);
    return;
  }
  // Xvfb writes the display number once it accepts connections.
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  // Each poll waits up to ten seconds for the next character; a newline, end of file or timeout
  // ends the number.
  while (poll(&p, 1, 10000) > 0) {
    char c;
    if (read(fds[0], &c, 1) != 1 || c == '\n') break;
    number += c;
  }
  close(fds[0]);
  if (number.empty()) return;
  name_ = ":" + number;
  if (const char* prev = std::getenv("DISPLAY")) {
    had_previous_ = true;
    previous_display_ = prev;
  }
  setenv("DISPLAY", name_.c_str(), 1);
}

XvfbDisplay::~XvfbDisplay() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  if (had_previous_)
    setenv("DISPLAY", previous_display_.c_str(), 1);
  else
    unsetenv("DISPLAY");
}

}  // namespace testing_support
