// Capture of one window through the Composite extension: the server keeps the window's picture
// in a pixmap of its own, which we name and copy (through shared memory where the server offers
// it). Other windows on top do not show in that picture, and it needs no permission, so it works
// the same on an X11 desktop and under XWayland, whose root window holds no picture at all.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xdamage.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <optional>

#include "platform/window_capture.h"
#include "platform/x11/shm_image.h"
#include "platform/x11/x11_backend.h"
#include "platform/x11/x11_display.h"

namespace platform {
namespace {

bool HasProperty(Display* d, Window w, Atom prop) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const int r = XGetWindowProperty(d, w, prop, 0, 0, False, AnyPropertyType, &type, &format, &count, &after, &data);
  if (data) XFree(data);
  return r == Success && type != None;
}

int NetWmPid(Display* d, Window w) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const Atom prop = XInternAtom(d, "_NET_WM_PID", False);
  int pid = 0;
  if (XGetWindowProperty(d, w, prop, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) == Success &&
      data && format == 32 && count == 1) {
    pid = static_cast<int>(*reinterpret_cast<unsigned long*>(data));
  }
  if (data) XFree(data);
  return pid;
}

// The process of the client that created the window, as the server knows it. Plain Xlib clients
// (and some games) never set _NET_WM_PID.
int ClientPid(Display* d, Window w) {
  int event_base = 0, error_base = 0;
  if (!XResQueryExtension(d, &event_base, &error_base)) return 0;
  XResClientIdSpec spec{w, XRES_CLIENT_ID_PID_MASK};
  long count = 0;
  XResClientIdValue* values = nullptr;
  int pid = 0;
  if (XResQueryClientIds(d, 1, &spec, &count, &values) == Success) {
    for (long i = 0; i < count && pid <= 0; ++i) pid = XResGetClientPid(&values[i]);
    XResClientIdsDestroy(count, values);
  }
  return pid > 0 ? pid : 0;
}

std::string Title(Display* d, Window w) {
  XTextProperty prop{};
  std::string title;
  const Atom net_name = XInternAtom(d, "_NET_WM_NAME", False);
  if (XGetTextProperty(d, w, &prop, net_name) && prop.value) {
    title.assign(reinterpret_cast<const char*>(prop.value), prop.nitems);
    XFree(prop.value);
    if (!title.empty()) return title;
  }
  char* name = nullptr;
  if (XFetchName(d, w, &name) && name) {
    title = name;
    XFree(name);
  }
  return title;
}

// The client window of a top-level window: the top-level itself without a window manager, or the
// window inside the manager's frame that carries WM_STATE.
Window ClientOf(Display* d, Window top, Atom wm_state) {
  std::deque<std::pair<Window, int>> queue{{top, 0}};
  while (!queue.empty()) {
    const auto [w, depth] = queue.front();
    queue.pop_front();
    if (HasProperty(d, w, wm_state)) return w;
    if (depth >= 3) continue;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(d, w, &root, &parent, &children, &n)) continue;
    for (unsigned i = 0; i < n; ++i) queue.emplace_back(children[i], depth + 1);
    if (children) XFree(children);
  }
  return top;
}

class WindowCapture final : public ScreenCapture {
 public:
  WindowCapture(x11::DisplayPtr dpy, Window window) : dpy_(std::move(dpy)), window_(window) {}
  ~WindowCapture() override {
    Display* d = dpy_.get();
    if (damage_) XDamageDestroy(d, damage_);
    FreeImage();
    if (pixmap_) XFreePixmap(d, pixmap_);
    if (redirected_) XCompositeUnredirectWindow(d, window_, CompositeRedirectAutomatic);
    XSync(d, False);  // errors of a window that is already gone are counted, not fatal
  }

  [[nodiscard]] bool Init() {
    Display* d = dpy_.get();
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    if (!XCompositeQueryExtension(d, &event_base, &error_base)) return false;
    XCompositeQueryVersion(d, &major, &minor);
    if (major == 0 && minor < 2) return false;  // naming a window's pixmap came with 0.2
    if (!XDamageQueryExtension(d, &damage_event_, &error_base)) return false;
    Bool shared_pixmaps = False;
    use_shm_ = XShmQueryVersion(d, &major, &minor, &shared_pixmaps);
    XWindowAttributes attrs{};
    if (x11::RequestFails(d, [&] { XGetWindowAttributes(d, window_, &attrs); }) || attrs.c_class != InputOutput) {
      return false;
    }
    visual_ = attrs.visual;
    depth_ = attrs.depth;
    // Automatic redirection is shared with the compositor: the window keeps showing on the screen.
    if (x11::RequestFails(d, [&] {
          XSelectInput(d, window_, StructureNotifyMask);
          XCompositeRedirectWindow(d, window_, CompositeRedirectAutomatic);
        })) {
      return false;
    }
    redirected_ = true;
    damage_ = XDamageCreate(d, window_, XDamageReportNonEmpty);
    mapped_ = attrs.map_state == IsViewable;
    if (mapped_ && !NamePixmap(attrs.width, attrs.height)) return false;
    changed_ = true;  // the first wait hands out the current picture
    return true;
  }

  const char* PathName() const override { return use_shm_ ? "XComposite+XShm" : "XComposite"; }

  WaitResult WaitForChange(int timeout_ms) override {
    return x11::WaitForEvents(
        dpy_.get(), timeout_ms, [this](const XEvent& ev) { Handle(ev); },
        [this]() -> std::optional<WaitResult> {
          if (gone_) return WaitResult::AccessLost;
          if (changed_ && mapped_ && pixmap_) return WaitResult::Changed;
          return std::nullopt;
        });
  }

