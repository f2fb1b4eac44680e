#pragma once
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

// The launcher's own update: check, ask, download, verify and stage on a background thread; the
// swap of the program file and the restart on the main thread.

// Names at the root of the release's full archive, beside its signed file list
// (net/signed_release.h). The web view module belongs to the program it was built with, so it is
// updated together with the program wherever one sits beside the program.
inline constexpr const char* kArchiveProgramName = "quorvel-launcher";
inline constexpr const char* kArchiveModuleName = "quorvel-webview.so";

// Where the staged web view module and page wait beside the staged program.
[[nodiscard]] std::filesystem::path StagedModulePath(const std::filesystem::path& staged_program);
[[nodiscard]] std::filesystem::path StagedPagePath(const std::filesystem::path& staged_program);

// Background thread. All outcomes are shown or logged.
void RunLauncherUpdateCheck();

// Main thread: writes the trial marker, starts the rollback guard, then puts the new program, its
// module and its page in place of the running ones (keeping each as ".old") and starts the normal
// shutdown; puts everything back when a step fails. A running recorder is asked about first, as a
// close would. What was staged is gone afterwards, whatever happened. `ready_limit` is the
// guard's wait for a relaunched program to say "ready".
void ApplyLauncherUpdate(const std::filesystem::path& new_program,
                         std::chrono::milliseconds ready_limit = std::chrono::seconds(60));

// After the shutdown, when an update was applied: starts the new program with "--relaunch" on
// trial and waits up to `ready_limit` for its page to say "ready". A program that cannot start,
// ends first or stays silent is ended, the previous program is put back (with a box saying so) and
// started again. False when no update was pending or it was rolled back.
bool FinishLauncherUpdate(std::chrono::milliseconds ready_limit = std::chrono::seconds(60));

// At start: a trial marker older than `ready_limit` means the last update's program never became
// ready (and nobody was left waiting for it): the previous program is put back. True when it was,
// so the caller starts that one instead of going on.
bool RollBackUnconfirmedUpdate(std::chrono::seconds ready_limit = std::chrono::seconds(60));

// The arguments the relaunched program gets: the running one's, without a previous "--relaunch",
// then "--relaunch" (so a named endpoints file stays in force).
[[nodiscard]] std::vector<std::string> RelaunchArguments(const std::vector<std::string>& current);
// The running program's arguments (argv[1..]), as main() received them.
void SetProgramArguments(std::vector<std::string> arguments);
