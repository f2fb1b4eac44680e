// Global hotkeys as key grabs on the root window. A grab that another client already holds is
// refused by the server, which is how a taken combination shows up here.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <glib-unix.h>
#include <glib.h>

#include <map>
#include <set>
#include <utility>

#include "platform/hotkeys.h"
#include "platform/x11/vk_keysym.h"
#include "platform/x11/x11_backend.h"
#include "platform/x11/x11_display.h"

namespace platform {
namespace {

// Caps Lock and Num Lock change the event's state, so every grab is made with each combination
// of the two; otherwise the hotkey would die whenever one of them is on.
constexpr unsigned int kLockVariants[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};

class X11Hotkeys final : public GlobalHotkeys {
 public:
  X11Hotkeys(x11::DisplayPtr dpy, HotkeyCallback on_press) : dpy_(std::move(dpy)), on_press_(std::move(on_press)) {
    Display* d = dpy_.get();
    root_ = DefaultRootWindow(d);
    // Held keys then repeat as presses without releases, which lets us drop the repeats.
    Bool supported = False;
    XkbSetDetectableAutoRepeat(d, True, &supported);
    watch_ = g_unix_fd_add(ConnectionNumber(d), G_IO_IN, &X11Hotkeys::OnReadable, this);
  }

  ~X11Hotkeys() override {
    if (watch_) g_source_remove(watch_);
    for (const auto& [id, grab] : grabs_) Ungrab(grab);
    XSync(dpy_.get(), False);
  }

  bool Register(std::uint32_t id, std::uint32_t mods, std::uint32_t vk, std::string_view) override {
    Unregister(id);
    Display* d = dpy_.get();
    const KeySym sym = x11::VirtualKeyToKeysym(vk);
    if (sym == NoSymbol) return false;
    const KeyCode code = XKeysymToKeycode(d, sym);
    if (code == 0) return false;
    const Grab grab{code, x11::ModifiersToMask(mods), (mods & kModNoRepeat) != 0};
    // Our own other hotkey on the same combination counts as taken, as it would for any program.
    for (const auto& [other_id, other] : grabs_) {
      if (other.code == grab.code && other.mask == grab.mask) return false;
    }
    const bool failed = x11::RequestFails(d, [&] {
      for (unsigned int lock : kLockVariants) {
        XGrabKey(d, grab.code, grab.mask | lock, root_, False, GrabModeAsync, GrabModeAsync);
      }
    });
    if (failed) {
      // Some variants may have been granted; give them back so nothing half-registered remains.
      Ungrab(grab);
      XSync(d, False);
      return false;
    }
    grabs_[id] = grab;
    // The round trips above may have queued key events the socket watch will not hear about.
    DrainEvents();
    return true;
  }

  void Unregister(std::uint32_t id) override {
    auto it = grabs_.find(id);
    if (it == grabs_.end()) return;
    Ungrab(it->second);
    XSync(dpy_.get(), False);
    grabs_.erase(it);
  }

  [[nodiscard]] HotkeyPath Path() const override { return HotkeyPath::X11Grab; }

 private:
  struct Grab {
    KeyCode code = 0;
    unsigned int mask = 0;
    bool no_repeat = false;
  };

  void Ungrab(const Grab& grab) {
    // Ungrabbing what another client holds is harmless; errors are counted, not fatal.
    Display* d = dpy_.get();
    for (unsigned int lock : kLockVariants) XUngrabKey(d, grab.code, grab.mask | lock, root_);
  }

  static gboolean OnReadable(gint, GIOCondition, gpointer self) noexcept {
    static_cast<X11Hotkeys*>(self)->DrainEvents();
    return G_SOURCE_CONTINUE;
  }

  void DrainEvents() {
    Display* d = dpy_.get();
    const unsigned int relevant = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;
    while (XPending(d) > 0) {
      XEvent ev;
      XNextEvent(d, &ev);
      if (ev.type != KeyPress && ev.type != KeyRelease) continue;
      const KeyCode code = static_cast<KeyCode>(ev.xkey.keycode);
      if (ev.type == KeyRelease) {
        held_.erase(code);
        continue;
      }
      const bool repeat = !held_.insert(code).second;
      for (const auto& [id, grab] : grabs_) {
        if (grab.code != code || grab.mask != (ev.xkey.state & relevant)) continue;
        if (repeat && grab.no_repeat) continue;
        if (on_press_) on_press_(id);
      }
    }
  }

  x11::DisplayPtr dpy_;
  HotkeyCallback on_press_;
  Window root_ = 0;
  guint watch_ = 0;
  std::map<std::uint32_t, Grab> grabs_;
  std::set<KeyCode> held_;
};

}  // namespace

std::unique_ptr<GlobalHotkeys> x11::CreateGlobalHotkeys(HotkeyCallback on_press) {
  x11::DisplayPtr dpy = x11::OpenDisplay();
  if (!dpy) return nullptr;
  return std::make_unique<X11Hotkeys>(std::move(dpy), std::move(on_press));
}

}  // namespace platform