  bool Grab(CapturedImage& out) override {
    Display* d = dpy_.get();
    if (!pixmap_ || gone_) return false;
    // Both requests wait for their reply, so a pixmap that went with its window shows as a
    // failed copy (the error itself is counted by our connection's handler, not fatal).
    if (use_shm_) {
      if (!shm_image_.Get() && !shm_image_.Create(d, visual_, depth_, width_, height_)) return false;
      if (!XShmGetImage(d, pixmap_, shm_image_.Get(), 0, 0, AllPlanes)) return false;
      changed_ = false;
      return Fill(shm_image_.Get(), out);
    }
    if (plain_image_) XDestroyImage(plain_image_);
    plain_image_ =
        XGetImage(d, pixmap_, 0, 0, static_cast<unsigned>(width_), static_cast<unsigned>(height_), AllPlanes, ZPixmap);
    if (!plain_image_) return false;
    changed_ = false;
    return Fill(plain_image_, out);
  }

  bool Reopen(int, int) override { return false; }

 private:
  void Handle(const XEvent& ev) {
    Display* d = dpy_.get();
    if (ev.type == damage_event_ + XDamageNotify) {
      XDamageSubtract(d, damage_, None, None);
      changed_ = true;
      return;
    }
    if (ev.xany.window != window_) return;
    switch (ev.type) {
      case DestroyNotify:
        gone_ = true;
        break;
      case UnmapNotify:
        mapped_ = false;
        break;
      case MapNotify:
      case ConfigureNotify: {
        // A new size or a new mapping gets the window a new pixmap.
        XWindowAttributes attrs{};
        if (x11::RequestFails(d, [&] { XGetWindowAttributes(d, window_, &attrs); })) {
          gone_ = true;
          break;
        }
        mapped_ = attrs.map_state == IsViewable;
        if (mapped_ && (ev.type == MapNotify || attrs.width != width_ || attrs.height != height_)) {
          if (!NamePixmap(attrs.width, attrs.height)) pixmap_ = 0;
        }
        changed_ = true;
        break;
      }
      default:
        break;
    }
  }

  bool NamePixmap(int width, int height) {
    Display* d = dpy_.get();
    if (pixmap_) XFreePixmap(d, pixmap_);
    pixmap_ = 0;
    FreeImage();
    Pixmap named = 0;
    if (x11::RequestFails(d, [&] { named = XCompositeNameWindowPixmap(d, window_); }) || !named) return false;
    pixmap_ = named;
    width_ = width;
    height_ = height;
    return true;
  }

  void FreeImage() {
    shm_image_.Reset();
    if (plain_image_) XDestroyImage(plain_image_);
    plain_image_ = nullptr;
  }

  bool Fill(XImage* image, CapturedImage& out) const { return x11::ViewImage(*image, width_, height_, out); }

  x11::DisplayPtr dpy_;
  Window window_;
  Visual* visual_ = nullptr;
  int depth_ = 24;
  bool use_shm_ = false;
  bool redirected_ = false;
  Damage damage_ = 0;
  int damage_event_ = 0;
  Pixmap pixmap_ = 0;
  int width_ = 0, height_ = 0;
  x11::ShmImage shm_image_;
  XImage* plain_image_ = nullptr;
  bool mapped_ = false;
  bool changed_ = false;
  bool gone_ = false;
};

}  // namespace

std::optional<std::vector<TopLevelWindow>> x11::ListTopLevelWindows() {
  x11::DisplayPtr dpy = x11::OpenDisplay();
  if (!dpy) return std::nullopt;
  Display* d = dpy.get();
  const Atom wm_state = XInternAtom(d, "WM_STATE", False);
  Window root = 0, parent = 0, *children = nullptr;
  unsigned n = 0;
  std::vector<TopLevelWindow> list;
  if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n)) return list;
  for (unsigned i = 0; i < n; ++i) {
    XWindowAttributes top{};
    // Windows can vanish between the tree and the question; each question stands alone.
    if (x11::RequestFails(d, [&] { XGetWindowAttributes(d, children[i], &top); })) continue;
    if (top.c_class != InputOutput || top.override_redirect) continue;
    const Window client = ClientOf(d, children[i], wm_state);
    XWindowAttributes attrs{};
    if (x11::RequestFails(d, [&] { XGetWindowAttributes(d, client, &attrs); })) continue;
    TopLevelWindow w;
    w.id = client;
    w.pid = NetWmPid(d, client);
    if (w.pid <= 0) w.pid = ClientPid(d, client);
    w.title = Title(d, client);
    XClassHint hint{};
    if (XGetClassHint(d, client, &hint)) {
      if (hint.res_class) w.res_class = hint.res_class;
      if (hint.res_name) XFree(hint.res_name);
      if (hint.res_class) XFree(hint.res_class);
    }
    w.width = attrs.width;
    w.height = attrs.height;
    w.viewable = top.map_state == IsViewable && attrs.map_state == IsViewable;
    list.push_back(std::move(w));
  }
  if (children) XFree(children);
  return list;
}

std::unique_ptr<ScreenCapture> x11::CreateWindowCapture(std::uint64_t window) {
  x11::DisplayPtr dpy = x11::OpenDisplay();
  if (!dpy) return nullptr;
  auto capture = std::make_unique<WindowCapture>(std::move(dpy), static_cast<Window>(window));
  if (!capture->Init()) return nullptr;
  return capture;
}

bool x11::WaylandSession() {
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  const char* type = std::getenv("XDG_SESSION_TYPE");
  return (wayland && *wayland) || (type && std::strcmp(type, "wayland") == 0);
}

}  // namespace platform
