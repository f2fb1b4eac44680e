// The recorder's main-window part through the real window procedure on the headless backend.
#include <gtest/gtest.h>

#include "app/app_state.h"
#include "app/config.h"
#include "app/ini_file.h"
#include "app/messages.h"
#include "app/ports.h"
#include "app/shell/window_proc.h"
#include "fake_desktop.h"
#include "mp4_reader.h"
#include "recorder/capture_thread.h"
#include "recorder/osd.h"
#include "recorder/recorder.h"
#include "recorder/recorder_state.h"
#include "recorder/replay_save.h"
#include "support/app_fixture.h"
#include "support/fake_ports.h"
#include "support/xvfb.h"
#include "upload/upload.h"

namespace {
namespace fs = std::filesystem;
using platform::MakeMessage;

class RecorderWiringTest : public testing_support::AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    desk->loop.SetWindowProc(MainWindowProc);
    StoreLiveSettings(RecorderSettings{});
    SetRecordingNotifications(true);
    SetTipDismissed(false);
    SetSharedMonitorList(BuildMonitorList({{{0, 0, 1920, 1080}, true, "main"}}));
    std::tie(overlays, hotkeys) = UseFakeDesktop();
    InstallRecorder();
    testing_support::OverridePage().post_ui_json = [this](const std::string& json) { page.push_back(json); };
    testing_support::OverridePage().post_state_to_web_view = [this](bool) { ++publishes; };
    RecorderInit();
  }
  void TearDown() override {
    State().RecordingActive = false;
    RecorderShutdown();
    SetRecorderDesktop({});
    AppFixture::TearDown();
  }
  void Send(platform::Message m) {
    MainWindowProc(m);
    desk->loop.Drain();
  }
  void Command(std::uint32_t id) { Send(MakeMessage(WM_COMMAND, id)); }
  // A recording as far as the window can tell, without a capture thread behind it.
  void PretendRecording() {
    State().RecordingActive = true;
    Runtime().RecordingStartTick = desk->loop.TickCount();
    Runtime().SaveRequested = false;
    Runtime().PageAwaitsSave = false;
  }
  std::vector<std::string> Captions() const {
    std::vector<std::string> out;
    for (const auto& box : desk->dialogs.Shown()) out.push_back(box.caption);
    return out;
  }

  std::shared_ptr<OverlayLog> overlays;
  std::shared_ptr<HotkeyLog> hotkeys;
  std::vector<std::string> page;
  int publishes = 0;
};

// All windows share one loop and one table of routes: the upload window's messages must not
// take over the recorder's.
TEST_F(RecorderWiringTest, RecorderMessagesStillArriveWithTheUploadWindowInstalled) {
  InstallUpload();
  PostOsdNotification("still mine", OSD_AMBER);
  desk->loop.Drain();
  ASSERT_EQ(overlays->Texts(), std::vector<std::string>{"still mine"});
  EXPECT_EQ(overlays->notes[0].kind, OSD_AMBER);
  // A failed start's indicator refresh reaches the recorder too: locked and not recording hides it.
  overlays->indicator_visible = true;
  Send(MakeMessage(WM_APP_REC_REFRESH_INDICATOR, 0));
  EXPECT_FALSE(overlays->indicator_visible);
}

TEST_F(RecorderWiringTest, SaveRequestResultsAndTheFifteenSecondGate) {
  EXPECT_EQ(RequestReplaySave(), SaveRequestResult::NotRunning);
  PretendRecording();
  desk->loop.AdvanceTime(std::chrono::milliseconds(14900));
  EXPECT_EQ(RequestReplaySave(), SaveRequestResult::TooEarly);
  EXPECT_FALSE(Runtime().SaveRequested.load());
  desk->loop.AdvanceTime(std::chrono::milliseconds(100));
  EXPECT_EQ(RequestReplaySave(), SaveRequestResult::Accepted);
  EXPECT_TRUE(Runtime().SaveRequested.load());
  desk->loop.Drain();
  ASSERT_EQ(overlays->notes.size(), 3u);
  EXPECT_EQ(overlays->Texts(),
            (std::vector<std::string>{"Replay buffer is not running.",
                                      "Recording just started, try again in a few seconds.", "Saving replay..."}));
  EXPECT_EQ(overlays->notes[0].kind, OSD_RED);
  EXPECT_EQ(overlays->notes[1].kind, OSD_AMBER);
  EXPECT_EQ(overlays->notes[2].kind, OSD_GREEN);
  // Before any recording the notification is 225 wide, 20 px in from the monitor's top right.
  EXPECT_EQ(overlays->notes[0].x, 1920 - 20 - 225);
  EXPECT_EQ(overlays->notes[0].y, 20);
}

