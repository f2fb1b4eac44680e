#pragma once
#include <string>

// The status lines of StatusTable (app/messages.h), by name; the value is the line's index, which
// WM_APP_STATUS carries.
enum class StatusLine : int {
  Checking = 0,
  DownloadingHermes = 1,
  ExtractingHermes = 2,
  DownloadingClient = 3,
  ExtractingClient = 4,
  DownloadingAddon = 5,
  ExtractingAddon = 6,
  Transferring = 7,
  Ready = 8,
  Error = 9,
  Launching = 10,
  SelectFolder = 11,
};

// The text of a status line.
[[nodiscard]] const char* StatusText(StatusLine line);

// Posting helpers for background threads (any thread).
void SetStatus(StatusLine line);        // WM_APP_STATUS
void PostProgress(int percent);         // WM_APP_PROGRESS
void PostStatusText(std::string text);  // WM_APP_STATUS_TEXT
