// The recorder's part of the main window: its port (start-up, window, shutdown), the record and save
// commands, the hotkeys, the stop question and the game-exit auto-stop.
#include <memory>

#include "app/app_state.h"
#include "app/config.h"
#include "app/message_box.h"
#include "app/messages.h"
#include "app/ports.h"
#include "base/log.h"
#include "base/thread.h"
#include "platform/platform.h"
#include "recorder/osd.h"
#include "recorder/recorder.h"
#include "recorder/recorder_state.h"

namespace {

// Notices posted to the page as JSON; OnReplaySaveDone picks between the saved and not-saved pair
// by the message's wparam.
constexpr const char* kReplaySavedJson = R"({"type":"notification","text":"Replay saved"})";
constexpr const char* kReplayNotSavedJson = R"({"type":"notification","text":"Replay not saved"})";
constexpr const char* kBlackScreenJson =
    R"({"type":"notification","text":"The recorder sees only a black screen: choose the game window as source"})";
constexpr const char* kTooEarlyJson =
    R"({"type":"notification","text":"Recording just started, try again in a few seconds."})";

// Read from the config snapshot on every call, so a changed setting applies to the next save
// request.
bool NotificationsOn() { return ConfigSnapshot().ShowRecordingNotifications; }

int Ask(const char* caption, const char* text, platform::Buttons buttons, platform::Icon icon) {
  return ShowBox(caption, text, buttons, icon);
}

}  // namespace

// Returns false when the recording keeps running: on Cancel, or on Yes while it is too early to
// save. No stops without saving. A Yes whose request is neither TooEarly nor Accepted still stops,
// without setting SaveAtStop.
bool AskSaveAndStop() {
  const int answer = Ask("Save Replay",
                         "Save the replay before stopping?\n\n(You can disable this prompt in the Video Recorder "
                         "Settings)",
                         platform::Buttons::YesNoCancel, platform::Icon::Question);
  if (answer == platform::IdCancel) return false;
  if (answer == platform::IdYes) {
    // The page hears "Replay saved" once the file is written, not when the save is only asked for.
    const SaveRequestResult r = RequestReplaySave(NotificationsOn());
    if (r == SaveRequestResult::TooEarly) {
      (void)Ask("Cannot Save Yet", "Recording just started, wait a few seconds, then try again.", platform::Buttons::Ok,
                platform::Icon::Warning);
      return false;
    }
    // The run takes a request still pending once its loop has ended, with its buffer whole, so
    // stopping at once loses nothing.
    if (r == SaveRequestResult::Accepted) State().SaveAtStop.store(true);
  }
  StopRecording();
  return true;
}

// Nothing is fetched when the save folder cannot be ensured or when the start succeeds; only a
// refused start launches the fetch, on a detached thread so the caller does not wait for it.
void StartRecordingOrFetchFfmpeg() {
  // A refused start means the libraries are missing: fetch them for the next attempt.
  if (!EnsureReplaySaveFolder() || StartRecording()) return;
  (void)StartDetachedThread("CheckAndBootstrapFFmpegDlls", [] { ports::Update().CheckAndBootstrapFFmpegDlls(); });
}

