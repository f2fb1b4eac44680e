/*
 * Builds the page's state message from one config snapshot, flags read once from the shared
 * AppState and the status text, and posts it only when its text differs from the last one posted.
 * The remembered text and status live in one function-local Memory that ResetPublisherForTest
 * replaces. The other messages (UI JSON, HermesProxy lines, modals) go straight to
 * PostWebMessageAsJson and are never remembered or compared.
 */
#include "webui/state_publisher.h"

#include "app/app_state.h"
#include "app/config.h"
#include "app/messages.h"
#include "app/version.h"
#include "base/log.h"
#include "game/game_locale.h"
#include "json/json_text.h"
#include "net/transfer_control.h"
#include "platform/platform.h"
#include "webui/state_sources.h"
#include "webui/web_host.h"

namespace {

// Main thread only, like the publisher itself.
struct Memory {
  // The whole text last posted, so a change in any value counts as a change.
  std::string last_state;
  // The status last logged, so the log line is written on a status change, not on every post.
  std::string last_status;
};
Memory& TheMemory() {
  static Memory memory;
  return memory;
}

using Json = nlohmann::ordered_json;

const char* Bool(bool b) { return b ? "true" : "false"; }

// Recent installs in config order, each as an object with path, title and type.
Json RecentPaths(const LauncherConfig& config) {
  Json list = Json::array();
  for (const RecentInstall& entry : config.Recent) {
    list.push_back({{"path", entry.Path}, {"title", entry.Title}, {"type", entry.Type}});
  }
  return list;
}

struct Flags {
  bool busy, launching, play_enabled, installed, recording;
};

Flags ReadFlags(const LauncherConfig& config) {
  AppState& s = State();
  Flags f{};
  // Any of the three background jobs makes the launcher busy, and busy alone disables Play.
  f.busy = s.WorkerBusy || s.FfmpegBootstrapBusy || s.StartupCheckPending;
  f.launching = s.Launching;
  f.installed = s.InstallValid;
  f.recording = s.RecordingActive;
  // A finished download whose check failed must not be playable, even with the files present.
  f.play_enabled = !config.ClientPath.empty() && !f.busy && !f.launching && !(s.PlayReady && !f.installed);
  return f;
}

std::string BuildState(const LauncherConfig& config, const Flags& f, const std::string& status) {
  // Only client type 1 with a client folder shows the flag; otherwise locale stays "enUS" and the
  // language list stays empty.
  const bool show_lang_flag = config.ClientType == 1 && !config.ClientPath.empty();
  std::string locale = "enUS";
  std::vector<std::string> languages;
  if (show_lang_flag) {
    // Fallback order: the client's own config locale, then the saved GameLocale, then "enUS".
    locale = ReadConfigLocale(config.ClientPath);
    if (locale.empty()) locale = config.GameLocale;
    if (locale.empty()) locale = "enUS";
    languages = ReadTextLocales(config.ClientPath);
  }
  const bool is_dev = State().DevMode || webui::IsDevBuild();
  // A separate install path wins; without one the client folder is shown.
  const std::string& install_path = config.InstallPath.empty() ? config.ClientPath : config.InstallPath;

  // In the template's order, which the page's tests and the change check below read as written.
  Json j;
  j["type"] = "state";
  j["status"] = status;
  j["progress"] = State().Progress.load();
  j["installPath"] = install_path;
  j["recentPaths"] = RecentPaths(config);
  j["isInstalled"] = f.installed;
  j["isRecording"] = f.recording;
  // A replay can be saved only while a recording runs, so both keys carry the same flag.
  j["canSaveReplay"] = f.recording;
  j["playEnabled"] = f.play_enabled;
  j["workerBusy"] = f.busy;
  j["isLaunching"] = f.launching;
  j["realmIndex"] = config.RealmIndex;
  j["isDev"] = is_dev;
  j["clientType"] = config.ClientType;
  j["showConsole"] = State().HermesActive;
  j["showRecordingNotifications"] = config.ShowRecordingNotifications;
  j["showLangFlag"] = show_lang_flag;
  j["gameLocale"] = locale;
  j["langAvailable"] = languages;
  j["launchExe"] = LaunchExeName(config);
  j["versions"] = {{"launcher", std::string(kLauncherVersion)},
                   {"hermes", HermesVersionText(config)},
                   {"addon", AddonVersionText(config)},
                   {"client", ClientVersionText(config.ClientType)}};
  // Ours, after the template's fields: the client download's pause button.
  j["downloadRunning"] = ClientDownloadRunning().load();
  j["downloadPaused"] = ClientDownloadPaused().load();
  return JsonText(j);
}

}  // namespace

// The same text PostStateToWebView would build, without reading or changing its memory.
std::string BuildStateJson() {
  const LauncherConfig config = ConfigSnapshot();
  return BuildState(config, ReadFlags(config), State().StatusText());
}

namespace webui {

void PostStateToWebView(bool force) {
  if (!WebViewAvailable()) return;
  const LauncherConfig config = ConfigSnapshot();
  const Flags flags = ReadFlags(config);  // each flag read once for this snapshot
  const std::string status = State().StatusText();
  std::string text = BuildState(config, flags, status);

  Memory& memory = TheMemory();
  // Without force an identical text is not sent again; force re-sends it even when unchanged.
  if (!force && text == memory.last_state) return;
  memory.last_state = text;
  // Progress updates that leave the status as it was post the state without a log line.
  if (status != memory.last_status) {
    memory.last_status = status;
    LogLine("PostStateToWebView: status='%s' playReady=%s playEnabled=%s workerBusy=%s", status.c_str(),
            Bool(flags.installed), Bool(flags.play_enabled), Bool(flags.busy));
  }
  PostWebMessageAsJson(text);
}

// Not remembered or compared: every call is posted.
void PostUiJson(const std::string& json) { PostWebMessageAsJson(json); }

void PostHermesLine(const std::string& line) {
  // HermesProxy writes CR LF; the console only wants the line feeds.
  std::string text = line;
  // For example "started\r\n" becomes "started\n".
  std::erase(text, '\r');
  PostWebMessageAsJson(JsonText({{"type", "hermesLine"}, {"text", text}}));
}

void ShowUiModal(const std::string& name) { PostWebMessageAsJson(JsonText({{"type", "showModal"}, {"modal", name}})); }

// Empty memory means the next state is never dropped as a repeat.
void ResetPublisherForTest() { TheMemory() = Memory{}; }

}  // namespace webui
