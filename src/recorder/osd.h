#pragma once
#include <cstdint>
#include <string>

#include "app/messages.h"

// Notification kinds: the accent colour of the replay notification.
enum OsdKind : int { OSD_GREEN = 0, OSD_RED = 1, OSD_AMBER = 2 };

// The notification window's own message (the main window never handles it). All windows share
// one message loop and one table of routes here, so the recorder's own messages keep clear of the
// upload window's (from WM_APP + 50) as well as of the main window's catalogue.
inline constexpr std::uint32_t WM_APP_OSD_NOTIFY = WM_APP + 61;
// A capture run that failed before it started tells the main thread to redraw the indicator,
// which StartRecording already showed red.
inline constexpr std::uint32_t WM_APP_REC_REFRESH_INDICATOR = WM_APP + 62;

// Shows `text` in the replay notification for 3 s. Any thread; dropped while the notification
// window does not exist.
void PostOsdNotification(const std::string& text, int kind);
