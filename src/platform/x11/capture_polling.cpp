// The polling capture: a plain image request per frame. Slow (the whole area travels through
// the X socket), so it only runs where shared memory or damage reports are missing.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "platform/screen_capture.h"
#include "platform/x11/x11_backend.h"
#include "platform/x11/x11_display.h"

namespace platform {
namespace {

class PollingCapture final : public ScreenCapture {
 public:
  PollingCapture(x11::DisplayPtr dpy, int left, int top, int width, int height)
      : dpy_(std::move(dpy)), left_(left), top_(top), width_(width), height_(height) {
    randr_event_ = x11::WatchLayout(dpy_.get());
  }
  ~PollingCapture() override { Release(); }

  const char* PathName() const override { return "XGetImage"; }

  // Nothing tells this path about changes inside the area: every wait says "changed" and the
  // caller paces. A new layout is reported, so that the caller can follow its monitor.
  WaitResult WaitForChange(int) override {
    Display* d = dpy_.get();
    bool layout_changed = false;
    while (XPending(d) > 0) {
      XEvent ev;
      XNextEvent(d, &ev);
      if (x11::IsLayoutEvent(ev, DefaultRootWindow(d), randr_event_)) layout_changed = true;
    }
    return layout_changed ? WaitResult::AccessLost : WaitResult::Changed;
  }

  bool Grab(CapturedImage& out) override {
    Display* d = dpy_.get();
    Release();
    // An area off the screen makes the request fail; the connection's error handler counts it.
    image_ = XGetImage(d, DefaultRootWindow(d), left_, top_, static_cast<unsigned>(width_),
                       static_cast<unsigned>(height_), AllPlanes, ZPixmap);
    return image_ && x11::ViewImage(*image_, width_, height_, out);
  }

  bool Reopen(int left, int top) override {
    Display* d = dpy_.get();
    if (!x11::ScreenHolds(d, DefaultRootWindow(d), left, top, width_, height_)) return false;
    left_ = left;
    top_ = top;
    return true;
  }

 private:
  void Release() {
    if (image_) XDestroyImage(image_);
    image_ = nullptr;
  }
  x11::DisplayPtr dpy_;
  int left_, top_, width_, height_;
  int randr_event_ = -1;
  XImage* image_ = nullptr;
};

}  // namespace

std::unique_ptr<ScreenCapture> x11::CreatePollingCapture(int left, int top, int width, int height) {
  x11::DisplayPtr dpy = x11::OpenDisplay();
  if (!dpy) return nullptr;
  return std::make_unique<PollingCapture>(std::move(dpy), left, top, width, height);
}

}  // namespace platform
