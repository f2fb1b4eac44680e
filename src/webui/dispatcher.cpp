/*
 * Decodes each page action message, a JSON object with an "action" field, and runs the matching
 * handler from a fixed table. Most handlers post a message to the platform loop for the main
 * window to act on. Others answer a pending modal through shared app state, drive the window, or
 * open a web address or folder in the shell. Each handler reads its parameters from the full
 * message text, or forwards the whole text with its message.
 */
#include "webui/dispatcher.h"

#include <array>
#include <string>

#include "app/app_state.h"
#include "app/client_layout.h"
#include "app/config.h"
#include "app/endpoints.h"
#include "app/messages.h"
#include "app/ports.h"
#include "app/update_trial.h"
#include "base/log.h"
#include "base/startup_clock.h"
#include "base/text.h"
#include "json/json_reader.h"
#include "platform/platform.h"
#include "platform/shell_open.h"
#include "webui/settings_modals.h"
#include "webui/state_publisher.h"
#include "webui/web_host.h"

namespace {

using Handler = void (*)(std::string_view text);

// Queues id with wparam on the platform loop; wparam defaults to 0 for messages that carry
// nothing.
void Post(std::uint32_t id, std::uint64_t wparam = 0) {
  platform::Current().Loop().Post(platform::MakeMessage(id, wparam));
}
// Commands travel as WM_COMMAND with the command number in wparam.
void PostCommand(std::uint32_t command) { Post(WM_COMMAND, command); }

// The whole action text travels with the message; its handler reads the parameters it needs.
void PostPayload(std::uint32_t id, std::string_view text) {
  platform::Current().Loop().Post(platform::MakeMessage(id, 0, std::string(text)));
}

// The decoded "path" only; an empty or missing path posts nothing.
void PostPath(std::uint32_t id, std::string_view text) {
  // The path is decoded by JsonGetString, unlike the raw reads used for action names and URLs.
  std::string path = JsonGetString(text, "path");
  if (!path.empty()) platform::Current().Loop().Post(platform::MakeMessage(id, 0, std::move(path)));
}

// The result is stored before the flag that marks the modal answered. From the table:
// installModeChoice gives 2 for choice "existing" and 1 otherwise, versionPickerChoice gives 2 for
// version 112 and 1 otherwise, and the close and back actions give 0.
void AnswerModal(int result) {
  State().ModalResult = result;
  State().ModalAnswered = true;
}

// The path is appended to the configured base address: "/ptr" opens its ptr page, and "" opens the
// base itself.
void OpenWebsite(const char* path) { platform::OpenInShell(Endpoints().WebsiteBaseUrl + path); }

// Handles the page's ready report: the UI is marked ready and the start confirmed before the first
// full state is sent, and the feed fetch starts only after that.
void OnReady(std::string_view text) {
  LogStartupStage("page ready");
  // The page's own account of its start, on its clock (from its navigation): what of its time was
  // the document, what fetching and running its modules, what setting up.
  if (const int ready_ms = JsonGetInt(text, "readyMs", -1); ready_ms >= 0) {
    // Missing timing fields print as -1; the whole line is skipped when readyMs is absent or
    // negative.
    LogLine("Page start: document parsed after %d ms, modules run by %d ms, ready after %d ms",
            JsonGetInt(text, "parsedMs", -1), JsonGetInt(text, "modulesMs", -1), ready_ms);
  }
  State().UiReady = true;
  ConfirmHealthyStart();
  webui::PostStateToWebView(true);
  LogStartupStage("first state sent");
  ports::Page().StartFeedFetch();
  // The developer tools window opens only in dev mode, test mode or a dev build.
  if (State().DevMode || State().TestMode || webui::IsDevBuild()) webui::OpenDevToolsWindow();
}

void OnOpenUrl(std::string_view text) {
  // Escapes stay as written: an address the page escaped oddly is simply not a web address.
  const std::string url = JsonGetRawString(text, "url");
  // Anything that is not an absolute http or https address, an empty one included, is dropped
  // without a word.
  if (IsWebUrl(url)) platform::OpenInShell(url);
}

void OnOpenAddonsFolder(std::string_view) {
  const LauncherConfig config = ConfigSnapshot();
  // With no client path configured nothing is opened; the config is copied once, so the check and
  // the path use the same values.
  if (!config.ClientPath.empty()) platform::OpenInShell(ClientLayout::For(config).AddOns().string());
}

// Handler is a plain function pointer, which the table's capture-free lambdas convert to.
struct Action {
  std::string_view name;
  Handler handler;
};

// Names are compared byte for byte; the page sends exactly these.
const std::array kActions = {
    Action{"ready", OnReady},
    Action{"installModeChoice", [](std::string_view t) { AnswerModal(JsonGetRawString(t, "choice") == "existing" ? 2 : 1); }},
    Action{"installModeClose", [](std::string_view) { AnswerModal(0); }},
    Action{"versionPickerChoice", [](std::string_view t) { AnswerModal(JsonGetInt(t, "version", 0) == 112 ? 2 : 1); }},
    Action{"versionPickerBack", [](std::string_view) { AnswerModal(0); }},
    Action{"ptrRequestAccess", [](std::string_view) { OpenWebsite("/ptr"); }},
    Action{"ptrDismiss", [](std::string_view) {}},
    Action{"startGame", [](std::string_view) { PostCommand(CMD_PLAY); }},
    Action{"browse", [](std::string_view) { PostCommand(CMD_BROWSE); }},
    Action{"selectRecentPath", [](std::string_view t) { PostPath(WM_APP_SELECT_RECENT_PATH, t); }},
    Action{"deleteRecentPath", [](std::string_view t) { PostPath(WM_APP_DELETE_RECENT_PATH, t); }},
    Action{"setRecentPathTitle", [](std::string_view t) { PostPayload(WM_APP_SET_RECENT_PATH_TITLE, t); }},
    Action{"openFolder", [](std::string_view) { PostCommand(CMD_OPEN_FOLDER); }},
    // Both post the toggle: "startRecording" while recording stops it.
    Action{"startRecording", [](std::string_view) { PostCommand(CMD_TOGGLE_RECORDING); }},
    Action{"stopRecording", [](std::string_view) { PostCommand(CMD_TOGGLE_RECORDING); }},
    Action{"saveReplay", [](std::string_view) { PostCommand(CMD_SAVE_REPLAY); }},
    Action{"openRecordSettings", [](std::string_view) { Post(WM_APP_OPEN_RECORD_SETTINGS); }},
    Action{"recordSettingsBrowse", [](std::string_view) { Post(WM_APP_RECORD_SETTINGS_BROWSE); }},
    Action{"recordSettingsStartStop", [](std::string_view t) { PostPayload(WM_APP_RECORD_SETTINGS_START_STOP, t); }},
    Action{"recordSettingsSaveNow", [](std::string_view) { PostCommand(CMD_SAVE_REPLAY); }},
    Action{"recordSettingsClose", [](std::string_view t) { PostPayload(WM_APP_RECORD_SETTINGS_CLOSE, t); }},
    Action{"recIndicatorApply", [](std::string_view t) { PostPayload(WM_APP_REC_INDICATOR_APPLY, t); }},
    Action{"recIndicatorReset", [](std::string_view) { Post(WM_APP_REC_INDICATOR_RESET); }},
    Action{"uploadReplays", [](std::string_view) { PostCommand(CMD_UPLOAD_REPLAYS); }},
    Action{"openSettings",
           [](std::string_view) {
             // Runs at once instead of posting a message: the modal is shown before
             // PostGeneralSettingsState runs.
             webui::ShowUiModal("generalSettings");
             PostGeneralSettingsState();
           }},
    Action{"generalSettingsClose", [](std::string_view t) { PostPayload(WM_APP_GENERAL_SETTINGS_CLOSE, t); }},
    Action{"generalSettingsExeBrowse", [](std::string_view) { Post(WM_APP_GENERAL_SETTINGS_EXE_BROWSE); }},
    Action{"generalSettingsResetConfirm", [](std::string_view) { Post(WM_APP_GENERAL_SETTINGS_RESET_CONFIRM); }},
    Action{"generalSettingsResetUi", [](std::string_view t) { PostPayload(WM_APP_GENERAL_SETTINGS_RESET_UI, t); }},
    Action{"generalSettingsCheckRunner", [](std::string_view t) { CheckRunnerForPage(JsonGetString(t, "runner")); }},
    Action{"setRealm",
           [](std::string_view t) { Post(WM_APP_SET_REALM, static_cast<std::uint64_t>(JsonGetInt(t, "index", 0))); }},
    Action{"setGameLocale", [](std::string_view t) { PostPayload(WM_APP_SET_GAME_LOCALE, t); }},
    // The window manager moves the window from the page's last pointer press.
    Action{"startDrag", [](std::string_view) { platform::Current().Window().BeginMoveDrag(); }},
    Action{"minimize", [](std::string_view) { platform::Current().Window().Minimize(); }},
    Action{"close", [](std::string_view) { Post(WM_CLOSE); }},
    Action{"openLogs", [](std::string_view) { platform::OpenInShell(LogPath().string()); }},
    Action{"openGetHelp", [](std::string_view) { OpenWebsite("/support/appeal"); }},
    Action{"openGetAddons", [](std::string_view) { OpenWebsite("/addons/classic"); }},
    Action{"openAddonsFolder", OnOpenAddonsFolder},
    Action{"checkForUpdates",
           [](std::string_view) {
             // While the worker is busy the request is ignored, not queued.
             if (!State().WorkerBusy) ports::Update().StartUpdatePass();
           }},
    Action{"repairGameFiles", [](std::string_view) { PostCommand(CMD_REPAIR_GAME_FILES); }},
    Action{"pauseDownload", [](std::string_view) { PostCommand(CMD_PAUSE_DOWNLOAD); }},
    Action{"resumeDownload", [](std::string_view) { PostCommand(CMD_RESUME_DOWNLOAD); }},
    Action{"openWebsite", [](std::string_view) { OpenWebsite(""); }},
    Action{"openUrl", OnOpenUrl},
};

}  // namespace

bool IsWebUrl(std::string_view url) {
  for (std::string_view scheme : {std::string_view("http://"), std::string_view("https://")}) {
    if (url.size() > scheme.size() && EqualsNoCase(url.substr(0, scheme.size()), scheme)) return true;
  }
  return false;
}

void DispatchUiAction(std::string_view text) {
  // Read raw, so an action name written with JSON escapes matches no entry; an empty name runs
  // nothing.
  const std::string action = JsonGetRawString(text, "action");
  if (action.empty()) return;
  // Linear scan in table order; the first equal name wins, and an unknown name falls through with
  // no effect.
  for (const Action& a : kActions) {
    if (a.name == action) {
      a.handler(text);
      return;
    }
  }
}
