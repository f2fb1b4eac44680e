// The X11 pieces against a real X server (Xvfb): monitors, hotkey grabs, both capture paths.
#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/hotkeys.h"
#include "platform/screen_capture.h"
#include "recorder/monitor_list.h"
#include "support/xvfb.h"

// Xlib's macros (None, Bool, Status) clash with GoogleTest's names: included last.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>
#include <X11/keysym.h>

#include "virtual_monitor.h"

namespace {

// A second X client of the test's own, playing "another program" or drawing on the screen.
class OtherClient {
 public:
  OtherClient() : d_(XOpenDisplay(nullptr)) {}
  ~OtherClient() {
    if (d_) XCloseDisplay(d_);
  }
  Display* get() const { return d_; }
  // Fills a rectangle of the root window with a solid colour (0xRRGGBB).
  // Switches the output off and gives the screen a new size (what a resolution change does).
  void ResizeScreen(int w, int h) {
    const Window root = DefaultRootWindow(d_);
    XRRScreenResources* res = XRRGetScreenResources(d_, root);
    for (int i = 0; i < res->ncrtc; ++i) {
      XRRSetCrtcConfig(d_, res, res->crtcs[i], CurrentTime, 0, 0, None, RR_Rotate_0, nullptr, 0);
    }
    XRRFreeScreenResources(res);
    XRRSetScreenSize(d_, root, w, h, w / 4, h / 4);
    XSync(d_, False);
  }
  void Fill(int x, int y, int w, int h, unsigned long rgb) {
    Window root = DefaultRootWindow(d_);
    GC gc = XCreateGC(d_, root, 0, nullptr);
    XSetSubwindowMode(d_, gc, IncludeInferiors);
    XSetForeground(d_, gc, rgb);
    XFillRectangle(d_, root, gc, x, y, static_cast<unsigned>(w), static_cast<unsigned>(h));
    XFreeGC(d_, gc);
    XSync(d_, False);
  }

 private:
  Display* d_;
};

TEST(X11MonitorTest, LabelsFollowTheServerList) {
  EXPECT_EQ(MonitorLabel(1, 1920, 1080, true), "Monitor 1  1920x1080  [Primary]");
  EXPECT_EQ(MonitorLabel(2, 2560, 1440, false), "Monitor 2  2560x1440");

  testing_support::XvfbDisplay x(1920, 1080);
  ASSERT_TRUE(x.Ok());
  std::vector<MonitorEntry> list = EnumerateMonitors();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].label, "Monitor 1  1920x1080  [Primary]");
  EXPECT_EQ(list[0].monitor, (platform::ScreenRect{0, 0, 1920, 1080}));
  EXPECT_EQ(SharedMonitorList().size(), 1u);

  // Two monitors side by side, the second not primary: numbering follows the server's order.
  OtherClient other;
  Display* d = other.get();
  const Window root = DefaultRootWindow(d);
  // The left one takes over the server's output (which retires the automatic monitor of that
  // output); the right one is a monitor without an output of its own.
  int count = 0;
  XRRMonitorInfo* existing = XRRGetMonitors(d, root, True, &count);
  ASSERT_EQ(count, 1);
  ASSERT_GE(existing[0].noutput, 1);
  const RROutput output = existing[0].outputs[0];
  XRRFreeMonitors(existing);
  XRRMonitorInfo* left = XRRAllocateMonitor(d, 1);
  left->name = XInternAtom(d, "LEFT", False);
  left->x = 0, left->y = 0, left->width = 1280, left->height = 1080, left->mwidth = 300, left->mheight = 250;
  left->outputs[0] = output;
  XRRMonitorInfo* right = XRRAllocateMonitor(d, 0);
  right->name = XInternAtom(d, "RIGHT", False);
  right->x = 1280, right->y = 0, right->width = 640, right->height = 480, right->mwidth = 150, right->mheight = 110;
  XRRSetMonitor(d, root, left);
  XRRSetMonitor(d, root, right);
  XSync(d, False);
  XFree(left);
  XFree(right);
  list = EnumerateMonitors();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].label, "Monitor 1  1280x1080  [Primary]");
  EXPECT_EQ(list[1].label, "Monitor 2  640x480");
  EXPECT_EQ(list[1].outputIndex, 1);
  EXPECT_EQ(list[1].monitor, (platform::ScreenRect{1280, 0, 1920, 480}));
  EXPECT_EQ(MonitorAt(list, 5)->outputIndex, 0);
  EXPECT_EQ(MonitorAt(list, -1)->outputIndex, 0);
  EXPECT_FALSE(MonitorAt({}, 0).has_value());
}

