#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

// "Repair game files": every file the client archive put into the installation is checked against
// the archive's central directory (size and CRC-32), and only the damaged or missing ones are
// fetched again, each by a range request for its own bytes, and replaced atomically. Files the
// archive does not hold, the player's own folders (WTF, Interface/AddOns, Screenshots) and the
// files the launcher manages, even where the archive has something there, are never touched.

struct RepairOutcome {
  bool ok = false;      // every damaged file was replaced
  bool misfit = false;  // the archive's program would not land on the installation's: nothing checked
  std::size_t checked = 0;
  std::size_t damaged = 0;
  std::size_t repaired = 0;
  std::uint64_t fetched = 0;  // bytes received, the directory included
};

// The installation as the configuration names it. Where it came from does not matter: the
// archive's entries are placed by its program entry (ArchiveLayout), so a folder the player adopted
// is repaired where it is.
struct RepairTarget {
  std::filesystem::path client_path;    // ClientPath: the client root
  std::filesystem::path program;        // the configured game program, below client_path
  std::filesystem::path hermes_folder;  // where HermesProxy lives (its updater keeps those files)
};

// progress gets the percentage of files checked, then of damaged files replaced, from the calling
// thread. Files the launcher manages are left alone: every "realmlist.wtf" (the realm choice
// writes it) and the HermesProxy files in the proxy's folder (its updater replaces them and the
// realm choice edits its config).
[[nodiscard]] RepairOutcome RepairClientFiles(
    std::string_view url, const RepairTarget& installation,
    const std::function<void(int checked_percent, int repaired_percent)>& progress);

// The status line when the server's archive does not fit the installation.
inline constexpr const char* kRepairMisfitText =
    "Repair stopped: the client on the server does not match this installation. Nothing was changed.";

// True for a path below the client that belongs to the player, relative to the install folder
// ("/"-separated).
[[nodiscard]] bool IsPlayerOwned(std::string_view relative);

// The thread body behind the page's repair action; the starter has set WorkerBusy.
void RepairWorker();
// Starts RepairWorker when no worker runs and no game is running; false otherwise.
bool StartRepairIfIdle();
