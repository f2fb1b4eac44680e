/*
 * Chooses the game's top-level window. FindGameWindow gathers the live window list, a process
 * snapshot, this process's id and the program names, and PickGameWindow ranks the windows. A
 * window is skipped if it is not viewable, is under 64 pixels on either side, or belongs to the
 * launcher. A process-name match, ignoring case, outranks a match on the exact title alone, and
 * among equal ranks the larger area wins.
 */
#include "recorder/game_window.h"

#include <unistd.h>

#include <filesystem>
#include <map>

#include "app/config.h"
#include "base/text.h"

namespace {

constexpr const char* kGameTitle = "World of Warcraft";
// Smaller windows are splash screens, tool tips or docks, not a game being played.
constexpr int kMinSide = 64;

enum Rank { kNone = 0, kTitled = 1, kGameProgram = 2 };

}  // namespace

std::optional<platform::TopLevelWindow> PickGameWindow(const std::vector<platform::TopLevelWindow>& windows,
                                                       const std::vector<platform::ProcessInfo>& processes,
                                                       int launcher_pid,
                                                       const std::vector<std::string>& program_names) {
  // Maps each pid to its process name so every window needs only one lookup; if a pid appears
  // twice, the later name overwrites the earlier one.
  std::map<int, std::string> name;
  for (const platform::ProcessInfo& p : processes) name[p.pid] = p.name;
  const auto is_game_program = [&](int pid) {
    const auto it = name.find(pid);
    if (it == name.end()) return false;
    for (const std::string& program : program_names) {
      // Empty program names are skipped, so an unset entry never matches a process.
      if (!program.empty() && EqualsNoCase(it->second, program)) return true;
    }
    return false;
  };
  std::optional<platform::TopLevelWindow> best;
  int best_rank = kNone;
  long long best_area = 0;
  for (const platform::TopLevelWindow& w : windows) {
    if (!w.viewable || w.width < kMinSide || w.height < kMinSide) continue;
    // A pid of 0 or less means the owner is unknown: such a window is neither excluded as the
    // launcher's nor checked against process names, so only its title can rank it.
    if (w.pid > 0 && w.pid == launcher_pid) continue;
    int rank = kNone;
    if (w.pid > 0 && is_game_program(w.pid)) {
      rank = kGameProgram;
    } else if (w.title == kGameTitle) {
      rank = kTitled;
    }
    const long long area = static_cast<long long>(w.width) * w.height;
    // Rank beats area: a 1920x1080 window matched by title (rank 1) is replaced by an 800x600
    // window of a game program (rank 2). At equal rank a window must be strictly larger, so on a
    // tie the one seen first stays.
    if (rank == kNone || rank < best_rank || (rank == best_rank && area <= best_area)) continue;
    best = w;
    best_rank = rank;
    best_area = area;
  }
  return best;
}

std::optional<platform::TopLevelWindow> FindGameWindow() {
  const std::optional<std::vector<platform::TopLevelWindow>> windows = platform::ListTopLevelWindows();
  if (!windows) return std::nullopt;
  // Built-in program names; a custom launch path from the settings adds only its file name,
  // because the match is against process names.
  std::vector<std::string> programs = {"WowClassic.exe", "Wow_tweaked.exe", "Wow.exe", "WowClassic41yd.exe"};
  const std::string custom = ConfigSnapshot().CustomLaunchExe;
  if (!custom.empty()) programs.push_back(std::filesystem::path(custom).filename().string());
  return PickGameWindow(*windows, platform::SnapshotProcesses(), static_cast<int>(getpid()), programs);
}
