// A whole recording on a virtual X screen: a moving pattern, 20 s at 30 fps, a saved replay read
// back and decoded.
#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <thread>

#include "app/app_state.h"
#include "app/messages.h"
#include "app/ports.h"
#include "app/shell/window_proc.h"
#include "mp4_reader.h"
#include "platform/monitors.h"
#include "recorder/recorder.h"
#include "recorder/recorder_state.h"
#include "recording_fixture.h"
#include "support/app_fixture.h"
#include "support/xvfb.h"

#include <X11/Xlib.h>  // last: its macros clash with GoogleTest's names
#include <X11/extensions/Xrandr.h>

#include "virtual_monitor.h"

namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::MakeMessage;

// Another X client sliding a bright bar across a dark screen, one step per frame at ~60 Hz.
class MovingPattern {
 public:
  MovingPattern(int width, int height) : thread_([this, width, height] { Run(width, height); }) {}
  ~MovingPattern() {
    stop_ = true;
    thread_.join();
  }

 private:
  void Run(int width, int height) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return;
    const Window root = DefaultRootWindow(d);
    GC gc = XCreateGC(d, root, 0, nullptr);
    XSetSubwindowMode(d, gc, IncludeInferiors);
    for (int step = 0; !stop_; ++step) {
      const int x = (step * 8) % width;
      XSetForeground(d, gc, 0x101820);
      XFillRectangle(d, root, gc, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height));
      XSetForeground(d, gc, 0xF0C040 + (step % 64));
      XFillRectangle(d, root, gc, x, 0, 120, static_cast<unsigned>(height));
      XSync(d, False);
      std::this_thread::sleep_for(16ms);
    }
    XFreeGC(d, gc);
    XCloseDisplay(d);
  }
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class RecordingEndToEndTest : public RecordingFixture {};

TEST_F(RecordingEndToEndTest, TwentySecondsAt30FpsSaveAndDecode) {
  testing_support::XvfbDisplay x(1280, 720);
  ASSERT_TRUE(x.Ok());
  MovingPattern pattern(1280, 720);
  ASSERT_TRUE(StartAt30Fps(Root() / "replays")) << LogText();
  // Twenty seconds of wall time; the page's clock must also pass the 15 s gate.
  desk->loop.PumpUntil([] { return false; }, 20s);
  const std::vector<fs::path> files = SaveAndStop(Root() / "replays");
  EXPECT_FALSE(State().RecordingActive.load());
  desk->loop.PumpUntil([&] { return !desk->taskbar.overlay; }, 5s);
  EXPECT_FALSE(desk->taskbar.overlay);
  EXPECT_TRUE(Noted("Recording Started"));
  EXPECT_TRUE(Noted("Saving replay..."));
  ASSERT_EQ(files.size(), 1u) << LogText();
  const Mp4Info info = ReadMp4(files[0]);
  ASSERT_TRUE(info.opened);
  EXPECT_EQ(info.width, 1280);
  EXPECT_EQ(info.height, 720);
  EXPECT_TRUE(info.first_packet_key);
  EXPECT_EQ(info.first_pts, 0);
  EXPECT_NEAR(info.duration_s, 20.0, 2.0);
  EXPECT_GT(info.packets, 100);
  EXPECT_EQ(info.decoded_frames, info.packets);
  EXPECT_EQ(info.decode_errors, 0);

  const std::string log = LogText();
  EXPECT_NE(log.find("CaptureThread: XShm started hdr=0 encRes=1280x720"), std::string::npos) << log;
  EXPECT_NE(log.find("CaptureThread: encoder libx264 opened"), std::string::npos);
  EXPECT_NE(log.find("CaptureThread: encoder h264_nvenc did not open"), std::string::npos);

  // The notice names the file's own length, to the second.
  const std::string notice = SavedNotice();
  std::smatch seconds;
  ASSERT_TRUE(std::regex_match(notice, seconds, std::regex("Last (\\d+) seconds of gameplay saved to disk"))) << notice;
  EXPECT_NEAR(std::stoi(seconds[1]), info.duration_s, 0.55) << notice;
}

// A screen that never changes sends no pictures; the run encodes the last one again as a key now
// and then, so that a save can start close to any moment. The keys must be real ones, flagged in
// the saved file, about two seconds apart over several picture groups.
TEST_F(RecordingEndToEndTest, StillScreenKeepsRealKeyframesTwoSecondsApart) {
  testing_support::XvfbDisplay x(854, 480);
  ASSERT_TRUE(x.Ok());
  ASSERT_TRUE(StartAt30Fps(Root() / "replays")) << LogText();
  desk->loop.PumpUntil([] { return false; }, 9s);
  const std::vector<fs::path> files = SaveAndStop(Root() / "replays");
  ASSERT_EQ(files.size(), 1u) << LogText();
  const Mp4Info info = ReadMp4(files[0]);
  ASSERT_TRUE(info.opened);
  EXPECT_EQ(info.decode_errors, 0);
  ASSERT_FALSE(info.packet_list.empty());
  EXPECT_TRUE(info.packet_list.front().key);
  std::vector<double> keys;
  for (const Mp4Info::Packet& p : info.packet_list) {
    if (p.key) keys.push_back(p.time_s);
  }
  EXPECT_GE(keys.size(), 4u);
  for (std::size_t i = 1; i < keys.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "key " << i << " at " << keys[i] << " s");
    EXPECT_GE(keys[i] - keys[i - 1], 1.9);
    EXPECT_LE(keys[i] - keys[i - 1], 2.6);
  }
  // Nothing after the last key waits longer for one either.
  EXPECT_LE(info.packet_list.back().time_s - keys.back(), 2.6);
}

