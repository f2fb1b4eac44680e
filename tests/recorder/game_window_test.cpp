// Recording the game's own window: on a Wayland desktop (weston, headless, with XWayland) with the
// game stand-in as an X client, where the X root window shows nothing, and on a plain X server.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "mp4_reader.h"
#include "platform/process.h"
#include "platform/window_capture.h"
#include "recorder/black_screen.h"
#include "recorder/game_window.h"
#include "recorder/recorder_state.h"
#include "recording_fixture.h"
#include "support/fake_ports.h"
#include "support/xvfb.h"
#include "weston_session.h"

#include <X11/Xlib.h>  // last: its macros clash with GoogleTest's names
#include <X11/Xutil.h>

namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::unique_ptr<platform::ChildProcess> StartGameStandIn() {
  platform::ProcessStart start;
  start.argv = {QUORVEL_GAME_STANDIN};
  start.end_with_launcher = true;
  return platform::ChildProcess::Start(start);
}

std::optional<platform::TopLevelWindow> WaitForGameWindow() {
  for (auto waited = 0ms; waited < 15s; waited += 100ms) {
    if (auto w = FindGameWindow()) return w;
    std::this_thread::sleep_for(100ms);
  }
  return std::nullopt;
}

// A game of one colour: another program's window with the game's title.
std::unique_ptr<platform::ChildProcess> StartPlainGame(const char* colour) {
  platform::ProcessStart start;
  start.argv = {"xlogo", "-geometry", "640x480+10+10", "-bg", colour, "-fg", colour, "-title", "World of Warcraft"};
  start.end_with_launcher = true;
  return platform::ChildProcess::Start(start);
}

// A plain window of another client, filled with one colour, placed where we say above the others.
class Cover {
 public:
  Cover(int x, int y, int width, int height, unsigned long colour) {
    d_ = XOpenDisplay(nullptr);
    if (!d_) return;
    XSetWindowAttributes a{};
    a.background_pixel = colour;
    a.override_redirect = True;
    w_ = XCreateWindow(d_, DefaultRootWindow(d_), x, y, static_cast<unsigned>(width), static_cast<unsigned>(height), 0,
                       CopyFromParent, InputOutput, CopyFromParent, CWBackPixel | CWOverrideRedirect, &a);
    XMapRaised(d_, w_);
    XSync(d_, False);
  }
  ~Cover() {
    if (!d_) return;
    XDestroyWindow(d_, w_);
    XCloseDisplay(d_);
  }
  Cover(const Cover&) = delete;
  Cover& operator=(const Cover&) = delete;

 private:
  Display* d_ = nullptr;
  Window w_ = 0;
};

// Where a window's top-left corner is on the X screen.
std::pair<int, int> ScreenPosition(std::uint64_t window) {
  Display* d = XOpenDisplay(nullptr);
  int x = 0, y = 0;
  Window child = 0;
  XTranslateCoordinates(d, static_cast<Window>(window), DefaultRootWindow(d), 0, 0, &x, &y, &child);
  XCloseDisplay(d);
  return {x, y};
}

class GameWindowRecordingTest : public RecordingFixture, public ::testing::WithParamInterface<bool> {};

