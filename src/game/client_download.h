#pragma once
#include <filesystem>
#include <string>

#include "net/download_progress.h"

// The client archive's way onto the disk: unpacked while it downloads when the server serves byte
// ranges, else downloaded whole and then unpacked. The player can pause the first kind; the pause
// is kept in a marker in the data folder, so a paused download stays paused across a restart.

enum class ClientArchiveResult {
  kInstalled,
  kDownloadFailed,  // the ".part" stays for the next pass
  kExtractFailed,   // the archive was refused or could not be unpacked: nothing counts as installed
  kPaused,
};

// `archive` is the download file (its ".part" beside it holds what came so far); the entries land
// in `install_path` without the archive's top folder. Posts status 4 before unpacking a whole
// archive. Blocking: the install worker's thread.
[[nodiscard]] ClientArchiveResult InstallClientArchive(const std::string& url, const std::filesystem::path& archive,
                                                       const std::filesystem::path& install_path,
                                                       DownloadProgress& progress);

// The pause button and its marker. Resuming does not start anything itself.
void SetClientDownloadPaused(bool paused);
// Takes the marker's word at start-up.
void LoadClientDownloadPause();

// The status line while the download waits for the player.
inline constexpr const char* kDownloadPausedText = "Download paused - press Resume to continue.";
