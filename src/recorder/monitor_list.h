#pragma once
#include <optional>
#include <string>
#include <vector>

#include "platform/monitors.h"

struct MonitorEntry {
  platform::ScreenRect monitor;  // where the monitor sits on the virtual screen
  std::string label;             // "Monitor 1  1920x1080  [Primary]"
  int adapterIndex = 0;          // one display server: always 0
  int outputIndex = 0;           // the monitor's position in the server's list
};

[[nodiscard]] std::string MonitorLabel(unsigned position, int width, int height, bool primary);

// Builds the list from the given monitors (the display server's order).
[[nodiscard]] std::vector<MonitorEntry> BuildMonitorList(const std::vector<platform::Monitor>& monitors);

// A fresh list from the display server; it also replaces the shared list. When the server cannot
// be reached the result is empty and the shared list stays as it was.
std::vector<MonitorEntry> EnumerateMonitors();
[[nodiscard]] std::vector<MonitorEntry> SharedMonitorList();
void SetSharedMonitorList(std::vector<MonitorEntry> list);

// The entry for an index: index 0 for a negative index or one past the end. Nothing for an
// empty list.
[[nodiscard]] std::optional<MonitorEntry> MonitorAt(const std::vector<MonitorEntry>& list, int index);
