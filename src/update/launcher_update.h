#pragma once
#include <filesystem>
#include <string>
#include <vector>

// The launcher's own update: check, ask, download, verify and stage on a background thread; the
// swap of the program file and the restart on the main thread.

// Names inside the release's full archive. Each signature is the detached Ed25519 signature (64 raw
// bytes) of the file it is named after. The web view module belongs to the program it was built
// with, so it is updated together with the program wherever one sits beside the program.
inline constexpr const char* kArchiveProgramName = "quorvel-launcher";
inline constexpr const char* kArchiveSignatureName = "quorvel-launcher.sig";
inline constexpr const char* kArchiveModuleName = "quorvel-webview.so";
inline constexpr const char* kSignatureSuffix = ".sig";

// Where the staged web view module waits beside the staged program.
[[nodiscard]] std::filesystem::path StagedModulePath(const std::filesystem::path& staged_program);

// Background thread. All outcomes are shown or logged.
void RunLauncherUpdateCheck();

// Main thread: puts the new program in place of the running one (keeping it as ".old"), applies
// staged UI files and starts the new program with "--relaunch"; rolls back when the move fails.
void ApplyLauncherUpdate(const std::filesystem::path& new_program);

// The arguments the relaunched program gets: the running one's, without a previous "--relaunch",
// then "--relaunch" (so a named endpoints file stays in force).
[[nodiscard]] std::vector<std::string> RelaunchArguments(const std::vector<std::string>& current);
// The running program's arguments (argv[1..]), as main() received them.
void SetProgramArguments(std::vector<std::string> arguments);