// The saved replay shows the stand-in's scene (sky, sun, grass: neither black nor the white of
// a window on top of it) and it moves.
TEST_P(GameWindowRecordingTest, WaylandDesktopRecordsTheGameWindow) {
  const bool covered = GetParam();
  if (!WestonSession::Installed()) GTEST_SKIP() << "weston is not installed";
  WestonSession weston;
  ASSERT_TRUE(weston.Ok()) << weston.Log();
  auto game = StartGameStandIn();
  ASSERT_TRUE(game);
  const std::optional<platform::TopLevelWindow> window = WaitForGameWindow();
  ASSERT_TRUE(window) << "the stand-in's window never showed";
  std::unique_ptr<Cover> cover;
  if (covered) {
    const auto [x, y] = ScreenPosition(window->id);
    cover = std::make_unique<Cover>(x, y, window->width / 2, window->height, 0xFFFFFF);
  }

  // No source chosen: a Wayland session takes the game window.
  ASSERT_TRUE(StartAt30Fps(Root() / "replays")) << LogText();
  desk->loop.PumpUntil([] { return false; }, 6s);
  const std::vector<fs::path> files = SaveAndStop(Root() / "replays");
  EXPECT_FALSE(State().RecordingActive.load());
  ASSERT_EQ(files.size(), 1u) << LogText();
  const Mp4Info info = ReadMp4(files[0]);
  ASSERT_TRUE(info.opened);
  EXPECT_EQ(info.width, window->width & ~1);
  EXPECT_EQ(info.height, window->height & ~1);
  EXPECT_EQ(info.decode_errors, 0);
  ASSERT_GT(info.looks.size(), 30u);
  double furthest = 0;
  for (const Mp4Info::Look& look : info.looks) {
    EXPECT_GT(look.luma, 0.1);
    EXPECT_LT(look.luma, 0.6);
    EXPECT_LT(look.left_luma, 0.6);
    furthest = std::max(furthest, LookDistance(info.looks.front(), look));
  }
  EXPECT_GT(furthest, 0.02) << "the scene does not move in the replay";
  EXPECT_NE(LogText().find("CaptureThread: XComposite+XShm started"), std::string::npos) << LogText();
  EXPECT_FALSE(Noted(kBlackScreenText));
}

INSTANTIATE_TEST_SUITE_P(OpenAndHalfCovered, GameWindowRecordingTest, ::testing::Values(false, true),
                         [](const auto& p) { return p.param ? "HalfCovered" : "Open"; });

class WaylandDesktopTest : public RecordingFixture {};

// XWayland's root window holds no picture: a grab of it is black, one of the game's window is not.
TEST_F(WaylandDesktopTest, BlackDetectorSeesTheXWaylandRootAsBlackAndTheGameWindowNot) {
  if (!WestonSession::Installed()) GTEST_SKIP() << "weston is not installed";
  WestonSession weston(1280, 720);
  ASSERT_TRUE(weston.Ok()) << weston.Log();
  auto game = StartGameStandIn();
  ASSERT_TRUE(game);
  const std::optional<platform::TopLevelWindow> window = WaitForGameWindow();
  ASSERT_TRUE(window);
  std::this_thread::sleep_for(500ms);  // a few frames of the scene

  auto root = platform::CreateChangeDrivenCapture(0, 0, 1280, 720);
  ASSERT_TRUE(root);
  auto own = platform::CreateWindowCapture(window->id);
  ASSERT_TRUE(own);
  for (auto& [capture, black] : {std::pair{root.get(), true}, std::pair{own.get(), false}}) {
    (void)capture->WaitForChange(1000);
    platform::CapturedImage image;
    ASSERT_TRUE(capture->Grab(image)) << capture->PathName();
    EXPECT_EQ(IsBlackPicture(image.pixels, image.stride, image.width, image.height), black) << capture->PathName();
  }
}

// Without the screen-sharing portal a monitor of a Wayland desktop would only record black: the
// start says so instead.
TEST_F(WaylandDesktopTest, MonitorSourceSaysItNeedsThePortal) {
  if (!WestonSession::Installed()) GTEST_SKIP() << "weston is not installed";
  WestonSession weston(1280, 720);
  ASSERT_TRUE(weston.Ok()) << weston.Log();
  RecorderSettings s;
  s.Source = CaptureSource::Monitor;
  s.SaveFolder = (Root() / "replays").string();
  ApplyRecorderSettings(s);
  RecorderInit();
  Command(CMD_TOGGLE_RECORDING);
  // The notice is posted from the capture thread after the flag is down: wait for both.
  constexpr const char* kNotice =
      "Recording a monitor on Wayland needs the screen-sharing portal: choose the game window as source";
  EXPECT_TRUE(desk->loop.PumpUntil([&] { return !State().RecordingActive.load() && Noted(kNotice); }, 10s));
  EXPECT_TRUE(Noted(kNotice));
  EXPECT_NE(LogText().find("without the ScreenCast portal"), std::string::npos) << LogText();
}

