#pragma once
#include <chrono>
#include <filesystem>
#include <functional>
#include <string_view>

// What one launcher release puts in place as a unit: the program, the web view module beside it
// (when there is one) and the page in the data folder. An update swaps all three, keeping each
// previous one as "<name>.old"; a rollback puts all three back, so the old program never shows
// the new page, nor the new program the old module.
struct LauncherUnit {
  std::filesystem::path program;  // the program file the updates replace
  std::filesystem::path module;   // beside it
  std::filesystem::path page;     // the data folder's "ui"
  std::filesystem::path marker;   // the trial marker
};

// The running launcher's unit.
[[nodiscard]] LauncherUnit InstalledUnit();

// "<path>.old", where a swap keeps the previous file or folder.
[[nodiscard]] std::filesystem::path BackupOf(const std::filesystem::path& path);

// Removes the previous release's files kept by an earlier, confirmed update.
void DeleteBackups(const LauncherUnit& unit);

// Puts the staged page folder in place of the unit's page, keeping the previous one as its backup
// (an empty backup folder when there was none). Across file systems the page is copied whole
// beside the target first. False when nothing changed.
[[nodiscard]] bool SwapPage(const LauncherUnit& unit, const std::filesystem::path& staged_page);

// Puts the previous program, module and page back, unless the trial was settled meanwhile: the
// marker is claimed first, so the old process, the guard and the next start never roll back twice
// and never undo a program that said "ready". True when the previous program is in place.
bool RollBackUnit(const LauncherUnit& unit);

// Starts the guard that finishes a trial when the old launcher cannot: a copy of this process
// (so it runs the previous program's code, whatever the swap puts on disk) that waits while the
// old launcher lives. When the old launcher is gone with the trial unsettled, it ends the new
// program once `ready_limit` has passed since the relaunch (at once when the new program was never
// started) and rolls the unit back. False when it could not be started.
bool StartRollbackGuard(const LauncherUnit& unit, std::chrono::milliseconds ready_limit);

// The trial marker's content: "swap" while the old launcher replaces the files, then "trial" once
// it has started the new program (whose process id is kept beside the marker).
inline constexpr std::string_view kMarkerSwapping = "swap\n";
inline constexpr std::string_view kMarkerOnTrial = "trial\n";
[[nodiscard]] std::filesystem::path TrialPidFile(const LauncherUnit& unit);

// Tests: called with the name of each step of the swap once it is done ("marker", "guard",
// "program", "module", "page", "relaunched"), so a test can end the process there.
void SetUpdateStepHookForTest(std::function<void(std::string_view)> hook);
void UpdateStepDone(std::string_view step);
