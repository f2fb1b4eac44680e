// The recorder's hotkeys on a Wayland desktop: through the GlobalShortcuts portal where the desktop
// offers it (a stand-in portal on a private session bus), with the X11 key grab (on Xvfb) where it
// does not and when the portal goes away.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fake_screencast_portal.h"
#include "platform/hotkeys.h"
#include "platform/key_names.h"
#include "session_env.h"
#include "support/app_fixture.h"
#include "support/xvfb.h"

// Xlib's macros (None, Bool, Status) clash with GoogleTest's names: included last.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {
using namespace std::chrono_literals;
using Shortcut = FakeScreenCastPortal::Seen::Shortcut;

constexpr std::uint32_t kVkF8 = 0x77, kVkF9 = 0x78;

// A session bus of the test's own, named by DBUS_SESSION_BUS_ADDRESS while it lives.
class PrivateBus {
 public:
  PrivateBus() : bus_(g_test_dbus_new(G_TEST_DBUS_NONE)) {
    // Starting the bus clears DISPLAY as well, which the key grab needs; it is put back at once.
    const char* display = std::getenv("DISPLAY");
    const std::string kept = display ? display : "";
    if (display) env_.Set("DISPLAY", kept);
    g_test_dbus_up(bus_);
    if (display) env_.Set("DISPLAY", kept);
    address_ = g_test_dbus_get_bus_address(bus_) ? g_test_dbus_get_bus_address(bus_) : "";
    env_.Set("DBUS_SESSION_BUS_ADDRESS", address_);
  }
  ~PrivateBus() {
    g_test_dbus_down(bus_);
    g_object_unref(bus_);
  }
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;
  [[nodiscard]] const std::string& Address() const { return address_; }

 private:
  GTestDBus* bus_;
  std::string address_;
  ScopedEnv env_;
};

// The main loop's turns until `done`; false when it did not come within the limit.
bool PumpUntil(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// Runs what the main loop has ready now, as a turn of the real loop would.
void PumpPending() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

class GlobalShortcutsTest : public testing_support::AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    env.Set("WAYLAND_DISPLAY", "wayland-test");
  }
  std::unique_ptr<platform::GlobalHotkeys> Create() {
    return platform::CreateGlobalHotkeys([this](std::uint32_t id) { pressed.push_back(id); },
                                         [this](std::uint32_t id) { refused.push_back(id); });
  }
  // The recorder's two hotkeys as it registers them.
  void RegisterBoth(platform::GlobalHotkeys& h) {
    ASSERT_TRUE(h.Register(1001, platform::kModControl | platform::kModShift | platform::kModNoRepeat, kVkF8,
                           "Start or stop recording"));
    ASSERT_TRUE(h.Register(1002, platform::kModAlt | platform::kModNoRepeat, 'R', "Save a replay"));
  }
  ScopedEnv env;
  std::vector<std::uint32_t> pressed, refused;
};

TEST(ShortcutTriggerTest, IsTheFreedesktopFormOfTheStoredCombination) {
  struct Case {
    std::uint32_t mods, vk;
    const char* trigger;
  };
  const Case cases[] = {
      {platform::kModControl | platform::kModShift | platform::kModNoRepeat, kVkF8, "CTRL+SHIFT+F8"},
      {platform::kModWin | platform::kModAlt, 0x63, "ALT+LOGO+KP_3"},
      {platform::kModControl, 'Q', "CTRL+q"},
      {0, 0xBD, "minus"},
      {platform::kModShift, 0xAD, "SHIFT+XF86AudioMute"},
      {platform::kModShift, 0xFF, ""},  // no such key: nothing to ask for
  };
  for (const Case& c : cases) EXPECT_EQ(platform::ShortcutTrigger(c.mods, c.vk), c.trigger) << c.trigger;
  // The key grab reads the same names: each must be one the X libraries know.
  for (std::uint32_t vk = 0; vk < 256; ++vk) {
    const std::string name = platform::VirtualKeyName(vk);
    if (!name.empty()) {
      EXPECT_NE(XStringToKeysym(name.c_str()), NoSymbol) << name;
    }
  }
}

