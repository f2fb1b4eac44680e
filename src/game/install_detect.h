#pragma once
#include <filesystem>
#include <optional>
#include <string>

// Which folder holds a game client, and whether a folder is a poor place for one. These touch
// only the file system and the environment, so start-up, the main window and worker threads all
// call them. A folder that cannot be listed counts as holding nothing.

// A client found by FindClientExe.
struct InstallCandidate {
  std::filesystem::path program;  // WowClassic.exe or Wow_tweaked.exe
  std::filesystem::path root;     // the client root: the folder that holds "_classic_era_" (ClientPath)
  int type = 0;                   // 1 Classic Era 1.14.2, 2 Vanilla 1.12.1
};

// Looks in `folder` for, in this order: WowClassic.exe (the "_classic_era_" folder itself: its
// parent is the root), _classic_era_/WowClassic.exe, client/_classic_era_/WowClassic.exe, then the
// same three places for Wow_tweaked.exe. With none there and depth above 0, each subfolder is
// searched with depth - 1 and the first hit wins; so a Classic Era client beats a Vanilla one at
// the same level, but a deeper Classic Era client loses to a shallower Vanilla one.
[[nodiscard]] std::optional<InstallCandidate> FindClientExe(const std::filesystem::path& folder, int depth);

// The cloud-sync service whose folder `path` lies in ("OneDrive", "Dropbox", ...), found by name
// anywhere in the path (either separator, any case) or as a prefix of the OneDrive folders named
// by the environment ($OneDrive, $OneDriveConsumer, $OneDriveCommercial); empty when none.
[[nodiscard]] std::string DetectCloudFolder(const std::string& path);

// The protected location `path` lies in, as shown to the user: a system folder of the Linux
// hierarchy ("/usr", "/opt", "/lib64", ...) or, inside a Wine prefix, "the Windows folder" and
// "Program Files" / "Program Files (x86)"; empty when none. A folder only counts when the path
// continues with a separator after it ("/usr2" is not "/usr").
[[nodiscard]] std::string DetectProtectedFolder(const std::string& path);

// `path` without trailing separators (the root "/" stays as it is).
[[nodiscard]] std::filesystem::path WithoutTrailingSeparator(const std::filesystem::path& path);
