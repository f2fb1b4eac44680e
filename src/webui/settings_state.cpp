// The texts that fill the two settings dialogs when they open. Key order is fixed: the page and
// the tests read them as written.
#include <string>

#include "app/endpoints.h"
#include "json/json_text.h"
#include "webui/runner_check.h"
#include "webui/settings_modals.h"
#include "webui/state_publisher.h"

namespace {

using Json = nlohmann::ordered_json;

// A spell delay below 0 is "not set".
Json Delay(int ms) { return ms < 0 ? Json(nullptr) : Json(ms); }

Json Monitors(const std::vector<MonitorEntry>& monitors) {
  Json list = Json::array();
  for (std::size_t i = 0; i < monitors.size(); ++i) list.push_back({{"index", i}, {"name", monitors[i].label}});
  return list;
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
  Json j;
  j["type"] = "recordSettingsState";
  j["monitors"] = Monitors(monitors);
  j["monitorIndex"] = s.MonitorIndex;
  j["minutes"] = s.Minutes;
  j["fps"] = s.Fps;
  j["saveFolder"] = s.SaveFolder;
  j["promptSaveOnStop"] = s.PromptSaveOnStop;
  j["autoStartOnPlay"] = s.AutoStartOnPlay;
  j["stopOnWowExit"] = s.StopOnWowExit;
  j["startStopVK"] = s.StartStopVK;
  j["startStopMods"] = s.StartStopMods;
  j["saveVK"] = s.SaveVK;
  j["saveMods"] = s.SaveMods;
  j["showRecIndicator"] = s.ShowRecIndicator;
  j["recIndicatorLocked"] = s.RecIndicatorLocked;
  j["recIndicatorTop"] = s.RecIndicatorTop;
  j["recIndicatorRight"] = s.RecIndicatorRight;
  return JsonText(j);
}

std::string BuildGeneralSettingsState(const LauncherConfig& c, const std::string& runner_path) {
  Json j;
  j["type"] = "generalSettingsState";
  j["showRecordingNotifications"] = c.ShowRecordingNotifications;
  j["clientType"] = c.ClientType;
  j["hermesServerSpellDelay"] = Delay(c.HermesServerSpellDelay);
  j["hermesClientSpellDelay"] = Delay(c.HermesClientSpellDelay);
  j["hermesSpellQueueWindow"] = c.HermesSpellQueueWindow;
  j["defaultLaunchExe"] = DefaultLaunchExe(c);
  j["nameplate41ydExe"] = Nameplate41ydExe(c);
  j["customLaunchExe"] = c.CustomLaunchExe;
  j["use41ydNameplates"] = c.Use41ydNameplates;
  // Linux only: the command that starts the Windows programs, the one used when it is empty,
  // and where its program was found on PATH (empty: not found).
  j["runner"] = c.Runner;
  j["downloadSpeedLimit"] = c.DownloadSpeedLimitKB;
  j["runnerDefault"] = Endpoints().Runner;
  j["runnerPath"] = runner_path;
  return JsonText(j);
}

void PostRecordSettingsState() { webui::PostUiJson(BuildRecordSettingsState(LiveSettings(), EnumerateMonitors())); }

void PostGeneralSettingsState() {
  const LauncherConfig config = ConfigSnapshot();
  webui::PostUiJson(BuildGeneralSettingsState(config, RunnerProgramPath(config.Runner)));
}

void CheckRunnerForPage(const std::string& runner) {
  webui::PostUiJson(JsonText(
      {{"type", "generalSettingsRunnerChecked"}, {"runner", runner}, {"runnerPath", RunnerProgramPath(runner)}}));
}
