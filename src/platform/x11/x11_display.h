#pragma once
#include <X11/Xlib.h>

#include <functional>
#include <memory>
#include <optional>

#include "platform/screen_capture.h"

namespace platform::x11 {

struct DisplayCloser {
  void operator()(Display* d) const noexcept;
};
// A connection of our own, so capture and hotkeys never share Xlib state with GTK or each other.
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// Opens a connection whose request errors are counted instead of ending the process (Xlib's and
// GDK's default handlers exit on any error). Errors of other connections still reach the handler
// that was installed before ours.
[[nodiscard]] DisplayPtr OpenDisplay();

// Runs `request` on one of our connections and reports whether the server answered it with an
// error.
[[nodiscard]] bool RequestFails(Display* dpy, const std::function<void()>& request);

// Asks for the events that tell of a change of the screen's size or of its monitors (moved,
// added, removed, resized) on one of our connections. Returns the RandR event base, or -1 when
// the server has no RandR (the root window's own events still arrive).
int WatchLayout(Display* dpy);
// True when `ev` is one of those events. Any configure event of the root counts: setting a
// monitor sends one even when the screen keeps its size.
[[nodiscard]] bool IsLayoutEvent(const XEvent& ev, Window root, int randr_event_base);

// A capture's wait: hands every event of the connection to `handle` until `verdict` has an
// answer, the time-out passes (Timeout) or the connection breaks (Failed).
[[nodiscard]] WaitResult WaitForEvents(Display* dpy, int timeout_ms, const std::function<void(const XEvent&)>& handle,
                                       const std::function<std::optional<WaitResult>()>& verdict);

// Points `out` at a 32-bit image's pixels, `width` x `height` of them; false for any other pixel
// size, which the converters cannot read.
[[nodiscard]] bool ViewImage(const XImage& image, int width, int height, CapturedImage& out);

// True when the screen of `root` holds the whole area: a capture cannot copy from outside it.
[[nodiscard]] bool ScreenHolds(Display* dpy, Window root, int left, int top, int width, int height);

}  // namespace platform::x11
