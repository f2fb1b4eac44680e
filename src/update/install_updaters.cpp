#include "app/hooks.h"
#include "app/messages.h"
#include "update/addon_updater.h"
#include "update/desktop_shortcut.h"
#include "update/ffmpeg_bootstrap.h"
#include "update/hermes_updater.h"
#include "update/launcher_update.h"
#include "update/ui_bootstrap.h"
#include "update/updaters.h"
#include "update/web_runtime.h"

void InstallUpdaters(std::vector<std::string> arguments, platform::BootWindowFactory boot_window) {
  SetProgramArguments(std::move(arguments));
  AppHooks& h = Hooks();
  h.RunLauncherUpdateCheck = [] { RunLauncherUpdateCheck(); };
  h.CheckAndBootstrapFFmpegDlls = [] { CheckAndBootstrapFFmpegDlls(); };
  h.RunHermesUpdateCheck = [] { RunHermesUpdateCheck(); };
  h.RunThirdPartyAddonUpdates = [] { RunThirdPartyAddonUpdates(); };
  h.WebRuntimePresent = [] { return WebRuntimePresent(); };
  h.BootstrapWebRuntime = [] { BootstrapWebRuntime(); };
  h.EnsureDesktopShortcut = [](bool at_startup) { EnsureDesktopShortcut(at_startup); };
  h.CheckAndBootstrapUiFiles = [boot_window = std::move(boot_window)] { return CheckAndBootstrapUiFiles(boot_window); };
  RouteMessage(WM_APP_APPLY_LAUNCHER_UPDATE, [](platform::Message& m) -> std::int64_t {
    if (const std::string* path = m.Get<std::string>()) ApplyLauncherUpdate(*path);
    return 0;
  });
}
