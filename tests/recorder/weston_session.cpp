/*
 * Starts a headless weston with XWayland in a private runtime folder, waits for its log to name
 * the X display, then points DISPLAY, WAYLAND_DISPLAY and XDG_RUNTIME_DIR at it through a
 * ScopedEnv. On failure pid_ stays -1 or display_ stays empty, which Ok reports. The destructor
 * stops the process and removes the folder.
 */
#include "weston_session.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "support/app_fixture.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr const char* kSocket = "wayland-quorvel";

}  // namespace

bool WestonSession::Installed() { return OnPath("weston"); }

WestonSession::WestonSession(int width, int height) {
  runtime_ = testing_support::MakeTempFolder("weston");
  // Runtime folders must be usable by their owner alone.
  chmod(runtime_.c_str(), 0700);
  // Xwayland's sockets live here; a machine that never ran an X server lacks the folder.
  mkdir("/tmp/.X11-unix", 01777);

  std::vector<std::string> env;
  // The child inherits the environment minus the runtime folder and socket name, then gets the new
  // folder.
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    if (entry.rfind("XDG_RUNTIME_DIR=", 0) != 0 && entry.rfind("WAYLAND_DISPLAY=", 0) != 0) env.push_back(entry);
  }
  env.push_back("XDG_RUNTIME_DIR=" + runtime_.string());
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  const std::string log = "--log=" + (runtime_ / "weston.log").string();
  const std::string w = "--width=" + std::to_string(width), h = "--height=" + std::to_string(height);
  const std::string socket = std::string("--socket=") + kSocket;
  const char* argv[] = {"weston",        "--backend=headless-backend.so",
                        "--xwayland",    socket.c_str(),
                        w.c_str(),       h.c_str(),
                        "--idle-time=0", log.c_str(),
                        nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Weston's output is discarded; its messages are read from the log file instead.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const int rc = posix_spawnp(&pid_, "weston", &actions, nullptr, const_cast<char**>(argv), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    pid_ = -1;
    return;
  }
  // Weston names the X display once its XWayland part listens.
  const std::string marker = "xserver listening on display ";
  // Polls every 50 ms for up to 15 s.
  for (int waited = 0; waited < 15000 && display_.empty(); waited += 50) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::string text = Log();
    const auto at = text.find(marker);
    if (at != std::string::npos) {
      // A name is taken only once its line ends, so a half-written one is never used.
      const auto end = text.find('\n', at);
      if (end != std::string::npos) display_ = text.substr(at + marker.size(), end - at - marker.size());
    }
    int status = 0;
    // A weston that exits early leaves pid_ at -1, so Ok fails and the destructor signals nothing.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
  }
  // Without a display no variable is changed.
  if (display_.empty()) return;
  env_.Set("DISPLAY", display_);
  // GTK finds the socket only by its name inside the runtime folder, not by a full path.
  env_.Set("WAYLAND_DISPLAY", kSocket);
  env_.Set("XDG_RUNTIME_DIR", runtime_.string());
  // Like the desktops it stands for when they lack a screen-sharing portal: no bus to ask one on.
  env_.Unset("DBUS_SESSION_BUS_ADDRESS");
}

WestonSession::~WestonSession() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    // Waiting reaps the process before its folder is deleted.
    waitpid(pid_, &status, 0);
  }
  std::error_code ec;
  fs::remove_all(runtime_, ec);
}

std::string WestonSession::Log() const {
  std::ifstream in(runtime_ / "weston.log");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}
