// The demo world's runner: started as "<runner> <program.exe> <arguments...>" exactly like Wine,
// it runs the native stand-in for the demo's Windows program in the same process (so the launcher
// waits on, and ends, the program it started) and gives it the program's path as its first
// argument, the way Wine shows a Windows program in the process table.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return s;
}

const char* StandInFor(const std::string& file_name) {
  const std::string n = Lower(file_name);
  if (n == "wowclassic.exe" || n == "wowclassic41yd.exe" || n == "wow_tweaked.exe") return "quorvel-game-standin";
  if (n == "arctium wow launcher.exe") return "quorvel-loader-standin";
  if (n == "hermesproxy.exe") return "quorvel-hermes-standin";
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <program.exe> [arguments...]\n", argv[0]);
    return 2;
  }
  const fs::path program = argv[1];
  std::error_code ec;
  if (!fs::is_regular_file(program, ec)) {
    std::fprintf(stderr, "%s: %s not found\n", argv[0], program.c_str());
    return 2;
  }
  const char* stand_in = StandInFor(program.filename().string());
  if (!stand_in) {
    std::fprintf(stderr, "%s: no stand-in for %s\n", argv[0], program.filename().c_str());
    return 127;
  }
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  const fs::path target = (ec ? fs::path(argv[0]).parent_path() : self.parent_path()) / stand_in;
  std::vector<char*> args(argv + 1, argv + argc);
  args.push_back(nullptr);
  execv(target.c_str(), args.data());
  std::perror(target.c_str());
  return 127;
}