// Which path serves the hotkeys, and why the log says the portal was passed over.
TEST_F(GlobalShortcutsTest, ThePortalServesOnlyAWaylandDesktopWhosePortalBindsShortcuts) {
  testing_support::XvfbDisplay x(320, 240);
  ASSERT_TRUE(x.Ok());
  struct Case {
    const char* name;
    bool wayland, bus, offered;
    platform::HotkeyPath path;
    const char* log;  // a part of the log's line about it; "" for none
  };
  const Case cases[] = {
      {"X11 desktop", false, true, true, platform::HotkeyPath::X11Grab, "Hotkeys: X11 key grab"},
      {"Wayland, GlobalShortcuts", true, true, true, platform::HotkeyPath::PortalGlobalShortcuts,
       "Hotkeys: GlobalShortcuts portal"},
      {"Wayland, portal without GlobalShortcuts", true, true, false, platform::HotkeyPath::X11Grab,
       "offers no GlobalShortcuts; using the X11 key grab"},
      {"Wayland, no session bus", true, false, false, platform::HotkeyPath::X11Grab,
       "no session bus; using the X11 key grab"},
  };
  for (const Case& c : cases) {
    ScopedEnv local;
    if (!c.wayland) local.Unset("WAYLAND_DISPLAY");
    std::unique_ptr<PrivateBus> bus;
    std::unique_ptr<FakeScreenCastPortal> portal;
    if (c.bus) {
      bus = std::make_unique<PrivateBus>();
      portal = std::make_unique<FakeScreenCastPortal>(bus->Address(), "", 0, FakeScreenCastPortal::Answer::Cancel,
                                                      c.offered);
      ASSERT_TRUE(portal->Ok()) << c.name;
    } else {
      local.Unset("DBUS_SESSION_BUS_ADDRESS");
      local.Set("XDG_RUNTIME_DIR", Root().string());
    }
    const std::size_t log_from = LogText().size();
    auto hotkeys = Create();
    ASSERT_TRUE(hotkeys) << c.name << "\n" << LogText();
    EXPECT_EQ(hotkeys->Path(), c.path) << c.name;
    EXPECT_NE(LogText().find(c.log, log_from), std::string::npos) << c.name << "\n" << LogText().substr(log_from);
  }
}

// Bound once with the stored combinations; registering the same ones again (as every close of the
// settings dialog does) asks nothing, a changed one is bound again, and only our own ids' presses
// come through.
TEST_F(GlobalShortcutsTest, BindsOnceRebindsOnAChangeAndReportsOurPresses) {
  PrivateBus bus;
  FakeScreenCastPortal portal(bus.Address(), "", 0, FakeScreenCastPortal::Answer::Cancel, true);
  ASSERT_TRUE(portal.Ok());
  auto hotkeys = Create();
  ASSERT_TRUE(hotkeys);
  ASSERT_EQ(hotkeys->Path(), platform::HotkeyPath::PortalGlobalShortcuts) << LogText();
  RegisterBoth(*hotkeys);
  ASSERT_TRUE(PumpUntil([&] { return portal.Calls().binds.size() == 1; })) << LogText();
  EXPECT_EQ(portal.Calls().binds[0], (std::vector<Shortcut>{{"1001", "Start or stop recording", "CTRL+SHIFT+F8"},
                                                            {"1002", "Save a replay", "ALT+r"}}));

  // The same combinations again: nothing to bind.
  hotkeys->Unregister(1001);
  hotkeys->Unregister(1002);
  RegisterBoth(*hotkeys);
  PumpPending();
  // The save key changed; our own start/stop combination is taken for it.
  hotkeys->Unregister(1002);
  EXPECT_FALSE(hotkeys->Register(1002, platform::kModControl | platform::kModShift, kVkF8, "Save a replay"));
  ASSERT_TRUE(hotkeys->Register(1002, platform::kModWin, kVkF9, "Save a replay"));
  ASSERT_TRUE(PumpUntil([&] { return portal.Calls().binds.size() >= 2; })) << LogText();
  EXPECT_EQ(portal.Calls().binds[1], (std::vector<Shortcut>{{"1001", "Start or stop recording", "CTRL+SHIFT+F8"},
                                                            {"1002", "Save a replay", "LOGO+F9"}}));

  portal.Activate("1002");
  portal.Activate("7");
  portal.Activate("1001");
  ASSERT_TRUE(PumpUntil([&] { return pressed.size() >= 2; }));
  EXPECT_EQ(pressed, (std::vector<std::uint32_t>{1002, 1001}));
  EXPECT_TRUE(refused.empty());
  EXPECT_EQ(portal.Calls().binds.size(), 2u);
}

