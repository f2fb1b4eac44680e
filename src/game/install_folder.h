#pragma once
#include <filesystem>
#include <string>

// Choosing the game installation: adopting a folder that already holds a client, beginning a new
// installation in a chosen location, and re-selecting an entry of the recent list. All of it runs
// on the main window thread; every answer the user gives goes through the dialogs interface.

// Looks for a client in `folder` (two levels deep). False when there is none. True when one was
// recognised: adopted (the installation fields, the recent list and launcher.ini are updated and,
// unless a worker already runs, the install worker starts), or refused with a message (wrong
// version, missing companion programs, the user said No) with nothing changed.
bool ValidateInstallFolder(const std::filesystem::path& folder);

// Main window command 102: the "installMode" and "versionPicker" modals, the folder picker and
// the checks of the chosen folder.
void RunFolderChoice();

// Main window WM_APP_SELECT_RECENT_PATH: adopts a recent entry again, or removes it from the list
// when no installation is there any more.
void SelectRecentPath(const std::string& path);
