// The general settings dialog's handlers: applying it, choosing the program Play starts, and the
// reset to defaults with its restart.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/app_state.h"
#include "app/config.h"
#include "app/message_box.h"
#include "app/messages.h"
#include "app/ports.h"
#include "base/log.h"
#include "json/json_reader.h"
#include "json/json_text.h"
#include "platform/paths.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "recorder/recorder.h"
#include "recorder/replay_save.h"
#include "webui/settings_modals.h"
#include "webui/state_publisher.h"

namespace {

std::string_view Text(const platform::Message& m) {
  const std::string* text = m.Get<std::string>();
  return text ? std::string_view(*text) : std::string_view();
}

void SetNotifications(LauncherConfig& c, bool on) {
  c.ShowRecordingNotifications = on;
  SetRecordingNotifications(on);
}

std::int64_t OnClose(platform::Message& m) {
  const std::string_view t = Text(m);
  {
    ConfigGuard c = LockConfig();
    SetNotifications(*c, JsonGetBool(t, "showRecordingNotifications", c->ShowRecordingNotifications));
    c->HermesServerSpellDelay = JsonGetInt(t, "hermesServerSpellDelay", -1);
    c->HermesClientSpellDelay = JsonGetInt(t, "hermesClientSpellDelay", -1);
    c->HermesSpellQueueWindow = JsonGetInt(t, "hermesSpellQueueWindow", c->HermesSpellQueueWindow);
    if (c->HermesSpellQueueWindow < 0) c->HermesSpellQueueWindow = 300;
    c->CustomLaunchExe = JsonGetString(t, "customLaunchExe");
    if (c->ClientType == 1) c->Use41ydNameplates = JsonGetBool(t, "use41ydNameplates", c->Use41ydNameplates);
    // A page that does not know the runner field leaves it alone instead of clearing it.
    if (t.find("\"runner\"") != std::string_view::npos) {
      c->Runner = JsonGetString(t, "runner");
    }
    // null, a blank field, is no limit; a page without the field keeps the current one.
    if (t.find("\"downloadSpeedLimit\"") != std::string_view::npos) {
      c->DownloadSpeedLimitKB = std::max(0, JsonGetInt(t, "downloadSpeedLimit", 0));
    }
    SaveConfig();
  }
  webui::PostUiJson(R"({"type":"hideModal"})");
  webui::PostStateToWebView(true);
  return 0;
}

// The folder part of a program path: everything before the last slash, the whole text without one.
std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(0, slash);
}

std::int64_t OnExeBrowse(platform::Message&) {
  const LauncherConfig c = ConfigSnapshot();
  if (c.ClientType == 1 && c.Use41ydNameplates) {
    (void)ShowBox(
        "Cannot Change Executable",
        "The \"41-yard Nameplates\" option is currently enabled.\n\nThis option forces a specific executable and "
        "overrides the custom exe setting.\n\nDisable it first if you want to choose a custom executable.",
        platform::Buttons::Ok, platform::Icon::Error);
    return 0;
  }
  if (ShowBox(
          "Change Executable",
          "Changing the launch executable is an advanced option.\n\nDo not modify this unless you know what you are "
          "doing.\n\nAre you sure you want to continue?",
          platform::Buttons::YesNo, platform::Icon::Warning, 1) != platform::IdYes) {
    return 0;
  }
  const std::string& start = !c.CustomLaunchExe.empty() ? c.CustomLaunchExe
                             : c.ClientType == 1        ? c.ArctiumExePath
                                                        : c.WowTweakedExePath;
  const auto file = platform::Current().Dialogs().PickFile("Choose executable to launch", FolderOf(start),
                                                           {{"Executable Files", "*.exe"}, {"All Files", "*.*"}});
  if (!file) return 0;
  webui::PostUiJson(JsonText({{"type", "generalSettingsExeChosen"}, {"path", file->string()}}));
  return 0;
}

