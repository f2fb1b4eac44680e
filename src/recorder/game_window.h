#pragma once
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/window_capture.h"

// Which window is the game's. A window counts when its process is one of the game's programs (a
// Windows program keeps its file name as the process name under Wine), when it carries the
// game's title, or when its process descends from the launcher (a game the launcher started,
// such as the stand-in); in that order, since the launcher also starts a browser for the Google
// sign-in. Among equals the largest viewable window wins. Windows of the launcher itself, hidden
// ones and tiny ones never count.
[[nodiscard]] std::optional<platform::TopLevelWindow> PickGameWindow(
    const std::vector<platform::TopLevelWindow>& windows, const std::vector<platform::ProcessInfo>& processes,
    int launcher_pid, const std::vector<std::string>& program_names);

// The game's window on the display now, with the launcher's own process and the programs the
// settings name.
[[nodiscard]] std::optional<platform::TopLevelWindow> FindGameWindow();
