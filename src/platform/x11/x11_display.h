#pragma once
#include <X11/Xlib.h>

#include <functional>
#include <memory>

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

}  // namespace platform::x11
