/*
 * Runs a private D-Bus session with PipeWire and WirePlumber under a temporary folder for tests.
 * The constructor writes a shell script, spawns it through dbus-run-session in a new process group
 * and waits for the script's "ready" file. It then reads the bus address and sets the bus and
 * runtime folder variables through env_. The destructor ends the whole group and deletes the
 * folder, and Log gathers the three log files.
 */
#include "pipewire_session.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "support/app_fixture.h"

// Passed to posix_spawnp as the child's environment, though env -i then clears all of it except
// PATH.
extern char** environ;

namespace fs = std::filesystem;

namespace {

// Yields an empty string when the file cannot be read.
std::string Read(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs inside the bus session; "ready" is written once PipeWire listens.
constexpr const char* kInner = R"(#!/bin/sh
R="$1"
export HOME="$R/home" XDG_CONFIG_HOME="$R/home/.config" XDG_RUNTIME_DIR="$R/run" XDG_CACHE_HOME="$R/home/.cache"
echo "$DBUS_SESSION_BUS_ADDRESS" > "$R/bus"
pipewire > "$R/pipewire.log" 2>&1 &
i=0
while [ ! -S "$XDG_RUNTIME_DIR/pipewire-0" ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i+1)); done
# WirePlumber gives up at once when PipeWire is not listening yet.
wireplumber > "$R/wireplumber.log" 2>&1 &
echo ready > "$R/ready"
exec sleep 100000
)";

}  // namespace

// Fails at the first of the three programs that OnPath does not find.
bool PipeWireSession::Installed() {
  for (const char* program : {"pipewire", "wireplumber", "dbus-run-session"}) {
    if (!OnPath(program)) return false;
  }
  return true;
}

PipeWireSession::PipeWireSession() {
  root_ = testing_support::MakeTempFolder("pipewire");
  std::error_code ec;
  fs::create_directories(root_ / "run", ec);
  fs::create_directories(root_ / "home", ec);
  // The runtime folder is kept to its owner only, as the XDG runtime folder rules require.
  chmod((root_ / "run").c_str(), 0700);
  std::ofstream(root_ / "inner.sh") << kInner;

  // env -i starts the session with an empty environment, so it inherits neither the caller's bus
  // nor its runtime folder.
  std::vector<std::string> argv = {"env", "-i", "PATH=/usr/bin:/bin",          "dbus-run-session",
                                   "--",  "sh", (root_ / "inner.sh").string(), root_.string()};
  std::vector<char*> args;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string log = (root_ / "session.log").string();
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Standard error goes to the same session.log as standard output.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  // A process group of its own: the bus, the services and what the bus starts all go together.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  // A group id of 0 makes the child's pid the group id, which lets kill(-pid_) in the destructor
  // reach every member.
  posix_spawnattr_setpgroup(&attr, 0);
  const int rc = posix_spawnp(&pid_, argv[0].c_str(), &actions, &attr, args.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    pid_ = -1;
    return;
  }
  // Checks every 50 ms for up to 15 s, and gives up early if the child has already exited.
  for (int waited = 0; waited < 15000 && !fs::exists(root_ / "ready"); waited += 50) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  bus_ = Read(root_ / "bus");
  while (!bus_.empty() && (bus_.back() == '\n' || bus_.back() == '\r')) bus_.pop_back();
  // ok_ stays false unless the script finished, the address is known and the socket exists.
  if (!fs::exists(root_ / "ready") || bus_.empty() || !fs::exists(Socket())) return;
  env_.Set("DBUS_SESSION_BUS_ADDRESS", bus_);
  env_.Set("XDG_RUNTIME_DIR", (root_ / "run").string());
  ok_ = true;
}

PipeWireSession::~PipeWireSession() {
  if (pid_ > 0) {
    // The negative pid signals the whole process group.
    kill(-pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    // What the bus started leaves with it; whatever of the group is left goes now.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    kill(-pid_, SIGKILL);
  }
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  fs::remove_all(root_, ec);
}

std::string PipeWireSession::Log() const {
  std::string text;
  for (const char* file : {"session.log", "pipewire.log", "wireplumber.log"}) {
    text += std::string("--- ") + file + "\n" + Read(root_ / file);
  }
  return text;
}
