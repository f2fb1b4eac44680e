#pragma once
#include <atomic>

// The player's hold on the client download, shared by the install worker (which downloads), the
// page's pause button (through the main window) and the state the page is shown.

// Set: the client download stops within a fraction of a second, also in the middle of a block
// (HttpRequest::StopWhen), and keeps what it has.
[[nodiscard]] std::atomic<bool>& ClientDownloadPaused();
// Set while a client download that can be paused is running.
[[nodiscard]] std::atomic<bool>& ClientDownloadRunning();
