#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

// "Repair game files": every file the client archive put into the installation is checked against
// the archive's central directory (size and CRC-32), and only the damaged or missing ones are
// fetched again, each by a range request for its own bytes, and replaced atomically. Files the
// archive does not hold, and the player's own folders (WTF, Interface/AddOns, Screenshots) even
// where the archive has something there, are never touched.

struct RepairOutcome {
  bool ok = false;  // every damaged file was replaced
  std::size_t checked = 0;
  std::size_t damaged = 0;
  std::size_t repaired = 0;
  std::uint64_t fetched = 0;  // bytes received, the directory included
};

// `install_path` is where the archive was unpacked (its top folder left out). progress gets the
// percentage of files checked, then of damaged files replaced, from the calling thread.
[[nodiscard]] RepairOutcome RepairClientFiles(
    std::string_view url, const std::filesystem::path& install_path,
    const std::function<void(int checked_percent, int repaired_percent)>& progress);

// True for a path below the client that belongs to the player, relative to the install folder
// ("/"-separated).
[[nodiscard]] bool IsPlayerOwned(std::string_view relative);

// The thread body behind the page's repair action; the starter has set WorkerBusy.
void RepairWorker();
// Starts RepairWorker when no worker runs and no game is running; false otherwise.
bool StartRepairIfIdle();
