// The texts that fill the two settings dialogs when they open. Key order is fixed: the page and
// the tests read them as written.
#include <string>

#include "app/endpoints.h"
#include "webui/json_escape.h"
#include "webui/runner_check.h"
#include "webui/settings_modals.h"
#include "webui/state_publisher.h"

namespace {

const char* Bool(bool b) { return b ? "true" : "false"; }
std::string Str(std::string_view text) { return '"' + JsonEscape(text) + '"'; }
std::string Num(long long n) { return std::to_string(n); }
// A spell delay below 0 is "not set".
std::string Delay(int ms) { return ms < 0 ? "null" : std::to_string(ms); }

std::string MonitorsJson(const std::vector<MonitorEntry>& monitors) {
  std::string json = "[";
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    if (i > 0) json += ',';
    json += "{\"index\":" + Num(static_cast<long long>(i)) + ",\"name\":" + Str(monitors[i].label) + "}";
  }
  return json + "]";
}

std::string DefaultLaunchExe(const LauncherConfig& c) {
  if (c.ClientType == 1) return c.ArctiumExePath;
  if (c.ClientType == 2) return c.WowTweakedExePath;
  return {};
}

std::string Nameplate41ydExe(const LauncherConfig& c) {
  if (c.ClientType != 1 || c.ClientPath.empty()) return {};
  return c.ClientPath + "/_classic_era_/WowClassic41yd.exe";
}

}  // namespace

std::string BuildRecordSettingsState(const RecorderSettings& s, const std::vector<MonitorEntry>& monitors) {
  std::string j = "{\"type\":\"recordSettingsState\"";
  j += ",\"monitors\":" + MonitorsJson(monitors);
  j += ",\"monitorIndex\":" + Num(s.MonitorIndex);
  j += ",\"minutes\":" + Num(s.Minutes);
  j += ",\"fps\":" + Num(s.Fps);
  j += ",\"saveFolder\":" + Str(s.SaveFolder);
  j += std::string(",\"promptSaveOnStop\":") + Bool(s.PromptSaveOnStop);
  j += std::string(",\"autoStartOnPlay\":") + Bool(s.AutoStartOnPlay);
  j += std::string(",\"stopOnWowExit\":") + Bool(s.StopOnWowExit);
  j += ",\"startStopVK\":" + Num(s.StartStopVK);
  j += ",\"startStopMods\":" + Num(s.StartStopMods);
  j += ",\"saveVK\":" + Num(s.SaveVK);
  j += ",\"saveMods\":" + Num(s.SaveMods);
  j += std::string(",\"showRecIndicator\":") + Bool(s.ShowRecIndicator);
  j += std::string(",\"recIndicatorLocked\":") + Bool(s.RecIndicatorLocked);
  j += ",\"recIndicatorTop\":" + Num(s.RecIndicatorTop);
  j += ",\"recIndicatorRight\":" + Num(s.RecIndicatorRight);
  return j + "}";
}

std::string BuildGeneralSettingsState(const LauncherConfig& c, const std::string& runner_path) {
  std::string j = "{\"type\":\"generalSettingsState\"";
  j += std::string(",\"showRecordingNotifications\":") + Bool(c.ShowRecordingNotifications);
  j += ",\"clientType\":" + Num(c.ClientType);
  j += ",\"hermesServerSpellDelay\":" + Delay(c.HermesServerSpellDelay);
  j += ",\"hermesClientSpellDelay\":" + Delay(c.HermesClientSpellDelay);
  j += ",\"hermesSpellQueueWindow\":" + Num(c.HermesSpellQueueWindow);
  j += ",\"defaultLaunchExe\":" + Str(DefaultLaunchExe(c));
  j += ",\"nameplate41ydExe\":" + Str(Nameplate41ydExe(c));
  j += ",\"customLaunchExe\":" + Str(c.CustomLaunchExe);
  j += std::string(",\"use41ydNameplates\":") + Bool(c.Use41ydNameplates);
  // Linux only: the command that starts the Windows programs, the one used when it is empty,
  // and where its program was found on PATH (empty: not found).
  j += ",\"runner\":" + Str(c.Runner);
  j += ",\"downloadSpeedLimit\":" + std::to_string(c.DownloadSpeedLimitKB);
  j += ",\"runnerDefault\":" + Str(Endpoints().Runner);
  j += ",\"runnerPath\":" + Str(runner_path);
  return j + "}";
}

void PostRecordSettingsState() { webui::PostUiJson(BuildRecordSettingsState(LiveSettings(), EnumerateMonitors())); }

void PostGeneralSettingsState() {
  const LauncherConfig config = ConfigSnapshot();
  webui::PostUiJson(BuildGeneralSettingsState(config, RunnerProgramPath(config.Runner)));
}

void CheckRunnerForPage(const std::string& runner) {
  webui::PostUiJson(R"({"type":"generalSettingsRunnerChecked","runner":")" + JsonEscape(runner) +
                    R"(","runnerPath":")" + JsonEscape(RunnerProgramPath(runner)) + "\"}");
}