// On a plain X server: a recording that starts before the game has a window waits for it; a game
// window that shows only black is reported once; when the game replaces its window, the recording
// takes the new one, and follows it when it changes size. The replay shows each in turn.
TEST_F(RecordingFixture, GameWindowRunWaitsFollowsResizesAndReportsBlackOnce) {
  testing_support::XvfbDisplay x(1280, 720);
  ASSERT_TRUE(x.Ok());
  State().RunningGames = 1;
  std::vector<std::string> page;  // what the page hears (main thread only)
  testing_support::FakePage& fake_page = testing_support::OverridePage();
  fake_page.post_ui_json = [&page](const std::string& json) { page.push_back(json); };
  RecorderSettings s;
  s.Source = CaptureSource::GameWindow;
  s.SaveFolder = (Root() / "replays").string();
  s.PromptSaveOnStop = false;
  ApplyRecorderSettings(s);
  RecorderInit();
  Command(CMD_TOGGLE_RECORDING);
  ASSERT_TRUE(
      desk->loop.PumpUntil([&] { return LogText().find("waiting for the game's window") != std::string::npos; }, 5s))
      << LogText();

  auto first = StartPlainGame("black");
  ASSERT_TRUE(first);
  ASSERT_TRUE(desk->loop.PumpUntil([&] { return desk->taskbar.overlay; }, 10s)) << LogText();
  EXPECT_TRUE(desk->loop.PumpUntil([&] { return Noted(kBlackScreenText); }, 10s)) << LogText();

  first->Terminate();
  auto second = StartPlainGame("#3060A0");
  ASSERT_TRUE(second);
  EXPECT_TRUE(desk->loop.PumpUntil(
      [&] {
        const std::string log = LogText();
        const auto gone = log.find("is gone; looking for the next one");
        return gone != std::string::npos && log.find("CaptureThread: game window", gone) != std::string::npos;
      },
      10s))
      << LogText();
  desk->loop.PumpUntil([] { return false; }, 2s);
  const std::optional<platform::TopLevelWindow> now = FindGameWindow();
  ASSERT_TRUE(now);
  Display* d = XOpenDisplay(nullptr);
  XResizeWindow(d, static_cast<Window>(now->id), 1000, 700);
  XSync(d, False);
  XCloseDisplay(d);
  EXPECT_TRUE(desk->loop.PumpUntil(
      [&] {
        return LogText().find("CaptureThread: the picture is now 1000x700; it is scaled into 640x480") !=
               std::string::npos;
      },
      5s))
      << LogText();
  desk->loop.PumpUntil([] { return false; }, 1s);
  EXPECT_TRUE(State().RecordingActive.load());
  EXPECT_EQ(TimesNoted(kBlackScreenText), 1);
  EXPECT_EQ(std::count(page.begin(), page.end(),
                       R"({"type":"notification","text":")" + std::string(kBlackScreenText) + "\"}"),
            1);
  const std::vector<fs::path> files = SaveAndStop(Root() / "replays");
  State().RunningGames = 0;
  fake_page.post_ui_json = [](const std::string&) {};  // `page` ends with this test

  ASSERT_EQ(files.size(), 1u) << LogText();
  const Mp4Info info = ReadMp4(files[0]);
  ASSERT_TRUE(info.opened);
  EXPECT_EQ(info.width, 640);  // the first window's size, kept for the whole replay
  EXPECT_EQ(info.height, 480);
  EXPECT_EQ(info.decode_errors, 0);
  ASSERT_GT(info.looks.size(), 2u);
  EXPECT_LT(info.looks.front().luma, 0.05);  // the black window
  // The blue one, filling the picture also after it grew: #3060A0 is luma 0.35.
  EXPECT_NEAR(info.looks.back().luma, 0.35, 0.05);
  const Mp4Info::Look& last = info.looks.back();
  EXPECT_NEAR(*std::min_element(last.grid.begin(), last.grid.end()), 0.35, 0.05);
}

}  // namespace
