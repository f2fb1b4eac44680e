#include "app/hooks.h"

#include <map>
#include <mutex>

#include "app/log.h"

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
  h.PostGeneralSettingsState = Unavailable("PostGeneralSettingsState");
  h.WebRuntimePresent = [] { return true; };  // WebKitGTK is linked in: present whenever we run
  h.BootstrapWebRuntime = [] {};
  h.CheckAndBootstrapUiFiles = Unavailable<bool>("CheckAndBootstrapUiFiles", true);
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
  h.ApplyRealm = Unavailable<int>("ApplyRealm");
  h.SetConfigLocale = Unavailable<const std::string&>("SetConfigLocale");
  h.StartInstallWorker = Unavailable("Worker");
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
