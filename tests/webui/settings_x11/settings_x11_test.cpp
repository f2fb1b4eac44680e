// On a private X display: shortcuts chosen in the recorder dialog are grabbed from the X server
// at once (one another client holds is reported taken), and a reset while a replay is being
// written finishes the replay whole before the new launcher takes the instance lock over; so does
// the launcher update's restart.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include "app/app_state.h"
#include "app/shell/startup.h"
#include "app/update_trial.h"
#include "platform/paths.h"
#include "platform/single_instance.h"
#include "recorder/mp4_reader.h"
#include "recorder/recorder.h"
#include "recorder/replay_save.h"
#include "settings_fixture.h"
#include "support/xvfb.h"
#include "update/launcher_update.h"
#include "update/program_file.h"
#include "webui/settings_modals.h"

#include <glib.h>

#include <X11/Xlib.h>  // last: its macros clash with GoogleTest's names
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::ReadFile;
using testing_support::WriteFile;

class SettingsOnXvfbTest : public SettingsFixture {
 protected:
  void TearDown() override {
    // The new launcher lives in its own session: it is ended by the pid its wrapper wrote.
    const std::string pid = ReadFile(Root() / "launcher.pid");
    if (const int n = std::atoi(pid.c_str()); n > 0) {
      ::kill(n, SIGTERM);
      std::this_thread::sleep_for(300ms);
      ::kill(n, SIGKILL);
    }
    SettingsFixture::TearDown();
  }
  // Records and asks for a replay; returns once its save is running (or already done).
  void RecordAndStartSavingAReplay(const fs::path& replays) {
    RecorderSettings s;
    s.Fps = 30;
    s.SaveFolder = replays.string();
    s.PromptSaveOnStop = false;
    ApplyRecorderSettings(s);
    PageSends(R"({"action":"startRecording"})");
    ASSERT_TRUE(State().RecordingActive.load());
    ASSERT_TRUE(desk->loop.PumpUntil([&] { return desk->taskbar.overlay; }, 15s)) << LogText();
    desk->loop.PumpUntil([] { return false; }, 3s);
    desk->loop.AdvanceTime(16s);  // past the first 15 s in which nothing can be saved
    PageSends(R"({"action":"saveReplay"})");
    // The capture thread hands the request to a save thread on its next pass.
    ASSERT_TRUE(
        WaitFor([&] { return ReplaySavesRunning() > 0 || (fs::exists(replays) && !fs::is_empty(replays)); }, 10s));
  }
  // The folder holds exactly one replay, and every packet of it decodes.
  static void ExpectOneWholeReplay(const fs::path& replays) {
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(replays)) files.push_back(e.path());
    ASSERT_EQ(files.size(), 1u);
    const Mp4Info info = ReadMp4(files[0]);
    ASSERT_TRUE(info.opened);
    EXPECT_GT(info.packets, 0);
    EXPECT_EQ(info.decoded_frames, info.packets);
    EXPECT_EQ(info.decode_errors, 0);
    EXPECT_GT(info.duration_s, 1.0);
  }
  bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(50ms);
    }
    return true;
  }
};

TEST_F(SettingsOnXvfbTest, ReplayInProgressIsWrittenWholeAndTheNewInstanceTakesTheLock) {
  testing_support::XvfbDisplay x(1280, 720);
  ASSERT_TRUE(x.Ok());
  // This test is the running launcher: it holds the instance lock until its loop would end.
  platform::SingleInstance::Acquired held =
      platform::SingleInstance::Acquire(kMutexName, platform::DataFolder(), std::chrono::milliseconds(0));
  ASSERT_TRUE(held.instance) << held.problem;

  const fs::path wrapper = Root() / "launcher";
  WriteFile(wrapper,
            "#!/bin/sh\necho $$ > '" + (Root() / "launcher.pid").string() + "'\nexec '" LAUNCHER_BINARY "' \"$@\"\n");
  ::chmod(wrapper.c_str(), 0755);
  SetRelaunchProgram(wrapper);

  const fs::path replays = Root() / "replays";
  ASSERT_NO_FATAL_FAILURE(RecordAndStartSavingAReplay(replays));

  PageSends(R"({"action":"generalSettingsResetUi","showRecordingNotifications":true})");
  EXPECT_FALSE(State().RecordingActive.load());
  EXPECT_EQ(ReplaySavesRunning(), 0);
  ASSERT_NO_FATAL_FAILURE(ExpectOneWholeReplay(replays));
  EXPECT_TRUE(desk->loop.QuitRequested());

  // The loop is over: the lock goes with this instance, and the new one, already waiting for it,
  // starts instead of asking this one to come forward.
  held.instance.reset();
  const fs::path log = DataFolder() / "launcher.log";
  EXPECT_TRUE(WaitFor([&] { return ReadFile(log).find("=== Launcher started") != std::string::npos; }, 20s))
      << ReadFile(log);
  const platform::SingleInstance::Acquired again =
      platform::SingleInstance::Acquire(kMutexName, platform::DataFolder(), std::chrono::milliseconds(0));
  EXPECT_FALSE(again.instance);
  EXPECT_TRUE(again.busy);
}

