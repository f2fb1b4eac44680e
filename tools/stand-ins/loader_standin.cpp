// Stand-in for the Arctium loader: starts WowClassic.exe of the installation it sits in (through
// the demo runner beside it, as Wine would start it) and ends, leaving the game running.
// QUORVEL_LOADER_DELAY_MS delays the start (tests of a slow loader).
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  std::string args;
  for (int i = 1; i < argc; ++i) args += std::string(" ") + argv[i];
  std::printf("Arctium WoW Launcher stand-in:%s\n", args.c_str());
  std::fflush(stdout);
  const fs::path candidates[] = {"_classic_era_/WowClassic.exe", "WowClassic.exe",
                                 "client/_classic_era_/WowClassic.exe"};
  fs::path game;
  std::error_code ec;
  for (const fs::path& c : candidates) {
    if (fs::is_regular_file(c, ec)) {
      game = fs::absolute(c, ec);
      break;
    }
  }
  if (game.empty()) {
    std::fprintf(stderr, "WowClassic.exe not found beside the loader\n");
    return 1;
  }
  if (const char* delay = std::getenv("QUORVEL_LOADER_DELAY_MS"))
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(delay)));
  const fs::path runner = fs::read_symlink("/proc/self/exe", ec).parent_path() / "quorvel-demo-runner";
  const pid_t pid = fork();
  if (pid < 0) return 1;
  if (pid == 0) {
    if (chdir(game.parent_path().c_str()) != 0) _exit(127);
    execl(runner.c_str(), runner.c_str(), game.c_str(), static_cast<char*>(nullptr));
    std::perror(runner.c_str());
    _exit(127);
  }
  return 0;
}