TEST_F(RecorderWiringTest, SaveCommandTellsThePage) {
  struct Case {
    const char* name;
    bool recording;
    int advance_ms;
    bool notifications;
    std::vector<std::string> json;
    bool page_waits;  // for the save's outcome
  };
  const Case cases[] = {
      {"accepted: the page hears once the file is written", true, 20000, true, {}, true},
      {"too early",
       true,
       1000,
       true,
       {R"({"type":"notification","text":"Recording just started, try again in a few seconds."})"},
       false},
      {"not running", false, 0, true, {}, false},
      {"notifications off", true, 20000, false, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    page.clear();
    LockConfig()->ShowRecordingNotifications = c.notifications;
    State().RecordingActive = false;
    if (c.recording) PretendRecording();
    desk->loop.AdvanceTime(std::chrono::milliseconds(c.advance_ms));
    Command(CMD_SAVE_REPLAY);
    EXPECT_EQ(page, c.json);
    EXPECT_EQ(Runtime().PageAwaitsSave.load(), c.page_waits);
  }
  // The save thread's outcome, as the page hears it.
  page.clear();
  Send(MakeMessage(WM_APP_REPLAY_SAVE_DONE, 1));
  Send(MakeMessage(WM_APP_REPLAY_SAVE_DONE, 0));
  EXPECT_EQ(page, (std::vector<std::string>{R"({"type":"notification","text":"Replay saved"})",
                                            R"({"type":"notification","text":"Replay not saved"})"}));
  // The save hotkey asks for the same save but tells the page nothing.
  page.clear();
  LockConfig()->ShowRecordingNotifications = true;
  PretendRecording();
  desk->loop.AdvanceTime(std::chrono::milliseconds(20000));
  Send(MakeMessage(WM_HOTKEY, HOTKEY_ID_SAVE));
  EXPECT_TRUE(Runtime().SaveRequested.load());
  EXPECT_FALSE(Runtime().PageAwaitsSave.load());
  EXPECT_TRUE(page.empty());
}

TEST_F(RecorderWiringTest, StopQuestionAnswers) {
  struct Case {
    const char* name;
    int answer;
    int advance_ms;
    bool still_recording;
    std::vector<std::string> captions;
    bool save_at_stop;
  };
  const Case cases[] = {
      {"cancel keeps recording", platform::IdCancel, 20000, true, {"Save Replay"}, false},
      {"yes too early keeps recording", platform::IdYes, 3000, true, {"Save Replay", "Cannot Save Yet"}, false},
      {"no stops", platform::IdNo, 20000, false, {"Save Replay"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    desk = &platform::headless::InstallHeadless();
    desk->loop.SetWindowProc(MainWindowProc);
    State().SaveAtStop = false;
    PretendRecording();
    desk->loop.AdvanceTime(std::chrono::milliseconds(c.advance_ms));
    desk->dialogs.QueueAnswer(c.answer);
    Command(CMD_TOGGLE_RECORDING);
    EXPECT_EQ(Captions(), c.captions);
    EXPECT_EQ(State().RecordingActive.load(), c.still_recording);
    EXPECT_EQ(State().SaveAtStop.load(), c.save_at_stop);
  }
  const auto shown = desk->dialogs.Shown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].text,
            "Save the replay before stopping?\n\n(You can disable this prompt in the Video Recorder Settings)");
  EXPECT_EQ(shown[0].buttons, platform::Buttons::YesNoCancel);
  EXPECT_EQ(shown[0].icon, platform::Icon::Question);

  // Yes with a real recording behind it: the stop comes at once, and the save it asked for is
  // still written, from the whole buffer, and decodes.
  {
    testing_support::XvfbDisplay x(854, 480);
    ASSERT_TRUE(x.Ok());
    desk = &platform::headless::InstallHeadless();
    desk->loop.SetWindowProc(MainWindowProc);
    const fs::path folder = Root() / "replays";
    EditLiveSettings([&](RecorderSettings& s) { s.SaveFolder = folder.string(); });
    State().SaveAtStop = false;
    Runtime().SaveRequested = false;
    Command(CMD_TOGGLE_RECORDING);
    ASSERT_TRUE(desk->loop.PumpUntil([&] { return desk->taskbar.overlay; }, std::chrono::seconds(15))) << LogText();
    desk->loop.PumpUntil([] { return false; }, std::chrono::seconds(3));
    desk->loop.AdvanceTime(std::chrono::seconds(20));
    desk->dialogs.QueueAnswer(platform::IdYes);
    Command(CMD_TOGGLE_RECORDING);
    EXPECT_FALSE(State().RecordingActive.load());
    EXPECT_FALSE(Runtime().SaveRequested.load());  // taken by the run it was meant for
    const auto saved = [&] {
      std::error_code ec;
      for (const auto& e : fs::directory_iterator(folder, ec)) {
        if (e.path().extension() == ".mp4") return e.path();
      }
      return fs::path();
    };
    ASSERT_TRUE(
        desk->loop.PumpUntil([&] { return ReplaySavesRunning() == 0 && !saved().empty(); }, std::chrono::seconds(20)))
        << LogText();
    const Mp4Info info = ReadMp4(saved());
    ASSERT_TRUE(info.opened);
    EXPECT_TRUE(info.first_packet_key);
    EXPECT_GT(info.packets, 0);
    EXPECT_EQ(info.decoded_frames, info.packets);
    EXPECT_EQ(info.decode_errors, 0);
    EXPECT_FALSE(State().SaveAtStop.load());  // the run's end took it: no "Recording Stopped" over the save's notice
  }

  // Without the prompt the command stops at once; the hotkey first brings a minimised window back.
  EditLiveSettings([](RecorderSettings& s) { s.PromptSaveOnStop = false; });
  desk = &platform::headless::InstallHeadless();
  desk->loop.SetWindowProc(MainWindowProc);
  PretendRecording();
  Command(CMD_TOGGLE_RECORDING);
  EXPECT_FALSE(State().RecordingActive.load());
  EXPECT_TRUE(desk->dialogs.Shown().empty());
  EditLiveSettings([](RecorderSettings& s) { s.PromptSaveOnStop = true; });
  desk->window.minimized = true;
  PretendRecording();
  desk->dialogs.QueueAnswer(platform::IdCancel);
  Send(MakeMessage(WM_HOTKEY, HOTKEY_ID_START_STOP));
  EXPECT_FALSE(desk->window.minimized);
  EXPECT_EQ(desk->window.raise_count, 1);
  EXPECT_TRUE(State().RecordingActive.load());
}

TEST_F(RecorderWiringTest, GameExitAutoStop) {
  struct Case {
    const char* name;
    int games_left;
    bool stop_on_exit;
    bool prompt;
    bool stopped;
  };
  const Case cases[] = {
      {"last game ended", 0, true, false, true},
      {"another game still runs", 1, true, false, false},
      {"setting off", 0, false, false, false},
      {"asks first and keeps recording on cancel", 0, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EditLiveSettings([&](RecorderSettings& s) {
      s.StopOnWowExit = c.stop_on_exit;
      s.PromptSaveOnStop = c.prompt;
    });
    State().RunningGames = c.games_left;
    PretendRecording();
    desk->dialogs.QueueAnswer(platform::IdCancel);
    Send(MakeMessage(WM_APP_GAME_EXITED));
    EXPECT_EQ(State().RecordingActive.load(), !c.stopped);
  }
  EXPECT_NE(LogText().find("[Rec] WoW closed \u2014 auto-stopping recording"), std::string::npos);
}

TEST_F(RecorderWiringTest, DefaultSaveFolderBelowTheClient) {
  // No client folder: a warning, and recording does not start.
  Command(CMD_TOGGLE_RECORDING);
  ASSERT_EQ(desk->dialogs.Shown().size(), 1u);
  const auto box = desk->dialogs.Shown()[0];
  EXPECT_EQ(box.caption, "Recording Save Folder");
  EXPECT_EQ(box.text,
            "No save folder is configured for recordings.\r\nPlease click the Settings button (\u2699) to set one.");
  EXPECT_EQ(box.icon, platform::Icon::Warning);
  EXPECT_FALSE(State().RecordingActive.load());

  struct Case {
    const char* name;
    int client_type;
    bool classic_folder;
    const char* expected;  // below the client folder
  };
  const Case cases[] = {
      {"vanilla without _classic_era_", 2, false, "Videos"},
      {"vanilla with _classic_era_", 2, true, "_classic_era_/Videos"},
      {"classic era", 1, true, "_classic_era_/Videos"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path client = Root() / c.name;
    fs::create_directories(c.classic_folder ? client / "_classic_era_" : client);
    {
      auto config = LockConfig();
      config->ClientPath = client.string();
      config->ClientType = c.client_type;
    }
    StoreLiveSettings(RecorderSettings{});
    ASSERT_TRUE(EnsureReplaySaveFolder());
    EXPECT_EQ(LiveSettings().SaveFolder, (client / c.expected).string());
    EXPECT_TRUE(fs::is_directory(client / c.expected));
    EXPECT_EQ(IniFile::Load(ConfigPath()).Get("ReplayBuffer", "SaveFolder").value_or(""),
              (client / c.expected).string());
  }
  // A set folder is taken as it is, without looking.
  StoreLiveSettings(RecorderSettings{});
  EditLiveSettings([](RecorderSettings& s) { s.SaveFolder = "/nowhere/at/all"; });
  EXPECT_TRUE(EnsureReplaySaveFolder());
  EXPECT_EQ(LiveSettings().SaveFolder, "/nowhere/at/all");
}

TEST_F(RecorderWiringTest, HotkeyConflictsClearTheTakenOnes) {
  hotkeys->taken.push_back({2, 0x78});  // Ctrl+F9 belongs to someone else
  RecorderSettings s;
  s.StartStopVK = 0x78;
  s.StartStopMods = 2;
  s.SaveVK = 0x79;
  s.SaveMods = 2;
  ApplyRecorderSettings(s);
  EXPECT_EQ(RegisterRecorderHotkeys(), 1u);
  EXPECT_EQ(LiveSettings().StartStopVK, 0u);
  EXPECT_EQ(LiveSettings().StartStopMods, 0u);
  EXPECT_EQ(LiveSettings().SaveVK, 0x79u);
  ASSERT_EQ(hotkeys->registered.count(HOTKEY_ID_SAVE), 1u);
  EXPECT_EQ(hotkeys->registered[HOTKEY_ID_SAVE], (std::pair<std::uint32_t, std::uint32_t>{2 | 0x4000, 0x79}));
  EXPECT_EQ(hotkeys->registered.count(HOTKEY_ID_START_STOP), 0u);

  // A key of 0 is never registered, whatever its modifiers; both taken gives 3.
  s = RecorderSettings{};
  s.StartStopMods = 7;
  s.SaveVK = 0x78;
  s.SaveMods = 2;
  ApplyRecorderSettings(s);
  EXPECT_EQ(RegisterRecorderHotkeys(), 2u);
  EXPECT_TRUE(hotkeys->registered.empty());
  RecorderShutdown();
  EXPECT_EQ(RegisterRecorderHotkeys(), 0u);  // no window any more
}

TEST_F(RecorderWiringTest, IndicatorFollowsSettingsAndDrag) {
  RecorderSettings s;
  s.ShowRecIndicator = true;
  ApplyRecorderSettings(s);  // locked and not recording: hidden
  EXPECT_FALSE(overlays->indicator_visible);
  s.RecIndicatorLocked = false;
  s.RecIndicatorTop = 40;
  s.RecIndicatorRight = 100;
  ApplyRecorderSettings(s);  // unlocked: grey, draggable, with the tip beside it
  EXPECT_TRUE(overlays->indicator_visible);
  EXPECT_FALSE(overlays->indicator_red);
  EXPECT_FALSE(overlays->click_through);
  EXPECT_EQ(overlays->indicator_x, 1920 - 100 - 75);
  EXPECT_EQ(overlays->indicator_y, 40);
  EXPECT_TRUE(overlays->tip_visible);
  EXPECT_EQ(overlays->tip_x, 1920 - 100 - 75 - 132);
  EXPECT_EQ(overlays->tip_y, 40 + 2);

  // Dragged past the right edge and far down: clamped, saved by the main window.
  overlays->callbacks.drag_started();
  EXPECT_FALSE(overlays->tip_visible);
  overlays->callbacks.drag_ended(1900, 5000, 1975, 5030);
  desk->loop.Drain();
  EXPECT_EQ(LiveSettings().RecIndicatorRight, 0);
  EXPECT_EQ(LiveSettings().RecIndicatorTop, 4000);
  EXPECT_EQ(IniFile::Load(ConfigPath()).Get("ReplayBuffer", "RecIndicatorTop").value_or(""), "4000");
  ApplyRecorderSettings(LiveSettings());
  EXPECT_FALSE(overlays->tip_visible);  // dismissed until unlocked again or reset
  SetTipDismissed(false);
  RefreshRecIndicator();
  EXPECT_TRUE(overlays->tip_visible);

  // Locked while recording: red and click-through, no tip.
  s.RecIndicatorLocked = true;
  PretendRecording();
  ApplyRecorderSettings(s);
  EXPECT_TRUE(overlays->indicator_visible);
  EXPECT_TRUE(overlays->indicator_red);
  EXPECT_TRUE(overlays->click_through);
  EXPECT_FALSE(overlays->tip_visible);
  // The run ending by itself turns the indicator off and clears the taskbar overlay.
  State().RecordingActive = false;
  Send(MakeMessage(WM_APP_RECORDER_STATE, 0));
  EXPECT_FALSE(overlays->indicator_visible);
  EXPECT_FALSE(desk->taskbar.overlay);
  EXPECT_GE(publishes, 1);
  Send(MakeMessage(WM_APP_RECORDER_STATE, 1));
  EXPECT_TRUE(desk->taskbar.overlay);
}

TEST_F(RecorderWiringTest, RunFailingBeforeItStartsTakesTheIndicatorDown) {
  RecorderSettings s;
  s.ShowRecIndicator = true;
  ApplyRecorderSettings(s);
  PretendRecording();
  RefreshRecIndicator();  // what StartRecording does right after starting the thread
  ASSERT_TRUE(overlays->indicator_red);
  // No display to capture: the run ends in its set-up, without a recorder-state message.
  const char* prev = getenv("DISPLAY");
  const std::string saved = prev ? prev : "";
  setenv("DISPLAY", ":65000", 1);
  CaptureThread(0, 0);
  if (prev) {
    setenv("DISPLAY", saved.c_str(), 1);
  } else {
    unsetenv("DISPLAY");
  }
  desk->loop.Drain();
  EXPECT_FALSE(State().RecordingActive.load());
  EXPECT_EQ(overlays->Texts(), std::vector<std::string>{"Failed to create DXGI factory."});
  EXPECT_FALSE(overlays->indicator_visible);
  EXPECT_FALSE(desk->taskbar.overlay);
}

TEST_F(RecorderWiringTest, StartupPortOperations) {
  // First run: the indicator is switched on and the section written at once.
  ports::Recorder().LoadAtStartup(true);
  EXPECT_TRUE(LiveSettings().ShowRecIndicator);
  EXPECT_EQ(IniFile::Load(ConfigPath()).Get("ReplayBuffer", "ShowRecIndicator").value_or(""), "1");
  // Later runs read what is stored.
  RecorderSettings stored;
  stored.Fps = 30;
  stored.StartStopVK = 'R';
  stored.StartStopMods = 1;
  ASSERT_TRUE(SaveRecorderSettings(stored, ConfigPath()));
  ports::Recorder().LoadAtStartup(false);
  EXPECT_EQ(LiveSettings().Fps, 30);
  EXPECT_FALSE(LiveSettings().ShowRecIndicator);
  ports::Recorder().AttachToWindow();
  ASSERT_EQ(hotkeys->registered.count(HOTKEY_ID_START_STOP), 1u);
  EXPECT_EQ(hotkeys->registered[HOTKEY_ID_START_STOP].second, static_cast<std::uint32_t>('R'));
  ports::Recorder().Shutdown();
  EXPECT_TRUE(hotkeys->registered.empty());
}

}  // namespace
