#pragma once
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/window_capture.h"

// Which window is the game's. A window counts when its process is one of the game's programs (a
// Windows program keeps its file name as the process name under Wine), or else when it carries
// the game's title. Being started by the launcher is not enough: the launcher also starts the
// browser of the Google sign-in. Among equals the largest window wins. Windows of the launcher
// itself, hidden ones and tiny ones never count.
[[nodiscard]] std::optional<platform::TopLevelWindow> PickGameWindow(
    const std::vector<platform::TopLevelWindow>& windows, const std::vector<platform::ProcessInfo>& processes,
    int launcher_pid, const std::vector<std::string>& program_names);

// The game's window on the display now, with the launcher's own process and the programs the
// settings name.
[[nodiscard]] std::optional<platform::TopLevelWindow> FindGameWindow();
