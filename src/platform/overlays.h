#pragma once
#include <functional>
#include <memory>
#include <string>

namespace platform {

// The recorder's three small always-on-top windows that never take the focus: the notification,
// the REC indicator and its "Drag to move" tip. Main thread only. Positions are virtual-screen
// pixels; the caller decides them.
class RecorderOverlays {
 public:
  virtual ~RecorderOverlays() = default;

  // Shows `text` with the accent of `kind` (0 green, 1 red, 2 amber, other green) at (x, y) with
  // the notification's current size, and hides it 3 s later; a new one replaces the old.
  virtual void ShowNotification(const std::string& text, int kind, int x, int y) = 0;
  // Moves and resizes the notification window without showing it.
  virtual void PlaceNotification(int x, int y, int width, int height) = 0;
  [[nodiscard]] virtual int NotificationWidth() const = 0;

  // Shows the indicator at (x, y): red while recording, grey otherwise. A click-through indicator
  // lets every pointer event pass to the window below.
  virtual void ShowIndicator(int x, int y, bool recording, bool click_through) = 0;
  // Hides the indicator and ends any drag.
  virtual void HideIndicator() = 0;
  [[nodiscard]] virtual int IndicatorWidth() const = 0;
  [[nodiscard]] virtual int IndicatorHeight() const = 0;

  // Shows the tip with its animation around base x; HideTip stops it.
  virtual void ShowTip(int base_x, int y) = 0;
  virtual void HideTip() = 0;
};

struct OverlayCallbacks {
  // The user pressed the button on an unlocked indicator (a drag begins).
  std::function<void()> drag_started;
  // The drag ended with the indicator's rectangle at (left, top, right, bottom).
  std::function<void(int left, int top, int right, int bottom)> drag_ended;
};

// Nothing when no display can be reached.
[[nodiscard]] std::unique_ptr<RecorderOverlays> CreateRecorderOverlays(OverlayCallbacks callbacks);

}  // namespace platform
