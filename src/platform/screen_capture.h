#pragma once
#include <cstdint>
#include <memory>

#include "platform/monitors.h"

namespace platform {

// One captured image: 32-bit B, G, R, X pixels, top row first. Valid until the next call on the
// capture that produced it.
struct CapturedImage {
  const std::uint8_t* pixels = nullptr;
  int stride = 0;
  int width = 0;
  int height = 0;
};

enum class WaitResult {
  Changed,     // the captured area changed (a polling capture always says so)
  Timeout,     // nothing changed within the time-out
  AccessLost,  // the screen or monitor layout changed; Reopen (where the monitor now is) before the next wait
  Failed,      // the connection broke; capture cannot go on
};

// Captures one area of the screen. Used by one thread at a time.
class ScreenCapture {
 public:
  virtual ~ScreenCapture() = default;
  // The capture path's name for the log.
  [[nodiscard]] virtual const char* PathName() const = 0;
  // Waits up to `timeout_ms` for a change inside the area.
  [[nodiscard]] virtual WaitResult WaitForChange(int timeout_ms) = 0;
  // Copies the area's current pixels. False when the copy failed (the frame is then skipped).
  [[nodiscard]] virtual bool Grab(CapturedImage& image) = 0;
  // Rebuilds the capture after AccessLost with the area's top-left corner at (left, top) (its
  // monitor may have moved); the size stays. False when the screen cannot hold the area there.
  [[nodiscard]] virtual bool Reopen(int left, int top) = 0;
};

// The change-driven path (shared-memory copies, woken by damage reports). Nothing when the
// display lacks either extension or cannot be opened.
[[nodiscard]] std::unique_ptr<ScreenCapture> CreateChangeDrivenCapture(int left, int top, int width, int height);
// The polling path (plain image requests), for displays without those extensions.
[[nodiscard]] std::unique_ptr<ScreenCapture> CreatePollingCapture(int left, int top, int width, int height);

}  // namespace platform
