// The GTK overlays on a real X display, looked at through a screen capture.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/overlays.h"
#include "platform/screen_capture.h"
#include "platform/window_capture.h"
#include "support/xvfb.h"
#include "weston_session.h"

#include <X11/Xlib.h>  // last: its macros clash with GoogleTest's names

namespace {
using namespace std::chrono_literals;

void Pump(std::chrono::milliseconds how_long) {
  const auto until = std::chrono::steady_clock::now() + how_long;
  while (std::chrono::steady_clock::now() < until) {
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
    std::this_thread::sleep_for(5ms);
  }
}

struct Pixel {
  int r, g, b;
};
Pixel At(const platform::CapturedImage& img, int x, int y) {
  const std::uint8_t* p = img.pixels + y * img.stride + x * 4;
  return {p[2], p[1], p[0]};
}

// The top-level window the server would deliver a pointer event at (x, y) to; 0 for the root.
// The server's hit test honours input shapes, so a click-through window is not found here.
Window WindowUnderPoint(Display* d, int x, int y) {
  Window root = DefaultRootWindow(d), child = 0;
  int cx = 0, cy = 0;
  XTranslateCoordinates(d, root, root, x, y, &cx, &cy, &child);
  return child;
}

// Every check in one run; the result is 0 or the number of the first check that failed.
int OverlayChecks() {
  testing_support::XvfbDisplay x(1280, 720);
  if (!x.Ok()) return 1;
  if (!gtk_init_check(nullptr, nullptr)) return 2;
  int drags = 0;
  auto overlays = platform::CreateRecorderOverlays({[&] { ++drags; }, nullptr});
  if (!overlays) return 3;
  auto cap = platform::CreatePollingCapture(0, 0, 1280, 720);
  platform::CapturedImage img;

  overlays->ShowNotification("Recording just started, try again in a few seconds.", 2, 1280 - 20 - 225, 20);
  Pump(300ms);
  if (!cap->Grab(img)) return 4;
  const Pixel bar = At(img, 1035 + 3, 60), back = At(img, 1035 + 200, 25);
  if (bar.r != 210 || bar.g != 130 || bar.b != 20) return 5;  // amber accent
  if (back.r != 15 || back.g != 15 || back.b != 18) return 6;
  // Assistive technology reads what the notification says.
  std::string spoken;
  GList* tops = gtk_window_list_toplevels();
  for (GList* l = tops; l; l = l->next) {
    AtkObject* a11y = gtk_widget_get_accessible(GTK_WIDGET(l->data));
    const char* name = atk_object_get_name(a11y);
    if (atk_object_get_role(a11y) == ATK_ROLE_NOTIFICATION && name) spoken = name;
  }
  g_list_free(tops);
  if (spoken != "Recording just started, try again in a few seconds.") return 18;
  // A second notification 2 s later replaces the first (a kind outside 0..2 draws green) and
  // stays its own 3 s.
  Pump(1700ms);
  overlays->ShowNotification("x", 7, 1280 - 20 - 225, 20);
  Pump(1500ms);  // 3.5 s after the first
  if (!cap->Grab(img) || At(img, 1038, 60).g != 180) return 7;
  Pump(1800ms);  // 3.3 s after the second
  if (!cap->Grab(img) || At(img, 1038, 60).g == 180) return 8;

  // Locked indicator: red frame, and no input at all (clicks reach the window below).
  overlays->ShowIndicator(1000, 100, true, true);
  Pump(200ms);
  if (!cap->Grab(img)) return 9;
  const Pixel frame = At(img, 1000, 110);
  if (frame.r != 154 || frame.g != 52 || frame.b != 34) return 10;
  Display* d = XOpenDisplay(nullptr);
  if (WindowUnderPoint(d, 1030, 115) != 0) return 11;
  // Unlocked: grey and takes the pointer.
  overlays->ShowIndicator(1000, 100, false, false);
  Pump(200ms);
  if (!cap->Grab(img) || At(img, 1000, 110).r != 150) return 12;
  if (WindowUnderPoint(d, 1030, 115) == 0) return 13;

  // The tip sits left of the indicator and bounces.
  overlays->ShowTip(1000 - 132, 102);
  Pump(100ms);
  if (!cap->Grab(img)) return 14;
  const Pixel tip = At(img, 1000 - 132 + 60, 104);
  if (tip.r != 224 || tip.g != 160 || tip.b != 74) return 15;
  overlays->HideTip();
  overlays->HideIndicator();
  Pump(200ms);
  if (!cap->Grab(img) || At(img, 1000, 110).r == 150) return 16;
  XCloseDisplay(d);
  overlays.reset();
  return drags == 0 ? 0 : 17;
}

// GTK binds itself to one display for the life of the process, so the checks run in a child
// process of their own, which also owns the X server (the server must be gone before the child
// exits, or it would hold the child's output open).
TEST(GtkOverlaysTest, NotificationIndicatorAndTipOnScreen) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(OverlayChecks()), ::testing::ExitedWithCode(0), "");
}

// On a Wayland desktop GTK talks Wayland, but the overlays go to XWayland, where they can be
// placed and kept on top: the notification shows there, drawn, at the place asked for.
int WaylandOverlayChecks() {
  WestonSession weston(1280, 720);
  if (!weston.Ok()) return 1;
  if (!gtk_init_check(nullptr, nullptr)) return 2;
  if (std::string(G_OBJECT_TYPE_NAME(gdk_display_get_default())) != "GdkWaylandDisplay") return 3;
  auto overlays = platform::CreateRecorderOverlays({nullptr, nullptr});
  if (!overlays) return 4;
  overlays->ShowNotification("Recording Started", 2, 1280 - 20 - 225, 20);
  Pump(500ms);
  Display* d = XOpenDisplay(nullptr);
  if (!d) return 5;
  Window root = 0, parent = 0, *children = nullptr, shown = 0;
  unsigned n = 0;
  XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n);
  for (unsigned i = 0; i < n; ++i) {
    XWindowAttributes a{};
    XGetWindowAttributes(d, children[i], &a);
    if (a.map_state == IsViewable && a.width == 225 && a.height == 80 && a.x == 1035 && a.y == 20) shown = children[i];
  }
  if (children) XFree(children);
  XCloseDisplay(d);
  if (!shown) return 6;
  auto cap = platform::CreateWindowCapture(shown);
  if (!cap) return 7;
  (void)cap->WaitForChange(1000);
  platform::CapturedImage img;
  if (!cap->Grab(img)) return 8;
  const Pixel bar = At(img, 3, 40);
  // The amber accent, as the window holds it under a compositor: scaled by the window's alpha 235.
  const auto near = [](int v, int want) { return std::abs(v - want * 235 / 255) <= 2; };
  if (!near(bar.r, 210) || !near(bar.g, 130) || !near(bar.b, 20)) return 9;
  cap.reset();
  overlays.reset();
  return 0;
}

TEST(GtkOverlaysTest, NotificationShowsThroughXWaylandOnAWaylandDesktop) {
  if (!WestonSession::Installed()) GTEST_SKIP() << "weston is not installed";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(WaylandOverlayChecks()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