namespace {

// from_hotkey only decides whether the main window is restored and raised first. A hotkey can fire
// while that window is minimized or behind others, where the question would not be seen.
void ToggleRecording(bool from_hotkey) {
  if (State().RecordingActive.load()) {
    if (!LiveSettings().PromptSaveOnStop) {
      StopRecording();
      return;
    }
    if (from_hotkey) {
      platform::MainWindow& w = platform::Current().Window();
      if (w.IsMinimized()) w.Restore();
      w.Raise(0);
    }
    (void)AskSaveAndStop();
    return;
  }
  StartRecordingOrFetchFfmpeg();
}

std::int64_t OnToggleCommand(platform::Message&) {
  ToggleRecording(false);
  return 0;
}

// Only TooEarly is answered here, and only with notifications on; the saved or not-saved notice
// comes later through OnReplaySaveDone.
std::int64_t OnSaveCommand(platform::Message&) {
  const bool tell_page = NotificationsOn();
  const SaveRequestResult r = RequestReplaySave(tell_page);
  if (tell_page && r == SaveRequestResult::TooEarly) PostUiJson(kTooEarlyJson);
  return 0;
}

// wparam 1 means the save wrote its file; any other value is reported as not saved.
std::int64_t OnReplaySaveDone(platform::Message& m) {
  PostUiJson(m.wparam == 1 ? kReplaySavedJson : kReplayNotSavedJson);
  return 0;
}

// The save hotkey uses RequestReplaySave's default argument and ignores the result, so a too-early
// press posts nothing to the page.
std::int64_t OnHotkey(platform::Message& m) {
  if (m.wparam == HOTKEY_ID_START_STOP) ToggleRecording(true);
  if (m.wparam == HOTKEY_ID_SAVE) (void)RequestReplaySave();
  return 0;
}

// wparam 1 sets the taskbar's recording overlay and 0 clears it; either way the page gets the new
// state.
std::int64_t OnRecorderState(platform::Message& m) {
  platform::Current().Taskbar().SetRecordingOverlay(m.wparam == 1);
  // A run that ended by itself leaves the indicator red otherwise.
  if (m.wparam == 0) RefreshRecIndicator();
  PostStateToWebView(false);
  return 0;
}

std::int64_t OnIndicatorMoved(platform::Message&) {
  (void)SaveRecorderSettings(LiveSettings(), ConfigPath());
  return 0;
}

// Acts only when no game is still running, a recording is active and stopping on game exit is
// enabled. If the question is cancelled or a save is asked too early, the recording stays on and
// the page is not updated.
std::int64_t OnGameExited(platform::Message&) {
  if (State().RunningGames.load() > 0 || !State().RecordingActive.load() || !LiveSettings().StopOnWowExit) return 0;
  LogLineShort("[Rec] WoW closed \u2014 auto-stopping recording");
  if (LiveSettings().PromptSaveOnStop) {
    if (!AskSaveAndStop()) return 0;
  } else {
    StopRecording();
  }
  PostStateToWebView(false);
  return 0;
}

class Recorder : public RecorderPort {
 public:
  // On a first run the indicator is turned on and written to the config before the settings are
  // applied.
  void LoadAtStartup(bool first_run) override {
    RecorderSettings s = LoadRecorderSettings(ConfigPath());
    if (first_run) {
      s.ShowRecIndicator = true;
      (void)SaveRecorderSettings(s, ConfigPath());
    }
    SetRecordingNotifications(ConfigSnapshot().ShowRecordingNotifications);
    ApplyRecorderSettings(s);
  }
  // Initializes the recorder, then applies the settings freshly loaded from the config and
  // restarts with them, then registers the hotkeys.
  void AttachToWindow() override {
    RecorderInit();
    ApplyRecorderSettingsAndRestart(LoadRecorderSettings(ConfigPath()));
    (void)RegisterRecorderHotkeys();
  }
  void Shutdown() override { RecorderShutdown(); }
};

}  // namespace

// Sets the recorder port first, then routes each command and app message the recorder handles to
// its handler.
void InstallRecorder() {
  ports::Set(std::make_unique<Recorder>());

  RouteCommand(CMD_TOGGLE_RECORDING, OnToggleCommand);
  RouteCommand(CMD_SAVE_REPLAY, OnSaveCommand);
  RouteMessage(WM_HOTKEY, OnHotkey);
  RouteMessage(WM_APP_RECORDER_STATE, OnRecorderState);
  RouteMessage(WM_APP_INDICATOR_MOVED, OnIndicatorMoved);
  RouteMessage(WM_APP_GAME_EXITED, OnGameExited);
  RouteMessage(WM_APP_REPLAY_SAVE_DONE, OnReplaySaveDone);
  RouteMessage(WM_APP_REC_BLACK_SCREEN, [](platform::Message&) -> std::int64_t {
    PostUiJson(kBlackScreenJson);
    return 0;
  });
  RouteMessage(WM_APP_OSD_NOTIFY, HandleOsdNotify);
  RouteMessage(WM_APP_REC_REFRESH_INDICATOR, [](platform::Message&) -> std::int64_t {
    RefreshRecIndicator();
    return 0;
  });
}
