#pragma once
#include <functional>
#include <memory>
#include <string>

#include "platform/platform.h"

// The start-up sequence up to the end of the message loop; returns the process exit code.
// `make_backend` creates the desktop backend once this start knows it is the only instance;
// returning nullptr (no display) ends start-up with exit code 1.
int RunLauncher(const std::string& command_line,
                const std::function<std::unique_ptr<platform::Backend>()>& make_backend);

// Ends the process once the loop is over. Background threads are detached and may still be
// posting or logging; the static destructors would pull the backend, the log and the settings
// away under them (a post then finds no backend and aborts), so the process ends without them.
[[noreturn]] void EndLauncherProcess(int exit_code);

inline constexpr const char* kMutexName = "QUORVELLauncherMutex";
inline constexpr const char* kWindowTitle = "QUORVEL Launcher";
