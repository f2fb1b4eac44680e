/*
 * Keeps a process-wide record of the program's own X connections so that their protocol errors are
 * counted instead of being fatal, and builds helpers on those connections: error probes,
 * layout-change watches, event waits with a deadline, and image and bounds checks. A connection
 * must come from OpenDisplay to be counted. Errors from connections that are not recorded go on to
 * the handler that was installed before.
 */
#include "platform/x11/x11_display.h"

#include <X11/extensions/Xrandr.h>
#include <poll.h>

#include <cerrno>
#include <chrono>

#include <map>
#include <mutex>

namespace platform::x11 {
namespace {

struct ErrorBook {
  std::mutex lock;
  std::map<Display*, int> counts;  // our connections and their error counts
  XErrorHandler previous = nullptr;
  bool installed = false;
};
ErrorBook& Book() {
  static ErrorBook book;
  return book;
}

// The previous handler is read under the lock but called after the lock is released, so no foreign
// code runs while the lock is held.
int CountingHandler(Display* d, XErrorEvent* e) noexcept {
  XErrorHandler previous = nullptr;
  {
    std::lock_guard lock(Book().lock);
    auto it = Book().counts.find(d);
    if (it != Book().counts.end()) {
      ++it->second;
      return 0;
    }
    previous = Book().previous;
  }
  return previous ? previous(d, e) : 0;
}

}  // namespace

void DisplayCloser::operator()(Display* d) const noexcept {
  if (!d) return;
  {
    std::lock_guard lock(Book().lock);
    Book().counts.erase(d);
  }
  XCloseDisplay(d);
}

DisplayPtr OpenDisplay() {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return nullptr;
  std::lock_guard lock(Book().lock);
  if (!Book().installed) {
    // XSetErrorHandler replaces the handler for the whole process, so it is installed only once,
    // and the handler it replaced is kept for the other connections.
    Book().previous = XSetErrorHandler(CountingHandler);
    Book().installed = true;
  }
  Book().counts[d] = 0;
  return DisplayPtr(d);
}

bool RequestFails(Display* dpy, const std::function<void()>& request) {
  // This first sync makes the errors of earlier requests arrive now, so they are not counted
  // against `request`. The second sync waits until the server has answered everything `request`
  // sent.
  XSync(dpy, False);
  auto errors = [dpy] {
    std::lock_guard lock(Book().lock);
    return Book().counts[dpy];
  };
  const int before = errors();
  request();
  XSync(dpy, False);
  return errors() != before;
}

int WatchLayout(Display* dpy) {
  const Window root = DefaultRootWindow(dpy);
  XSelectInput(dpy, root, StructureNotifyMask);
  int event_base = 0, error_base = 0;
  if (!XRRQueryExtension(dpy, &event_base, &error_base)) return -1;
  XRRSelectInput(dpy, root, RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
  return event_base;
}

bool IsLayoutEvent(const XEvent& ev, Window root, int randr_event_base) {
  if (ev.type == ConfigureNotify) return ev.xconfigure.window == root;
  return randr_event_base >= 0 &&
         (ev.type == randr_event_base + RRScreenChangeNotify || ev.type == randr_event_base + RRNotify);
}

WaitResult WaitForEvents(Display* dpy, int timeout_ms, const std::function<void(const XEvent&)>& handle,
                         const std::function<std::optional<WaitResult>()>& verdict) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    while (XPending(dpy) > 0) {
      XEvent ev;
      XNextEvent(dpy, &ev);
      handle(ev);
    }
    if (const std::optional<WaitResult> answer = verdict()) return *answer;
    // For example, with 300 ms left until the deadline, poll waits at most 300 ms. A wake from
    // EINTR loops back, reads any new events and computes the remaining time again.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return WaitResult::Timeout;
    pollfd pfd{ConnectionNumber(dpy), POLLIN, 0};
    const int r = poll(&pfd, 1, static_cast<int>(left));
    if (r < 0 && errno != EINTR) return WaitResult::Failed;
    if (r > 0 && (pfd.revents & (POLLERR | POLLHUP))) return WaitResult::Failed;
  }
}

bool ViewImage(const XImage& image, int width, int height, CapturedImage& out) {
  if (image.bits_per_pixel != 32) return false;
  out.pixels = reinterpret_cast<const std::uint8_t*>(image.data);
  out.stride = image.bytes_per_line;
  out.width = width;
  out.height = height;
  return true;
}

bool ScreenHolds(Display* dpy, Window root, int left, int top, int width, int height) {
  XWindowAttributes attrs{};
  XGetWindowAttributes(dpy, root, &attrs);
  // For example, on a 1920x1080 root, an area at 1920,0 that is 1920x1080 fails, because 1920 +
  // 1920 = 3840 is more than 1920.
  return left >= 0 && top >= 0 && left + width <= attrs.width && top + height <= attrs.height;
}

}  // namespace platform::x11