std::int64_t OnResetConfirm(platform::Message&) {
  if (ShowBox("Reset Settings",
              "Reset everything to default (except the downloaded client)?\r\n\r\nThe launcher will restart.",
              platform::Buttons::YesNo, platform::Icon::Question) == platform::IdYes) {
    webui::PostUiJson(R"({"type":"generalSettingsResetConfirmed"})");
  }
  return 0;
}

std::filesystem::path& RelaunchProgram() {
  static std::filesystem::path program;
  return program;
}

// The restart's command: "--relaunch", and the endpoints file this run was pointed at, so the
// new instance talks to the same servers.
std::vector<std::string> RelaunchCommand() {
  const std::filesystem::path& program = RelaunchProgram();
  std::vector<std::string> argv{program.empty() ? platform::ProgramPath().string() : program.string()};
  if (const auto self = platform::ReadProcess(::getpid())) {
    for (std::size_t i = 1; i < self->cmdline.size(); ++i) {
      if (self->cmdline[i].rfind("--endpoints=", 0) == 0) argv.push_back(self->cmdline[i]);
    }
  }
  argv.push_back("--relaunch");
  return argv;
}

// A recording is stopped and every replay still being written is given the time to finish, so the
// restart never leaves a cut-off file.
void FinishRecorderWork() {
  StopRecording();
  constexpr auto kLimit = std::chrono::minutes(5);
  const auto deadline = std::chrono::steady_clock::now() + kLimit;
  while (ReplaySavesRunning() > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (ReplaySavesRunning() > 0) LogLineShort("GeneralSettingsResetUi: a replay save was still running");
}

std::int64_t OnResetUi(platform::Message& m) {
  const std::string_view t = Text(m);
  {
    ConfigGuard c = LockConfig();
    SetNotifications(*c, JsonGetBool(t, "showRecordingNotifications", true));
    c->HermesServerSpellDelay = JsonGetInt(t, "hermesServerSpellDelay", -1);
    c->HermesClientSpellDelay = JsonGetInt(t, "hermesClientSpellDelay", -1);
    c->HermesSpellQueueWindow = 300;
    c->CustomLaunchExe.clear();
    c->Runner.clear();
    c->DownloadSpeedLimitKB = 0;
    if (c->ClientType == 1) c->Use41ydNameplates = true;
    c->GameLocale.clear();
    SaveConfig();
  }
  for (const char* marker : {kUiResetMarker, kAddonResetMarker, kHermesResetMarker, kFfmpegResetMarker}) {
    (void)CreateMarker(marker);
  }

  // The normal exit's clean-up runs first (the page released, the recorder shut down, HermesProxy
  // and its children ended, the loop told to quit); only then is the new instance started, so it
  // finds the instance lock about to be released and takes it over instead of reporting a
  // launcher that is already running.
  FinishRecorderWork();
  (void)platform::Current().Loop().Send(platform::MakeMessage(WM_DESTROY));
  int error = 0;
  if (!platform::StartDetached(RelaunchCommand(), {}, &error)) {
    LogLine("GeneralSettingsResetUi: could not start the launcher again (errno %d)", error);
    // The window is gone by now: the box stands on its own.
    (void)ShowBox("Reset Settings",
                  "The settings were reset, but the launcher could not start again by itself.\n\nStart it again to "
                  "finish the reset.",
                  platform::Buttons::Ok, platform::Icon::Warning);
  }
  platform::Current().Loop().Quit(0);
  return 0;
}

}  // namespace

void InstallGeneralSettingsModal() {
  RouteMessage(WM_APP_GENERAL_SETTINGS_CLOSE, OnClose);
  RouteMessage(WM_APP_GENERAL_SETTINGS_EXE_BROWSE, OnExeBrowse);
  RouteMessage(WM_APP_GENERAL_SETTINGS_RESET_CONFIRM, OnResetConfirm);
  RouteMessage(WM_APP_GENERAL_SETTINGS_RESET_UI, OnResetUi);
}

void SetRelaunchProgram(std::filesystem::path program) { RelaunchProgram() = std::move(program); }

void InstallSettingsModals() {
  InstallRecordSettingsModal();
  InstallGeneralSettingsModal();
}
