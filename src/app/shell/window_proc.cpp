/*
 * Handles every message of the main window on the main thread and keeps the shared AppState from
 * State() in step with it. MainWindowProc switches on the message id and hands each case to a
 * small handler, which changes the state and then calls Publish to push it to the web view. At
 * creation a detached thread runs the update checks and posts WM_STARTUP_CHECK_DONE; that handler
 * either starts the install worker or posts a browse command. A close asks for confirmation and
 * then sends WM_DESTROY, which tears everything down and quits the loop. Any message or command
 * without a case here goes to the route that FindRoute or FindCommandRoute returns.
 */
#include "app/shell/window_proc.h"

#include <chrono>
#include <filesystem>

#include "app/app_state.h"
#include "app/config.h"
#include "app/messages.h"
#include "app/ports.h"
#include "app/shell/recent_list.h"
#include "app/status.h"
#include "base/log.h"
#include "base/text.h"
#include "base/thread.h"
#include "json/json_reader.h"
#include "platform/paths.h"
#include "platform/platform.h"
#include "platform/shell_open.h"

namespace fs = std::filesystem;

namespace {

platform::Backend& Desk() { return platform::Current(); }

void Publish(bool force = false) { PostStateToWebView(force); }

// Returns the raw answer of the box; callers compare it with platform::IdYes, so any answer other
// than Yes counts as a refusal.
int Ask(const char* caption, const char* text) {
  platform::MessageBoxSpec box;
  box.caption = caption;
  box.text = text;
  box.buttons = platform::Buttons::YesNo;
  box.icon = platform::Icon::Warning;
  box.default_button = 1;  // No
  return Desk().Dialogs().ShowMessageBox(box);
}

// Runs on the check thread, so the result reaches the main thread as a posted message, not as a
// direct call.
void PostStartupCheckDone() { platform::Current().Loop().Post(platform::MakeMessage(WM_STARTUP_CHECK_DONE)); }

// The thread runs the launcher update check, then the FFmpeg bootstrap, then posts the done
// message, in that order.
void StartStartupCheckThread() {
  const bool started = StartDetachedThread("StartupCheck", [] {
    ports::Update().RunLauncherUpdateCheck();
    ports::Update().CheckAndBootstrapFFmpegDlls();
    PostStartupCheckDone();
  });
  // Without the checks the installation still gets its pass.
  if (!started) PostStartupCheckDone();
}

void OnCreate() {
  platform::EventLoop& loop = Desk().Loop();
  // 86400000 ms is 24 hours between update passes; the feed timer below fires every 300000 ms,
  // which is 5 minutes.
  loop.SetTimer(TIMER_UPDATE_PASS, std::chrono::milliseconds(86400000));
  loop.SetTimer(TIMER_FEED, std::chrono::milliseconds(300000));
  State().SetStatusText(StatusText(StatusLine::SelectFolder));
  ports::Page().InitWebView();
  StartStartupCheckThread();
}

// The recorder question and the game question are exclusive (else if), so at most one of them is
// asked before the upload question; any refusal returns and the window stays open.
void OnClose() {
  AppState& s = State();
  if (s.RecordingActive) {
    if (Ask("Recorder Running", "The screen recorder is still running.\n\nQuit anyway?") != platform::IdYes) return;
  } else if (s.RunningGames >= 1 || ports::Launch().HermesRunning()) {
    if (Ask("Game Running", "The game is still running.\n\nQuit the launcher anyway?") != platform::IdYes) return;
  }
  // Quitting ends the upload thread with the process; the user should choose that knowingly.
  if (s.UploadRunning &&
      Ask("Upload Running", "A replay is still being uploaded to Google Drive.\n\nQuit and cancel the upload?") !=
          platform::IdYes) {
    return;
  }
  // Dispatches WM_DESTROY directly instead of posting it, so the teardown finishes before OnClose
  // returns.
  platform::Message destroy = platform::MakeMessage(WM_DESTROY);
  MainWindowProc(destroy);
}

void OnDestroy() {
  // Teardown ends with loop.Quit(0), which ends the message loop; every other release step runs
  // before that.
  ports::Page().ReleaseWebView();
  ports::Recorder().Shutdown();
  platform::EventLoop& loop = Desk().Loop();
  for (std::uint32_t id : {TIMER_UPDATE_PASS, TIMER_FEED, TIMER_LAUNCH_GRACE}) loop.KillTimer(id);
  ports::Launch().TerminateHermes();
  Desk().Taskbar().SetRecordingOverlay(false);
  Desk().Window().Destroy();
  loop.Quit(0);
}

void OnTimer(std::uint64_t id) {
  AppState& s = State();
  switch (id) {
    case TIMER_UPDATE_PASS:
      // A pass that comes due while WorkerBusy is set is skipped, not queued; the next try is a
      // full interval later.
      if (!s.WorkerBusy) ports::Update().StartUpdatePass();
      break;
    case TIMER_FEED:
      ports::Page().StartFeedFetch();
      break;
    case TIMER_LAUNCH_GRACE:
      // The grace timer is one-shot: it is killed on its first firing. Launching is cleared only
      // if a game launch was reported by then.
      Desk().Loop().KillTimer(TIMER_LAUNCH_GRACE);
      if (s.GameLaunchSeen && s.Launching) {
        s.Launching = false;
        Publish();
      }
      break;
    default:
      break;
  }
}

// Progress is stored and published every time, but the taskbar bar is driven only while a worker
// holds WorkerBusy.
void OnProgress(int percent) {
  AppState& s = State();
  s.Progress = percent;
  if (s.WorkerBusy) {
    s.TaskbarProgressActive = true;
    Desk().Taskbar().SetProgress(platform::Taskbar::State::Normal, percent);
  }
  Publish();
}

void OnStartupCheckDone() {
  // A copy of the configuration, so the fields below are read without keeping a guard open.
  const LauncherConfig c = ConfigSnapshot();
  AppState& s = State();
  LogLine("WM_STARTUP_CHECK_DONE: clientPath='%s' clientType=%d g_wvReady=%d", c.ClientPath.c_str(), c.ClientType,
          s.WebViewCreated ? 1 : 0);
  s.StartupCheckPending = false;
  if (!c.ClientPath.empty()) {
    LogLine("WM_STARTUP_CHECK_DONE: has path, starting Worker");
    ports::Install().ApplyRealm(c.RealmIndex);
    bool idle = false;
    // WorkerBusy is atomic. The exchange claims it only if it is still false, so only one caller
    // starts the install worker; on failure `idle` holds the current value.
    if (!s.WorkerBusy.compare_exchange_strong(idle, true)) {
      s.InstallPassWanted = true;  // the work holding the flag hands over when it ends
      Publish();
      return;
    }
    Publish();
    ports::Install().StartInstallWorker();
  } else {
    LogLine("WM_STARTUP_CHECK_DONE: no path, showing browse dialog");
    s.SetStatusText(StatusText(StatusLine::SelectFolder));
    Publish();
    // The browse command is posted, so it runs through OnCommand after this handler has returned.
    Desk().Loop().Post(platform::MakeMessage(WM_COMMAND, CMD_BROWSE));
  }
}

// `text` holds the latest version, a newline, then the installed one. For example "2.1\n2.0" gives
// latest "2.1" and installed "2.0". Without a newline, installed stays empty and the "Install
// now?" wording is used. Component indexes 0 to 2 pick a name, any other gives "Component". The
// box's answer is returned to the sender.
std::int64_t OnAskUpdate(std::uint64_t component, const std::string* text) {
  if (!text) return 0;
  const std::size_t lf = text->find('\n');
  const std::string latest = text->substr(0, lf);
  const std::string installed = lf == std::string::npos ? std::string() : text->substr(lf + 1);
  static const char* const kNames[] = {"HermesProxy", "QUORVEL Addon", "QUORVEL Launcher"};
  const char* name = component < 3 ? kNames[component] : "Component";
  platform::MessageBoxSpec box;
  box.caption = "Update Available";
  box.text = installed.empty() ? Format("%s %s is available.\r\nInstall now?", name, latest.c_str())
                               : Format("%s %s is available (installed: %s).\r\nUpdate now?", name, latest.c_str(),
                                        installed.c_str());
  // Cuts the text to 319 UTF-16 units without splitting a character.
  box.text = TruncateUtf16(box.text, 319);
  box.buttons = platform::Buttons::YesNo;
  box.icon = platform::Icon::Question;
  return Desk().Dialogs().ShowMessageBox(box);
}

void OnSetRealm(int realm) {
  // Realm 1 also shows the page's "ptr" modal before the realm is applied.
  if (realm == 1) ShowUiModal("ptr");
  ports::Install().ApplyRealm(realm);
  Publish();
}

void OnGameLaunched() {
  AppState& s = State();
  s.GameLaunchSeen = true;
  // If the launch was reported 3000 ms or more after LaunchTick, Launching ends now. For example,
  // with a launch at tick 10000 and the report at 11500, 1500 < 3000, so the grace timer ends it
  // instead, since GameLaunchSeen is now set.
  if (Desk().Loop().TickCount() - s.LaunchTick >= 3000) {
    Desk().Loop().KillTimer(TIMER_LAUNCH_GRACE);
    s.Launching = false;
    Publish();
  }
}

// The locale is stored only for ClientType 1 with a client path and a non-empty locale. The
// guard's scope closes before SetConfigLocale and SaveConfig run, and Publish(true) forces the
// update.
void OnSetGameLocale(const std::string& json) {
  const std::string locale = JsonGetString(json, "locale");
  {
    ConfigGuard cfg;
    if (cfg->ClientType != 1 || cfg->ClientPath.empty() || locale.empty()) return;
    cfg->GameLocale = locale;
  }
  ports::Install().SetConfigLocale(locale);
  SaveConfig();
  Publish(true);
}

void OpenClientFolder() {
  const fs::path client = ConfigSnapshot().ClientPath;
  // No installation, no folder: an empty path would open the working directory instead.
  if (client.empty()) return;
  std::error_code ec;
  // Opens the _classic_era_ subfolder when it is a folder; `ec` keeps is_directory from throwing,
  // and an error reads as false, so the client folder opens instead.
  const fs::path classic = client / "_classic_era_";
  platform::OpenInShell((fs::is_directory(classic, ec) ? classic : client).string());
}

// The settings modals' messages: the page keeps such a modal open until the launcher answers.
bool IsSettingsModalMessage(std::uint32_t id) {
  // The range check needs the catalogue ids from WM_APP_OPEN_RECORD_SETTINGS to
  // WM_APP_GENERAL_SETTINGS_RESET_UI to be contiguous; the two indicator ids lie outside that
  // range.
  return (id >= WM_APP_OPEN_RECORD_SETTINGS && id <= WM_APP_GENERAL_SETTINGS_RESET_UI) ||
         id == WM_APP_REC_INDICATOR_APPLY || id == WM_APP_REC_INDICATOR_RESET;
}

// Returns the handler's result, or 0 when there is no handler. Commands are kept out of the modal
// check because a command id is not a message id.
std::int64_t RouteElsewhere(platform::Message& m, const MessageHandler* handler, const char* what, std::uint64_t id) {
  if (handler) return (*handler)(m);
  LogLine("MainWindow: %s %llu has no handler in this build; ignored", what, static_cast<unsigned long long>(id));
  // A modal nobody answers would stay on the page for good: close it.
  if (m.id != WM_COMMAND && IsSettingsModalMessage(m.id)) PostUiJson(R"({"type":"hideModal"})");
  return 0;
}

std::int64_t OnCommand(platform::Message& m) {
  // The command id is the low 16 bits of wparam; for example, 0x1234ABCD gives 0xABCD.
  const std::uint32_t id = static_cast<std::uint32_t>(m.wparam & 0xFFFF);
  if (id == CMD_OPEN_FOLDER) {
    OpenClientFolder();
    return 0;
  }
  if (id == CMD_UPLOAD_REPLAYS) {
    ports::Upload().OpenUploadWindow();
    return 0;
  }
  return RouteElsewhere(m, FindCommandRoute(id), "command", id);
}

}  // namespace