TEST_F(RecordingEndToEndTest, SaveLeftPendingAtStopEndsAsNothingToSave) {
  testing_support::XvfbDisplay x(800, 600);
  ASSERT_TRUE(x.Ok());
  RecorderSettings s;
  s.SaveFolder = (Root() / "replays").string();
  s.PromptSaveOnStop = false;
  ApplyRecorderSettings(s);
  RecorderInit();
  // A request the previous run never took: the next run takes it on its first pass, while its
  // buffer is still empty.
  Runtime().SaveRequested = true;
  Command(CMD_TOGGLE_RECORDING);
  ASSERT_TRUE(State().RecordingActive.load());
  EXPECT_TRUE(desk->loop.PumpUntil([&] { return Noted("Nothing to save yet."); }, 10s)) << LogText();
  Command(CMD_TOGGLE_RECORDING);
  EXPECT_FALSE(State().RecordingActive.load());
  EXPECT_FALSE(Runtime().SaveRequested.load());
  EXPECT_FALSE(fs::exists(Root() / "replays") && !fs::is_empty(Root() / "replays"));
}

TEST_F(RecordingEndToEndTest, ScreenTooSmallForTheCaptureEndsTheRecording) {
  testing_support::XvfbDisplay x(1280, 720);
  ASSERT_TRUE(x.Ok());
  RecorderSettings s;
  s.SaveFolder = (Root() / "replays").string();
  ApplyRecorderSettings(s);
  RecorderInit();
  Command(CMD_TOGGLE_RECORDING);
  ASSERT_TRUE(desk->loop.PumpUntil([&] { return desk->taskbar.overlay; }, 15s)) << LogText();
  // The resolution drops below the recorded monitor's size: the capture cannot be rebuilt and
  // the run ends by itself, as a normal stop.
  Display* d = XOpenDisplay(nullptr);
  ASSERT_TRUE(d);
  const Window root = DefaultRootWindow(d);
  XRRScreenResources* res = XRRGetScreenResources(d, root);
  for (int i = 0; i < res->ncrtc; ++i) {
    XRRSetCrtcConfig(d, res, res->crtcs[i], CurrentTime, 0, 0, None, RR_Rotate_0, nullptr, 0);
  }
  XRRFreeScreenResources(res);
  XRRSetScreenSize(d, root, 640, 480, 160, 120);
  XSync(d, False);
  XCloseDisplay(d);
  // When the main window hears of the end, the run is already over: what it publishes then must
  // not still say "recording".
  bool active_when_told = true;
  ASSERT_NE(FindRoute(WM_APP_RECORDER_STATE), nullptr);
  const MessageHandler recorder_state = *FindRoute(WM_APP_RECORDER_STATE);
  RouteMessage(WM_APP_RECORDER_STATE, [&active_when_told, recorder_state](platform::Message& m) {
    if (m.wparam == 0) active_when_told = State().RecordingActive.load();
    return recorder_state(m);
  });
  EXPECT_TRUE(desk->loop.PumpUntil([&] { return !desk->taskbar.overlay && Noted("Recording Stopped"); }, 10s))
      << LogText();
  EXPECT_FALSE(active_when_told);
  EXPECT_FALSE(State().RecordingActive.load());
}

TEST_F(RecordingEndToEndTest, RecordingFollowsItsMonitorAndEndsSayingWhyWhenItCannot) {
  testing_support::XvfbDisplay x(1280, 960);
  ASSERT_TRUE(x.Ok());
  Display* d = XOpenDisplay(nullptr);
  ASSERT_TRUE(d);
  PlaceMonitor(d, "SIDE", 0, 0, 640, 480);
  const std::optional<std::vector<platform::Monitor>> monitors = platform::ListMonitors();
  ASSERT_TRUE(monitors);
  int side = -1;
  for (std::size_t i = 0; i < monitors->size(); ++i) {
    if ((*monitors)[i].name == "SIDE") side = static_cast<int>(i);
  }
  ASSERT_GE(side, 0);
  RecorderSettings s;
  s.SaveFolder = (Root() / "replays").string();
  s.MonitorIndex = side;
  s.PromptSaveOnStop = false;
  ApplyRecorderSettings(s);
  RecorderInit();
  Command(CMD_TOGGLE_RECORDING);
  ASSERT_TRUE(desk->loop.PumpUntil([&] { return desk->taskbar.overlay; }, 15s)) << LogText();

  // The monitor moves: the recording goes on where it now is.
  PlaceMonitor(d, "SIDE", 640, 480, 640, 480);
  const std::string moved = "CaptureThread: monitor 'SIDE' moved from 0,0 to 640,480; the capture follows it";
  EXPECT_TRUE(desk->loop.PumpUntil([&] { return LogText().find(moved) != std::string::npos; }, 10s)) << LogText();
  desk->loop.PumpUntil([] { return false; }, 500ms);
  EXPECT_TRUE(State().RecordingActive.load());

  // It changes size: a replay keeps one picture size, so the recording ends and the log says why.
  PlaceMonitor(d, "SIDE", 640, 480, 600, 400);
  XCloseDisplay(d);
  EXPECT_TRUE(desk->loop.PumpUntil([&] { return !State().RecordingActive.load() && Noted("Recording Stopped"); }, 10s))
      << LogText();
  EXPECT_NE(LogText().find("CaptureThread: monitor 'SIDE' is now 600x400 instead of 640x480; recording ends"),
            std::string::npos)
      << LogText();
}

}  // namespace
