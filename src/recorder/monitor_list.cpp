/*
 * Builds labelled monitor entries from the display server's list and keeps a process-wide copy
 * behind a mutex. EnumerateMonitors replaces that copy only when listing succeeds, and
 * SharedMonitorList hands out the copy by value. MonitorAt falls back to the first entry for an
 * index out of range.
 */
#include "recorder/monitor_list.h"

#include <mutex>

#include "base/text.h"

namespace {

struct Shared {
  std::mutex lock;
  std::vector<MonitorEntry> list;
};
// A function-local static, created on first use.
Shared& TheShared() {
  static Shared shared;
  return shared;
}

}  // namespace

std::string MonitorLabel(unsigned position, int width, int height, bool primary) {
  return Format("Monitor %u  %dx%d%s", position, width, height, primary ? "  [Primary]" : "");
}

std::vector<MonitorEntry> BuildMonitorList(const std::vector<platform::Monitor>& monitors) {
  std::vector<MonitorEntry> list;
  for (const platform::Monitor& m : monitors) {
    MonitorEntry e;
    e.monitor = m.rect;
    // The label counts from 1 while outputIndex counts from 0: the third monitor listed is
    // "Monitor 3" with outputIndex 2.
    e.label = MonitorLabel(static_cast<unsigned>(list.size() + 1), m.rect.Width(), m.rect.Height(), m.primary);
    e.adapterIndex = 0;
    e.outputIndex = static_cast<int>(list.size());
    list.push_back(std::move(e));
  }
  return list;
}

std::vector<MonitorEntry> EnumerateMonitors() {
  const std::optional<std::vector<platform::Monitor>> monitors = platform::ListMonitors();
  if (!monitors) return {};
  std::vector<MonitorEntry> list = BuildMonitorList(*monitors);
  SetSharedMonitorList(list);
  return list;
}

std::vector<MonitorEntry> SharedMonitorList() {
  std::lock_guard lock(TheShared().lock);
  return TheShared().list;
}

void SetSharedMonitorList(std::vector<MonitorEntry> list) {
  std::lock_guard lock(TheShared().lock);
  TheShared().list = std::move(list);
}

std::optional<MonitorEntry> MonitorAt(const std::vector<MonitorEntry>& list, int index) {
  if (list.empty()) return std::nullopt;
  if (index < 0 || index >= static_cast<int>(list.size())) index = 0;
  return list[static_cast<std::size_t>(index)];
}