std::int64_t MainWindowProc(platform::Message& m) {
  AppState& s = State();
  switch (m.id) {
    case WM_CREATE:
      OnCreate();
      return 0;
    case WM_CLOSE:
      OnClose();
      return 0;
    case WM_DESTROY:
      OnDestroy();
      return 0;
    case WM_TIMER:
      OnTimer(m.wparam);
      return 0;
    case WM_COMMAND:
      return OnCommand(m);
    case WM_APP_STATUS:
      // Indexes outside StatusTable are ignored, so the current text stays.
      if (m.wparam < StatusTable.size()) {
        s.SetStatusText(StatusTable[m.wparam]);
        Publish();
      }
      return 0;
    case WM_APP_PROGRESS:
      OnProgress(static_cast<int>(m.wparam));
      return 0;
    case WM_APP_STATUS_TEXT: {
      // A message without a string payload clears the status line.
      const std::string* text = m.Get<std::string>();
      s.SetStatusText(text ? *text : std::string());
      Publish();
      return 0;
    }
    case WM_APP_PLAY_READY:
      s.PlayReady = m.wparam != 0;
      Publish();
      return 0;
    case WM_APP_ASK_UPDATE:
      return OnAskUpdate(m.wparam, m.Get<std::string>());
    case WM_STARTUP_CHECK_DONE:
      OnStartupCheckDone();
      return 0;
    case WM_APP_WEB_MESSAGE:
      // Web messages that arrive before the web view has been created are dropped.
      if (const std::string* json = m.Get<std::string>(); json && s.WebViewCreated)
        ports::Page().DeliverWebMessage(*json);
      return 0;
    case WM_APP_SET_REALM:
      OnSetRealm(static_cast<int>(m.wparam));
      return 0;
    case WM_APP_GAME_LAUNCHED:
      OnGameLaunched();
      return 0;
    case WM_APP_DELETE_RECENT_PATH:
      if (const std::string* path = m.Get<std::string>()) DeleteRecentPath(*path);
      return 0;
    case WM_APP_SET_RECENT_PATH_TITLE:
      if (const std::string* json = m.Get<std::string>()) SetRecentPathTitle(*json);
      return 0;
    case WM_APP_SET_GAME_LOCALE:
      if (const std::string* json = m.Get<std::string>()) OnSetGameLocale(*json);
      return 0;
    case WM_APP_BRING_TO_FRONT:
      // A minimized window is restored first; wparam is passed through to Raise.
      if (Desk().Window().IsMinimized()) Desk().Window().Restore();
      Desk().Window().Raise(static_cast<std::uint32_t>(m.wparam));
      return 0;
    default:
      return RouteElsewhere(m, FindRoute(m.id), "message", m.id);
  }
}
