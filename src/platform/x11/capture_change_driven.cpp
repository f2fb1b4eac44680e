// The change-driven capture: the X server reports damage, and only then is the area copied
// through shared memory. A still screen costs nothing but the wait.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>

#include <optional>

#include "platform/screen_capture.h"
#include "platform/x11/shm_image.h"
#include "platform/x11/x11_backend.h"
#include "platform/x11/x11_display.h"

namespace platform {
namespace {

class ChangeDrivenCapture final : public ScreenCapture {
 public:
  ChangeDrivenCapture(x11::DisplayPtr dpy, int left, int top, int width, int height)
      : dpy_(std::move(dpy)), left_(left), top_(top), width_(width), height_(height) {}

  ~ChangeDrivenCapture() override {
    Display* d = dpy_.get();
    if (damage_) XDamageDestroy(d, damage_);
    if (parts_) XFixesDestroyRegion(d, parts_);
  }

  // Everything that can fail happens here, so a constructed capture is a working one.
  [[nodiscard]] bool Init() {
    Display* d = dpy_.get();
    int major = 0, minor = 0;
    Bool pixmaps = False;
    if (!XShmQueryVersion(d, &major, &minor, &pixmaps)) return false;
    if (!XDamageQueryExtension(d, &damage_event_, &damage_error_)) return false;
    int fixes_event = 0, fixes_error = 0;
    if (!XFixesQueryExtension(d, &fixes_event, &fixes_error)) return false;
    XFixesQueryVersion(d, &major, &minor);

    const int screen = DefaultScreen(d);
    root_ = RootWindow(d, screen);
    if (!image_.Create(d, DefaultVisual(d, screen), DefaultDepth(d, screen), width_, height_)) return false;

    randr_event_ = x11::WatchLayout(d);
    parts_ = XFixesCreateRegion(d, nullptr, 0);
    return StartDamage();
  }

  const char* PathName() const override { return "XShm"; }

  WaitResult WaitForChange(int timeout_ms) override {
    const auto handle = [this](const XEvent& ev) {
      if (ev.type == damage_event_ + XDamageNotify) {
        if (DamageTouchesArea()) changed_ = true;
      } else if (x11::IsLayoutEvent(ev, root_, randr_event_)) {
        layout_changed_ = true;
      }
    };
    return x11::WaitForEvents(dpy_.get(), timeout_ms, handle, [this]() -> std::optional<WaitResult> {
      if (layout_changed_) return WaitResult::AccessLost;
      if (changed_) return WaitResult::Changed;
      return std::nullopt;
    });
  }

  bool Grab(CapturedImage& out) override {
    XImage* image = image_.Get();
    if (!XShmGetImage(dpy_.get(), root_, image, left_, top_, AllPlanes)) return false;
    changed_ = false;
    return x11::ViewImage(*image, width_, height_, out);
  }

  bool Reopen(int left, int top) override {
    Display* d = dpy_.get();
    if (damage_) XDamageDestroy(d, damage_);
    damage_ = 0;
    layout_changed_ = false;
    if (!x11::ScreenHolds(d, root_, left, top, width_, height_)) return false;
    left_ = left;
    top_ = top;
    return StartDamage();
  }

 private:
  bool StartDamage() {
    Display* d = dpy_.get();
    damage_ = XDamageCreate(d, root_, XDamageReportNonEmpty);
    if (!damage_) return false;
    // A new damage object reports the whole screen once; that report says nothing new.
    XSync(d, False);
    while (XPending(d) > 0) {
      XEvent ev;
      XNextEvent(d, &ev);
      if (ev.type == damage_event_ + XDamageNotify) XDamageSubtract(d, damage_, None, None);
    }
    // The first wait hands out the current picture, as a fresh duplication would.
    changed_ = true;
    return true;
  }

  // Takes the damage accumulated so far and tells whether any of it lies inside our area.
  bool DamageTouchesArea() {
    Display* d = dpy_.get();
    XDamageSubtract(d, damage_, None, parts_);
    int count = 0;
    XRectangle bounds{};
    XRectangle* rects = XFixesFetchRegionAndBounds(d, parts_, &count, &bounds);
    bool hit = false;
    for (int i = 0; i < count && !hit; ++i) {
      const XRectangle& r = rects[i];
      hit = r.x < left_ + width_ && r.x + r.width > left_ && r.y < top_ + height_ && r.y + r.height > top_;
    }
    if (rects) XFree(rects);
    return hit;
  }

  x11::DisplayPtr dpy_;
  int left_, top_, width_, height_;
  Window root_ = 0;
  x11::ShmImage image_;
  Damage damage_ = 0;
  XserverRegion parts_ = 0;
  int damage_event_ = 0, damage_error_ = 0;
  int randr_event_ = -1;
  bool changed_ = false;
  bool layout_changed_ = false;
};

}  // namespace

std::unique_ptr<ScreenCapture> x11::CreateChangeDrivenCapture(int left, int top, int width, int height) {
  x11::DisplayPtr dpy = x11::OpenDisplay();
  if (!dpy) return nullptr;
  auto capture = std::make_unique<ChangeDrivenCapture>(std::move(dpy), left, top, width, height);
  if (!capture->Init()) return nullptr;
  return capture;
}

}  // namespace platform