// A bind the desktop turns down, or a shortcut it drops later, is refused through the callback
// (which the recorder reports as a taken key), and its presses no longer count.
TEST_F(GlobalShortcutsTest, RefusedOrDroppedShortcutsAreReported) {
  struct Case {
    const char* name;
    std::uint32_t code;
    std::set<std::string> left_out;
    bool dropped_later;
    std::vector<std::uint32_t> refused;
  };
  const Case cases[] = {
      {"the user cancelled", 1, {}, false, {1001, 1002}},
      {"the desktop refused", 2, {}, false, {1001, 1002}},
      {"bound without one", 0, {"1002"}, false, {1002}},
      {"dropped in the desktop's settings", 0, {}, true, {1001}},
  };
  for (const Case& c : cases) {
    PrivateBus bus;
    FakeScreenCastPortal portal(bus.Address(), "", 0, FakeScreenCastPortal::Answer::Cancel, true);
    ASSERT_TRUE(portal.Ok());
    portal.SetBindAnswer(c.code, c.left_out);
    pressed.clear();
    refused.clear();
    auto hotkeys = Create();
    ASSERT_TRUE(hotkeys);
    RegisterBoth(*hotkeys);
    ASSERT_TRUE(PumpUntil([&] { return portal.Calls().binds.size() == 1; })) << c.name;
    if (c.dropped_later) {
      // The bind's answer is in once a press of a bound id comes through.
      portal.Activate("1001");
      ASSERT_TRUE(PumpUntil([&] { return pressed.size() == 1; })) << c.name;
      portal.ShortcutsChanged({"1002"});
    }
    ASSERT_TRUE(PumpUntil([&] { return refused.size() >= c.refused.size(); })) << c.name << "\n" << LogText();
    EXPECT_EQ(refused, c.refused) << c.name;
    // Presses of the refused ids go first: one that came through would arrive before the kept ones.
    std::vector<std::uint32_t> kept;
    for (std::uint32_t id : {1001u, 1002u}) {
      if (std::find(c.refused.begin(), c.refused.end(), id) == c.refused.end()) kept.push_back(id);
    }
    pressed.clear();
    for (std::uint32_t id : c.refused) portal.Activate(std::to_string(id));
    for (std::uint32_t id : kept) portal.Activate(std::to_string(id));
    if (!kept.empty()) {
      ASSERT_TRUE(PumpUntil([&] { return pressed.size() >= kept.size(); })) << c.name;
      EXPECT_EQ(pressed, kept) << c.name;
    }
    // Nothing is bound again for the refused ones: the player chooses anew.
    PumpPending();
    EXPECT_EQ(portal.Calls().binds.size(), 1u) << c.name;
  }
}

// A portal that takes one bind a session turns a later call down: a fresh session binds, and only
// when that fails too are the shortcuts refused.
TEST_F(GlobalShortcutsTest, AFailedBindCallTriesOnceMoreInAFreshSession) {
  struct Case {
    int failing_calls;
    std::vector<std::uint32_t> refused;
  };
  for (const Case& c : {Case{1, {}}, Case{2, {1001, 1002}}}) {
    PrivateBus bus;
    FakeScreenCastPortal portal(bus.Address(), "", 0, FakeScreenCastPortal::Answer::Cancel, true);
    ASSERT_TRUE(portal.Ok());
    portal.FailBindCalls(c.failing_calls);
    pressed.clear();
    refused.clear();
    auto hotkeys = Create();
    ASSERT_TRUE(hotkeys);
    RegisterBoth(*hotkeys);
    if (c.refused.empty()) {
      ASSERT_TRUE(PumpUntil([&] { return portal.Calls().binds.size() == 1; })) << LogText();
      // The presses come from the new session.
      portal.Activate("1002");
      ASSERT_TRUE(PumpUntil([&] { return !pressed.empty(); })) << LogText();
      EXPECT_EQ(pressed, std::vector<std::uint32_t>{1002});
    } else {
      ASSERT_TRUE(PumpUntil([&] { return refused.size() >= c.refused.size(); })) << LogText();
    }
    EXPECT_EQ(refused, c.refused) << c.failing_calls;
    const FakeScreenCastPortal::Seen seen = portal.Calls();
    EXPECT_EQ(std::count(seen.methods.begin(), seen.methods.end(), "CreateSession"), 2) << c.failing_calls;
    EXPECT_EQ(seen.sessions_closed, 1) << c.failing_calls;
  }
}

