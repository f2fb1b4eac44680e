/*
 * Starts the launcher binary as a child process with a rewritten environment, then reaps it. The
 * constructor spawns it. WaitExit polls for its exit and Terminate escalates from SIGTERM to
 * SIGKILL; the destructor calls Terminate. pid_ is -1 before a successful spawn and after reaping,
 * and status_ keeps the last exit code so later waits can return it.
 */
#include "launcher_process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

extern char** environ;

LauncherProcess::LauncherProcess(const std::filesystem::path& data_home, const std::vector<std::string>& args) {
  std::vector<std::string> env_store;
  for (char** e = environ; *e; ++e) {
    const std::string kv = *e;
    // Any inherited XDG_DATA_HOME is dropped, so the one appended below is the only entry the
    // child sees.
    if (kv.rfind("XDG_DATA_HOME=", 0) != 0) env_store.push_back(kv);
  }
  env_store.push_back("XDG_DATA_HOME=" + data_home.string());
  env_store.push_back("WEBKIT_DISABLE_DMABUF_RENDERER=1");
  std::vector<char*> envp;
  // These char* vectors point into the string vectors, which must stay alive and unchanged until
  // posix_spawn returns.
  for (auto& s : env_store) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_store{LAUNCHER_BINARY};
  argv_store.insert(argv_store.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : argv_store) argv.push_back(s.data());
  argv.push_back(nullptr);
  // On failure pid_ stays -1, so WaitExit returns status_ (-1) and Terminate does nothing.
  if (posix_spawn(&pid_, LAUNCHER_BINARY, nullptr, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
}

LauncherProcess::~LauncherProcess() { Terminate(); }

int LauncherProcess::WaitExit(int ms) {
  if (pid_ <= 0) return status_;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  do {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      // A signal death is reported shell-style: a child killed by SIGTERM (15) yields 143.
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return status_;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < until);
  return -1;
}

void LauncherProcess::Terminate() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  // Escalates only when the child ignored SIGTERM for 3 s.
  if (WaitExit(3000) == -1 && pid_ > 0) {
    kill(pid_, SIGKILL);
    WaitExit(3000);
  }
}
