#pragma once
#include <filesystem>

namespace platform {

// $XDG_DATA_HOME/QUORVELLauncher (~/.local/share/QUORVELLauncher when unset; ~ is $HOME, else
// the home folder of the user database).
[[nodiscard]] std::filesystem::path DataFolder();
// The launcher's working folder for scratch files: $XDG_CACHE_HOME/QUORVELLauncher
// (~/.cache/QUORVELLauncher), made 0700 and checked to be a real folder of this user that nobody
// else may enter; when it cannot be, a fresh private folder from mkdtemp below $TMPDIR (or /tmp)
// for the rest of the run. Empty only when neither can be had: callers then refuse the work.
[[nodiscard]] std::filesystem::path ScratchFolder();
// Makes `folder` (and its parents) and leaves it 0700; false unless it is then a real folder
// (not a link) owned by this user.
[[nodiscard]] bool MakePrivateFolder(const std::filesystem::path& folder);
// $HOME when it is an absolute path, else the home folder of the user database.
[[nodiscard]] std::filesystem::path HomeFolder();
// The running program's own file (/proc/self/exe).
[[nodiscard]] std::filesystem::path ProgramPath();
// $XDG_RUNTIME_DIR when set and ours, else the data folder: where the instance lock lives.
[[nodiscard]] std::filesystem::path RuntimeFolder();
// The desktop and videos folders from user-dirs.dirs, with the usual fallbacks.
[[nodiscard]] std::filesystem::path DesktopFolder();
[[nodiscard]] std::filesystem::path VideosFolder();

}  // namespace platform
