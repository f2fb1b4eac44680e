#pragma once
#include <string>

// Posting helpers for background threads (any thread).
void SetStatus(int index);              // StatusTable line; WM_APP_STATUS
void PostProgress(int percent);         // WM_APP_PROGRESS
void PostStatusText(std::string text);  // WM_APP_STATUS_TEXT