// The portal leaves the bus: the key grab takes the shortcuts over, a combination another X client
// holds is refused, and the grab's presses reach the same callback.
TEST_F(GlobalShortcutsTest, TheKeyGrabTakesOverWhenThePortalGoesAway) {
  testing_support::XvfbDisplay x(320, 240);
  ASSERT_TRUE(x.Ok());
  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  // "Another program" holds Ctrl+F9.
  XGrabKey(other, XKeysymToKeycode(other, XK_F9), ControlMask, DefaultRootWindow(other), False, GrabModeAsync,
           GrabModeAsync);
  XSync(other, False);

  PrivateBus bus;
  FakeScreenCastPortal portal(bus.Address(), "", 0, FakeScreenCastPortal::Answer::Cancel, true);
  ASSERT_TRUE(portal.Ok());
  auto hotkeys = Create();
  ASSERT_TRUE(hotkeys);
  ASSERT_EQ(hotkeys->Path(), platform::HotkeyPath::PortalGlobalShortcuts);
  ASSERT_TRUE(hotkeys->Register(1001, platform::kModAlt | platform::kModNoRepeat, 'R', "Start or stop recording"));
  ASSERT_TRUE(hotkeys->Register(1002, platform::kModControl | platform::kModNoRepeat, kVkF9, "Save a replay"));
  ASSERT_TRUE(PumpUntil([&] { return portal.Calls().binds.size() == 1; }));

  portal.Vanish();
  ASSERT_TRUE(PumpUntil([&] { return hotkeys->Path() == platform::HotkeyPath::X11Grab; })) << LogText();
  EXPECT_EQ(refused, std::vector<std::uint32_t>{1002});
  EXPECT_NE(LogText().find("Hotkeys: the GlobalShortcuts portal went away: falling back to the X11 key grab"),
            std::string::npos)
      << LogText();

  for (KeySym k : {XK_Alt_L, XK_r}) XTestFakeKeyEvent(other, XKeysymToKeycode(other, k), True, 0);
  for (KeySym k : {XK_r, XK_Alt_L}) XTestFakeKeyEvent(other, XKeysymToKeycode(other, k), False, 0);
  XSync(other, False);
  ASSERT_TRUE(PumpUntil([&] { return !pressed.empty(); }));
  EXPECT_EQ(pressed, std::vector<std::uint32_t>{1001});
  // From here on a registration is the grab's, answered at once.
  EXPECT_TRUE(hotkeys->Register(1002, platform::kModControl | platform::kModShift, kVkF9, "Save a replay"));
  EXPECT_EQ(portal.Calls().binds.size(), 1u);
  hotkeys.reset();
  XCloseDisplay(other);
}

// Without an X display the portal's going leaves no way in: the shortcuts are refused, nothing
// more is accepted, and the dialog hears of no path at all.
TEST_F(GlobalShortcutsTest, WithoutAnX11DisplayAPortalThatGoesLeavesNoShortcuts) {
  env.Unset("DISPLAY");
  PrivateBus bus;
  FakeScreenCastPortal portal(bus.Address(), "", 0, FakeScreenCastPortal::Answer::Cancel, true);
  ASSERT_TRUE(portal.Ok());
  auto hotkeys = Create();
  ASSERT_TRUE(hotkeys);
  RegisterBoth(*hotkeys);
  ASSERT_TRUE(PumpUntil([&] { return portal.Calls().binds.size() == 1; }));
  portal.Vanish();
  ASSERT_TRUE(PumpUntil([&] { return hotkeys->Path() == platform::HotkeyPath::Unavailable; })) << LogText();
  EXPECT_EQ(refused, (std::vector<std::uint32_t>{1001, 1002}));
  EXPECT_NE(LogText().find("Hotkeys: the GlobalShortcuts portal went away and there is no X11 display: no shortcuts"),
            std::string::npos)
      << LogText();
  EXPECT_FALSE(hotkeys->Register(1001, platform::kModAlt, 'R', "Start or stop recording"));
}

}  // namespace
