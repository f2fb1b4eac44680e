#include "webui/state_publisher.h"

#include "app/app_state.h"
#include "app/config.h"
#include "base/log.h"
#include "app/messages.h"
#include "app/version.h"
#include "game/game_locale.h"
#include "net/transfer_control.h"
#include "platform/platform.h"
#include "webui/json_escape.h"
#include "webui/json_value_check.h"
#include "webui/state_sources.h"
#include "webui/web_host.h"

namespace {

// Main thread only, like the publisher itself.
struct Memory {
  std::string last_state;
  std::string last_status;
};
Memory& TheMemory() {
  static Memory memory;
  return memory;
}

const char* Bool(bool b) { return b ? "true" : "false"; }

std::string Quoted(std::string_view text) { return '"' + JsonEscape(text) + '"'; }

std::string RecentPathsJson(const LauncherConfig& config) {
  std::string json = "[";
  for (const RecentInstall& entry : config.Recent) {
    if (json.size() > 1) json += ',';
    json += "{\"path\":" + Quoted(entry.Path) + ",\"title\":" + Quoted(entry.Title) +
            ",\"type\":" + std::to_string(entry.Type) + "}";
  }
  return json + "]";
}

struct Flags {
  bool busy, launching, play_enabled, installed, recording;
};

Flags ReadFlags(const LauncherConfig& config) {
  AppState& s = State();
  Flags f{};
  f.busy = s.WorkerBusy || s.FfmpegBootstrapBusy || s.StartupCheckPending;
  f.launching = s.Launching;
  f.installed = s.InstallValid;
  f.recording = s.RecordingActive;
  // A finished download whose check failed must not be playable, even with the files present.
  f.play_enabled = !config.ClientPath.empty() && !f.busy && !f.launching && !(s.PlayReady && !f.installed);
  return f;
}

std::string BuildState(const LauncherConfig& config, const Flags& f, const std::string& status) {
  const bool show_lang_flag = config.ClientType == 1 && !config.ClientPath.empty();
  std::string locale = "enUS";
  std::string languages = "[]";
  if (show_lang_flag) {
    locale = ReadConfigLocale(config.ClientPath);
    if (locale.empty()) locale = config.GameLocale;
    if (locale.empty()) locale = "enUS";
    languages = TextLocalesJson(config.ClientPath);
  }
  const bool is_dev = State().DevMode || webui::IsDevBuild();
  const std::string& install_path = config.InstallPath.empty() ? config.ClientPath : config.InstallPath;

  // Built piece by piece in the template's order: a snapshot of any size is posted whole.
  std::string j;
  j.reserve(1024);
  j += "{\"type\":\"state\",\"status\":" + Quoted(status);
  j += ",\"progress\":" + std::to_string(State().Progress.load());
  j += ",\"installPath\":" + Quoted(install_path);
  j += ",\"recentPaths\":" + RecentPathsJson(config);
  j += std::string(",\"isInstalled\":") + Bool(f.installed);
  j += std::string(",\"isRecording\":") + Bool(f.recording);
  j += std::string(",\"canSaveReplay\":") + Bool(f.recording);
  j += std::string(",\"playEnabled\":") + Bool(f.play_enabled);
  j += std::string(",\"workerBusy\":") + Bool(f.busy);
  j += std::string(",\"isLaunching\":") + Bool(f.launching);
  j += ",\"realmIndex\":" + std::to_string(config.RealmIndex);
  j += std::string(",\"isDev\":") + Bool(is_dev);
  j += ",\"clientType\":" + std::to_string(config.ClientType);
  j += std::string(",\"showConsole\":") + Bool(State().HermesActive);
  j += std::string(",\"showRecordingNotifications\":") + Bool(config.ShowRecordingNotifications);
  j += std::string(",\"showLangFlag\":") + Bool(show_lang_flag);
  j += ",\"gameLocale\":" + Quoted(locale);
  j += ",\"langAvailable\":" + languages;
  j += ",\"launchExe\":" + Quoted(LaunchExeName(config));
  j += ",\"versions\":{\"launcher\":" + Quoted(kLauncherVersion);
  j += ",\"hermes\":" + Quoted(HermesVersionText(config));
  j += ",\"addon\":" + Quoted(AddonVersionText(config));
  j += ",\"client\":" + Quoted(ClientVersionText(config.ClientType));
  // Ours, after the template's fields: the client download's pause button.
  j += std::string("},\"downloadRunning\":") + Bool(ClientDownloadRunning());
  j += std::string(",\"downloadPaused\":") + Bool(ClientDownloadPaused());
  j += "}";
  return j;
}

}  // namespace

std::string BuildStateJson() {
  const LauncherConfig config = ConfigSnapshot();
  return BuildState(config, ReadFlags(config), State().StatusText());
}

void PostWebJson(std::string_view type, std::string_view utf8_data, JsonKind kind) {
  if (utf8_data.empty() || !platform::HasBackend() || !platform::Current().Window().Exists()) return;
  const std::optional<std::string_view> value = SingleJsonValue(utf8_data, kind);
  if (!value) {
    LogLine("PostWebJson: the %.*s text is not one JSON %s (%zu bytes); not forwarded", static_cast<int>(type.size()),
            type.data(), JsonKindName(kind), utf8_data.size());
    return;
  }
  std::string text = "{\"type\":\"";
  text.append(type);
  text += "\",\"data\":";
  text.append(*value);
  text += '}';
  platform::Current().Loop().Post(platform::MakeMessage(WM_APP_WEB_MESSAGE, 0, std::move(text)));
}

namespace webui {

void PostStateToWebView(bool force) {
  if (!WebViewAvailable()) return;
  const LauncherConfig config = ConfigSnapshot();
  const Flags flags = ReadFlags(config);  // each flag read once for this snapshot
  const std::string status = State().StatusText();
  std::string text = BuildState(config, flags, status);

  Memory& memory = TheMemory();
  if (!force && text == memory.last_state) return;
  memory.last_state = text;
  if (status != memory.last_status) {
    memory.last_status = status;
    LogLine("PostStateToWebView: status='%s' playReady=%s playEnabled=%s workerBusy=%s", status.c_str(),
            Bool(flags.installed), Bool(flags.play_enabled), Bool(flags.busy));
  }
  PostWebMessageAsJson(text);
}

void PostUiJson(const std::string& json) { PostWebMessageAsJson(json); }

void PostHermesLine(const std::string& line) {
  PostWebMessageAsJson("{\"type\":\"hermesLine\",\"text\":\"" + JsonEscape(line) + "\"}");
}

void ShowUiModal(const std::string& name) {
  // Names come from the launcher's own fixed set, never from outside, so they go in as they are.
  PostWebMessageAsJson("{\"type\":\"showModal\",\"modal\":\"" + name + "\"}");
}

void ResetPublisherForTest() { TheMemory() = Memory{}; }

}  // namespace webui
