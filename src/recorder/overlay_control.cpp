// What the overlays show and where: the notification on the chosen monitor, the indicator and
// its tip following the settings, and the indicator's position after a drag.
#include <algorithm>
#include <atomic>

#include "app/app_state.h"
#include "app/ports.h"
#include "platform/platform.h"
#include "recorder/osd.h"
#include "recorder/recorder.h"
#include "recorder/recorder_state.h"

namespace {

constexpr int kTipGap = 132;  // the tip's left edge sits this far left of the indicator
constexpr int kTipHeight = 26;

// The monitor the overlays go on: the list's entry at MonitorIndex (entry 0 when out of range);
// without a list, the primary screen's width at the top.
platform::ScreenRect ChosenMonitor() {
  const std::optional<MonitorEntry> entry = MonitorAt(SharedMonitorList(), LiveSettings().MonitorIndex);
  if (entry) return entry->monitor;
  if (const auto monitors = platform::ListMonitors()) {
    for (const platform::Monitor& m : *monitors) {
      if (m.primary) return {0, 0, m.rect.Width(), m.rect.Height()};
    }
    if (!monitors->empty()) return {0, 0, monitors->front().rect.Width(), monitors->front().rect.Height()};
  }
  return {0, 0, 0, 0};
}

std::atomic<bool>& NotificationWindowExists() {
  static std::atomic<bool> exists{false};
  return exists;
}

}  // namespace

void PostOsdNotification(const std::string& text, int kind) {
  if (!NotificationWindowExists().load() || !platform::HasBackend()) return;
  (void)platform::Current().Loop().Post(
      platform::MakeMessage(WM_APP_OSD_NOTIFY, static_cast<std::uint64_t>(kind), text));
}

// Main thread: the notification message's handler.
std::int64_t HandleOsdNotify(platform::Message& m) {
  const std::string* text = m.Get<std::string>();
  platform::RecorderOverlays* overlays = Runtime().Overlays.get();
  if (!text || !overlays) return 0;
  const platform::ScreenRect mon = ChosenMonitor();
  overlays->ShowNotification(*text, static_cast<int>(m.wparam), mon.right - 20 - overlays->NotificationWidth(),
                             mon.top + 20);
  return 0;
}

void SetNotificationWindowExists(bool exists) { NotificationWindowExists().store(exists); }

void SetTipDismissed(bool dismissed) { Runtime().TipDismissed = dismissed; }

void RefreshRecIndicator() {
  platform::RecorderOverlays* overlays = Runtime().Overlays.get();
  if (!overlays) return;
  const RecorderSettings live = LiveSettings();
  const bool recording = State().RecordingActive.load();
  if (!live.ShowRecIndicator) {
    overlays->HideIndicator();
    overlays->HideTip();
    return;
  }
  if (recording || !live.RecIndicatorLocked) {
    const platform::ScreenRect mon = ChosenMonitor();
    const int x = mon.right - live.RecIndicatorRight - overlays->IndicatorWidth();
    const int y = mon.top + live.RecIndicatorTop;
    overlays->ShowIndicator(x, y, recording, live.RecIndicatorLocked);
    if (!live.RecIndicatorLocked && !Runtime().TipDismissed) {
      overlays->ShowTip(x - kTipGap, y + (overlays->IndicatorHeight() - kTipHeight) / 2);
      return;
    }
  } else {
    overlays->HideIndicator();
  }
  overlays->HideTip();
}

void IndicatorDragStarted() {
  Runtime().TipDismissed = true;
  if (Runtime().Overlays) Runtime().Overlays->HideTip();
}

void IndicatorDragEnded(int left, int top, int right, int /*bottom*/) {
  const platform::ScreenRect mon = ChosenMonitor();
  EditLiveSettings([&](RecorderSettings& s) {
    s.RecIndicatorTop = std::clamp(top - mon.top, 0, 4000);
    s.RecIndicatorRight = std::clamp(mon.right - right, 0, 4000);
  });
  (void)left;
  PostToMainWindow(WM_APP_INDICATOR_MOVED, 0);
}
