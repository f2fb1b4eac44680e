#include "app/hooks.h"

#include <map>
#include <mutex>

#include "app/app_state.h"
#include "base/log.h"
#include "app/messages.h"
#include "platform/paths.h"
#include "platform/platform.h"

namespace {

// A default that says, once per call, which piece is missing.
template <class R, class... A>
std::function<R(A...)> Unavailable(const char* name, R result) {
  return [name, result](A...) {
    LogLine("%s: not available in this build", name);
    return result;
  };
}
template <class... A>
std::function<void(A...)> Unavailable(const char* name) {
  return [name](A...) { LogLine("%s: not available in this build", name); };
}

// The page's files, where the web view would look for them: the installed copy in the data
// folder, or the development folder next to the program. Without them the window would show an
// empty page, so the start-up check must not pass.
bool UiFilesPresent() {
  std::error_code ec;
  const auto has_page = [&ec](const std::filesystem::path& folder) {
    return std::filesystem::is_regular_file(folder / "index.html", ec);
  };
  return has_page(platform::DataFolder() / "ui") || has_page(platform::ProgramPath().parent_path() / ".." / "ui");
}

// Nobody can run the install pass: the window is told the pass is over (the page would otherwise
// show it busy for good), with the status that says it did not succeed.
void InstallPassUnavailable() {
  LogLine("Worker: not available in this build");
  State().WorkerBusy = false;
  if (!platform::HasBackend()) return;
  platform::Current().Loop().Post(platform::MakeMessage(WM_APP_STATUS, 9));
  platform::Current().Loop().Post(platform::MakeMessage(WM_APP_WORKER_DONE, 0));
}

struct Routes {
  std::mutex lock;
  std::map<std::uint32_t, MessageHandler> messages;
  std::map<std::uint32_t, MessageHandler> commands;
};
Routes& TheRoutes() {
  static Routes routes;
  return routes;
}

AppHooks MakeDefaultHooks() {
  AppHooks h;
  h.InitWebView = Unavailable("InitWebView2");
  h.ReleaseWebView = [] {};
  h.PostStateToWebView = [](bool) {};  // no page yet: nothing to publish to
  h.ShowUiModal = Unavailable<const std::string&>("ShowUiModal");
  h.PostUiJson = [](const std::string&) {};
  h.DeliverWebMessage = [](const std::string&) {};
  h.PostHermesLine = [](const std::string&) {};
  // The page opened the modal and waits for its state; without it the modal closes again.
  h.PostGeneralSettingsState = [] {
    LogLine("PostGeneralSettingsState: not available in this build");
    Hooks().PostUiJson(R"({"type":"hideModal"})");
  };
  h.WebRuntimePresent = [] { return true; };  // WebKitGTK is linked in: present whenever we run
  h.BootstrapWebRuntime = [] {};
  h.CheckAndBootstrapUiFiles = [] {
    if (UiFilesPresent()) return true;
    LogLine("CheckAndBootstrapUiFiles: no UI files and no bootstrap in this build");
    return false;
  };
  h.EnsureDesktopShortcut = Unavailable<bool>("EnsureDesktopShortcut");
  h.RunLauncherUpdateCheck = Unavailable("RunLauncherUpdateCheck");
  h.CheckAndBootstrapFFmpegDlls = Unavailable("CheckAndBootstrapFFmpegDlls");
  // Doing nothing is safe here: the worker's final check then reports the component missing.
  h.RunHermesUpdateCheck = Unavailable("RunHermesUpdateCheck");
  h.RunThirdPartyAddonUpdates = Unavailable("RunThirdPartyAddonUpdates");
  h.RecorderLoadAtStartup = Unavailable<bool>("LoadRecorderSettings");
  h.RecorderAttachToWindow = Unavailable("RecorderInit");
  h.RecorderShutdown = [] {};
  h.HermesRunning = [] { return false; };
  h.TerminateHermes = [] {};
  h.CacheClearStamp = [] { return std::int64_t{0}; };  // no feed: no stamp, as before it arrives
  h.ApplyRealm = Unavailable<int>("ApplyRealm");
  h.SetConfigLocale = Unavailable<const std::string&>("SetConfigLocale");
  h.StartInstallWorker = InstallPassUnavailable;
  h.StartUpdatePass = Unavailable("PeriodicUpdatePass");
  h.StartFeedFetch = Unavailable("FetchServerFeed");
  return h;
}

AppHooks& Slot() {
  static AppHooks hooks = MakeDefaultHooks();
  return hooks;
}

}  // namespace

AppHooks& Hooks() { return Slot(); }

void ResetHooks() { Slot() = MakeDefaultHooks(); }

void RouteMessage(std::uint32_t message_id, MessageHandler handler) {
  std::lock_guard lock(TheRoutes().lock);
  TheRoutes().messages[message_id] = std::move(handler);
}

void RouteCommand(std::uint32_t command_id, MessageHandler handler) {
  std::lock_guard lock(TheRoutes().lock);
  TheRoutes().commands[command_id] = std::move(handler);
}

const MessageHandler* FindRoute(std::uint32_t message_id) {
  std::lock_guard lock(TheRoutes().lock);
  auto it = TheRoutes().messages.find(message_id);
  return it == TheRoutes().messages.end() ? nullptr : &it->second;
}

const MessageHandler* FindCommandRoute(std::uint32_t command_id) {
  std::lock_guard lock(TheRoutes().lock);
  auto it = TheRoutes().commands.find(command_id);
  return it == TheRoutes().commands.end() ? nullptr : &it->second;
}

void ClearRoutes() {
  std::lock_guard lock(TheRoutes().lock);
  TheRoutes().messages.clear();
  TheRoutes().commands.clear();
}