TEST(X11MonitorTest, NoServerGivesAnEmptyListAndKeepsTheShared) {
  SetSharedMonitorList(BuildMonitorList({{{0, 0, 800, 600}, true, "kept"}}));
  const char* prev = getenv("DISPLAY");
  const std::string saved = prev ? prev : "";
  setenv("DISPLAY", ":65000", 1);
  EXPECT_TRUE(EnumerateMonitors().empty());
  EXPECT_EQ(SharedMonitorList().size(), 1u);
  if (prev)
    setenv("DISPLAY", saved.c_str(), 1);
  else
    unsetenv("DISPLAY");
}

// Lets the hotkeys' GLib watch see pending X events.
void PumpGlib(std::chrono::milliseconds for_how_long) {
  const auto until = std::chrono::steady_clock::now() + for_how_long;
  while (std::chrono::steady_clock::now() < until) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

TEST(X11HotkeysTest, TakenCombinationIsRefusedAndFreeOnesFire) {
  testing_support::XvfbDisplay x(800, 600);
  ASSERT_TRUE(x.Ok());
  OtherClient other;
  Display* d = other.get();
  // "Another program" holds Ctrl+F9.
  XGrabKey(d, XKeysymToKeycode(d, XK_F9), ControlMask, DefaultRootWindow(d), False, GrabModeAsync, GrabModeAsync);
  XSync(d, False);

  std::vector<std::uint32_t> pressed;
  auto hotkeys = platform::CreateGlobalHotkeys([&](std::uint32_t id) { pressed.push_back(id); });
  ASSERT_TRUE(hotkeys);
  EXPECT_FALSE(hotkeys->Register(1001, platform::kModControl | platform::kModNoRepeat, 0x78));  // VK_F9
  EXPECT_TRUE(hotkeys->Register(1002, platform::kModControl | platform::kModShift, 0x78));      // Ctrl+Shift+F9
  EXPECT_TRUE(hotkeys->Register(1001, platform::kModAlt, 'R'));
  // Our own other id on the same combination is taken too.
  EXPECT_FALSE(hotkeys->Register(1003, platform::kModAlt, 'R'));
  EXPECT_FALSE(hotkeys->Register(1004, 0, 0xFF));  // no such key here

  // Alt+R pressed on the keyboard (through XTEST), with Num Lock's modifier on for good measure.
  auto press = [&](std::initializer_list<KeySym> keys) {
    for (KeySym k : keys) XTestFakeKeyEvent(d, XKeysymToKeycode(d, k), True, 0);
    for (auto it = std::rbegin(keys); it != std::rend(keys); ++it)
      XTestFakeKeyEvent(d, XKeysymToKeycode(d, *it), False, 0);
    XSync(d, False);
  };
  press({XK_Alt_L, XK_r});
  press({XK_Control_L, XK_Shift_L, XK_F9});
  PumpGlib(std::chrono::milliseconds(300));
  EXPECT_EQ(pressed, (std::vector<std::uint32_t>{1001, 1002}));

  // Once the other program lets go, the combination can be had.
  XUngrabKey(d, XKeysymToKeycode(d, XK_F9), ControlMask, DefaultRootWindow(d));
  XSync(d, False);
  EXPECT_TRUE(hotkeys->Register(1003, platform::kModControl, 0x78));
  hotkeys->Unregister(1003);
}

TEST(X11CaptureTest, ChangeDrivenPathWakesOnlyForChangesInItsArea) {
  testing_support::XvfbDisplay x(640, 480);
  ASSERT_TRUE(x.Ok());
  OtherClient other;
  other.Fill(0, 0, 640, 480, 0x000000);
  auto cap = platform::CreateChangeDrivenCapture(320, 0, 320, 240);  // the top-right quarter
  ASSERT_TRUE(cap);
  EXPECT_STREQ(cap->PathName(), "XShm");
  // The first wait hands out the current picture.
  EXPECT_EQ(cap->WaitForChange(50), platform::WaitResult::Changed);
  platform::CapturedImage img;
  ASSERT_TRUE(cap->Grab(img));
  EXPECT_EQ(img.width, 320);
  EXPECT_EQ(img.height, 240);
  EXPECT_EQ(cap->WaitForChange(100), platform::WaitResult::Timeout);
  other.Fill(0, 300, 100, 100, 0xFFFFFF);  // outside the area
  EXPECT_EQ(cap->WaitForChange(100), platform::WaitResult::Timeout);
  other.Fill(400, 10, 20, 20, 0x3366CC);  // inside
  ASSERT_EQ(cap->WaitForChange(1000), platform::WaitResult::Changed);
  ASSERT_TRUE(cap->Grab(img));
  const std::uint8_t* px = img.pixels + 20 * img.stride + (410 - 320) * 4;
  EXPECT_EQ(px[0], 0xCC);  // B, G, R in memory
  EXPECT_EQ(px[1], 0x66);
  EXPECT_EQ(px[2], 0x33);
  const std::uint8_t* bg = img.pixels + 100 * img.stride + 100 * 4;
  EXPECT_EQ(bg[0] | bg[1] | bg[2], 0);
}

TEST(X11CaptureTest, ScreenSizeChangeIsAccessLost) {
  testing_support::XvfbDisplay x(1280, 720);
  ASSERT_TRUE(x.Ok());
  OtherClient other;
  auto cap = platform::CreateChangeDrivenCapture(0, 0, 640, 480);
  ASSERT_TRUE(cap);
  platform::CapturedImage img;
  ASSERT_EQ(cap->WaitForChange(50), platform::WaitResult::Changed);
  ASSERT_TRUE(cap->Grab(img));
  other.ResizeScreen(800, 600);
  EXPECT_EQ(cap->WaitForChange(1000), platform::WaitResult::AccessLost);
  // The area still fits: the capture carries on and hands out a fresh picture.
  ASSERT_TRUE(cap->Reopen(0, 0));
  EXPECT_EQ(cap->WaitForChange(50), platform::WaitResult::Changed);
  EXPECT_TRUE(cap->Grab(img));
  other.ResizeScreen(600, 400);
  EXPECT_EQ(cap->WaitForChange(1000), platform::WaitResult::AccessLost);
  EXPECT_FALSE(cap->Reopen(0, 0));
}

TEST(X11CaptureTest, AMovedMonitorIsReportedAndTheCaptureFollowsIt) {
  testing_support::XvfbDisplay x(1280, 960);
  ASSERT_TRUE(x.Ok());
  OtherClient other;
  other.Fill(0, 0, 1280, 960, 0x000000);
  other.Fill(0, 0, 640, 480, 0xC02010);      // where the monitor starts
  other.Fill(640, 480, 640, 480, 0x1020C0);  // where it goes
  PlaceMonitor(other.get(), "SIDE", 0, 0, 640, 480);
  const std::pair<const char*, std::unique_ptr<platform::ScreenCapture> (*)(int, int, int, int)> paths[] = {
      {"change-driven", platform::CreateChangeDrivenCapture}, {"polling", platform::CreatePollingCapture}};
  for (const auto& [name, create] : paths) {
    SCOPED_TRACE(name);
    PlaceMonitor(other.get(), "SIDE", 0, 0, 640, 480);
    auto cap = create(0, 0, 640, 480);
    ASSERT_TRUE(cap);
    platform::CapturedImage img;
    (void)cap->WaitForChange(50);
    ASSERT_TRUE(cap->Grab(img));
    EXPECT_EQ(img.pixels[2], 0xC0);  // R of B, G, R
    // The screen keeps its size; only the monitor moves.
    PlaceMonitor(other.get(), "SIDE", 640, 480, 640, 480);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(cap->WaitForChange(1000), platform::WaitResult::AccessLost);
    EXPECT_FALSE(cap->Reopen(700, 500));  // would reach past the screen's edge
    ASSERT_TRUE(cap->Reopen(640, 480));
    EXPECT_EQ(cap->WaitForChange(50), platform::WaitResult::Changed);
    ASSERT_TRUE(cap->Grab(img));
    EXPECT_EQ(img.pixels[0], 0xC0);  // B
    EXPECT_EQ(img.pixels[2], 0x10);
  }
}

TEST(X11CaptureTest, PollingPathCopiesEveryTime) {
  testing_support::XvfbDisplay x(640, 480);
  ASSERT_TRUE(x.Ok());
  OtherClient other;
  other.Fill(0, 0, 640, 480, 0x102030);
  auto cap = platform::CreatePollingCapture(0, 240, 640, 240);
  ASSERT_TRUE(cap);
  EXPECT_STREQ(cap->PathName(), "XGetImage");
  EXPECT_EQ(cap->WaitForChange(10), platform::WaitResult::Changed);
  platform::CapturedImage img;
  ASSERT_TRUE(cap->Grab(img));
  EXPECT_EQ(img.pixels[0], 0x30);
  EXPECT_EQ(img.pixels[2], 0x10);
  // An area the screen cannot hold fails the copy without ending the process.
  auto off = platform::CreatePollingCapture(600, 400, 640, 480);
  ASSERT_TRUE(off);
  EXPECT_FALSE(off->Grab(img));
}

}  // namespace
