#pragma once
#include <filesystem>

namespace platform {

// $XDG_DATA_HOME/QUORVELLauncher (~/.local/share/QUORVELLauncher when unset; ~ is $HOME, else
// the home folder of the user database).
[[nodiscard]] std::filesystem::path DataFolder();
// $TMPDIR, else /tmp.
[[nodiscard]] std::filesystem::path TempFolder();
// The running program's own file (/proc/self/exe).
[[nodiscard]] std::filesystem::path ProgramPath();
// $XDG_RUNTIME_DIR when set and ours, else the data folder: where the instance lock lives.
[[nodiscard]] std::filesystem::path RuntimeFolder();
// The desktop and videos folders from user-dirs.dirs, with the usual fallbacks.
[[nodiscard]] std::filesystem::path DesktopFolder();
[[nodiscard]] std::filesystem::path VideosFolder();

}  // namespace platform