// An accepted launcher update ends the launcher the normal way: the replay being written is
// finished whole before the new program is started.
TEST_F(SettingsOnXvfbTest, ReplayInProgressIsWrittenWholeBeforeAnUpdateRestarts) {
  testing_support::XvfbDisplay x(1280, 720);
  ASSERT_TRUE(x.Ok());
  const fs::path program = Root() / "app" / "quorvel-launcher";
  WriteFile(program, "#!/bin/sh\n");
  SetLauncherProgramPathForTest(program);
  const fs::path started = Root() / "new-started";
  const fs::path staged = Root() / "staged";
  WriteFile(staged,
            "#!/bin/sh\necho started > '" + started.string() + "'\nrm -f '" + UpdateTrialMarker().string() + "'\n");

  const fs::path replays = Root() / "replays";
  ASSERT_NO_FATAL_FAILURE(RecordAndStartSavingAReplay(replays));

  desk->dialogs.QueueAnswer(platform::IdYes);  // the recorder question a close asks too
  ApplyLauncherUpdate(staged);
  ASSERT_TRUE(desk->loop.PumpUntil([&] { return desk->loop.QuitRequested(); }, 30s));
  EXPECT_EQ(desk->dialogs.Shown().back().caption, "Recorder Running");
  EXPECT_FALSE(State().RecordingActive.load());
  EXPECT_EQ(ReplaySavesRunning(), 0);
  EXPECT_FALSE(fs::exists(started));  // nothing new runs before the shutdown is through
  ASSERT_NO_FATAL_FAILURE(ExpectOneWholeReplay(replays));

  EXPECT_TRUE(FinishLauncherUpdate(10s));
  EXPECT_EQ(ReadFile(started), "started\n");
  SetLauncherProgramPathForTest({});
}

TEST_F(SettingsOnXvfbTest, ShortcutsFromTheDialogAreGrabbedAtOnceAndATakenOneIsReported) {
  testing_support::XvfbDisplay x(800, 600);
  ASSERT_TRUE(x.Ok());
  // The real X hotkeys in place of the fixture's fakes.
  RecorderShutdown();
  RecorderDesktop desktop;
  desktop.make_overlays = [log =
                               overlays](platform::OverlayCallbacks cb) -> std::unique_ptr<platform::RecorderOverlays> {
    log->callbacks = std::move(cb);
    return std::make_unique<FakeOverlays>(log);
  };
  SetRecorderDesktop(std::move(desktop));
  RecorderInit();

  // Another program holds Ctrl+F8.
  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  XGrabKey(other, XKeysymToKeycode(other, XK_F8), ControlMask, DefaultRootWindow(other), False, GrabModeAsync,
           GrabModeAsync);
  XSync(other, False);

  // Start/stop Ctrl+F8 (taken), save Alt+Shift+S (free), as the page sends them.
  PageSends(
      R"({"action":"recordSettingsClose","saveFolder":"/r","startStopVK":119,"startStopMods":2,"saveVK":83,"saveMods":5})");
  EXPECT_EQ(Answers(), std::vector<std::string>{R"({"type":"recordSettingsConflict","field":"startStop"})"});
  EXPECT_EQ(LiveSettings().StartStopVK, 0u);
  EXPECT_EQ(LiveSettings().SaveVK, 83u);

  // The save shortcut works at once: pressed on the keyboard, it reaches the save request.
  for (KeySym k : {XK_Alt_L, XK_Shift_L, XK_s}) XTestFakeKeyEvent(other, XKeysymToKeycode(other, k), True, 0);
  for (KeySym k : {XK_s, XK_Shift_L, XK_Alt_L}) XTestFakeKeyEvent(other, XKeysymToKeycode(other, k), False, 0);
  XSync(other, False);
  const bool noticed = desk->loop.PumpUntil(
      [&] {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        const auto texts = overlays->Texts();
        return std::find(texts.begin(), texts.end(), "Replay buffer is not running.") != texts.end();
      },
      5s);
  EXPECT_TRUE(noticed);
  XCloseDisplay(other);
  RecorderShutdown();  // its X connection goes before the display does
}

}  // namespace
