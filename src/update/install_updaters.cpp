/*
 * Connects the updaters to the rest of the program at start. InstallUpdaters keeps the arguments
 * for a later relaunch, points the FFmpeg loader at its private folder and library check,
 * registers an Updaters object as the update port, and routes the apply-update message to
 * ApplyLauncherUpdate. Updaters forwards each port call to the free function of the same name,
 * keeping only the boot window factory.
 */
#include "app/messages.h"
#include "app/ports.h"
#include "media/ffmpeg_loader.h"
#include "update/addon_updater.h"
#include "update/desktop_shortcut.h"
#include "update/ffmpeg_bootstrap.h"
#include "update/hermes_updater.h"
#include "update/launcher_update.h"
#include "update/ui_bootstrap.h"
#include "update/update_pass.h"
#include "update/updaters.h"
#include "update/web_runtime.h"

namespace {

class Updaters : public UpdatePort {
 public:
  explicit Updaters(platform::BootWindowFactory boot_window) : boot_window_(std::move(boot_window)) {}
  bool WebRuntimePresent() override { return ::WebRuntimePresent(); }
  void BootstrapWebRuntime() override { ::BootstrapWebRuntime(); }
  bool CheckAndBootstrapUiFiles() override { return ::CheckAndBootstrapUiFiles(boot_window_); }
  void EnsureDesktopShortcut(bool at_startup) override { ::EnsureDesktopShortcut(at_startup); }
  void RunLauncherUpdateCheck() override { ::RunLauncherUpdateCheck(); }
  void CheckAndBootstrapFFmpegDlls() override { ::CheckAndBootstrapFFmpegDlls(); }
  void RunHermesUpdateCheck() override { ::RunHermesUpdateCheck(); }
  void RunThirdPartyAddonUpdates() override { ::RunThirdPartyAddonUpdates(); }
  // The pass thread gets this object itself, so the pass reaches every updater through the same
  // port.
  void StartUpdatePass() override { StartUpdatePassThread(*this); }

 private:
  platform::BootWindowFactory boot_window_;
};

}  // namespace

void InstallUpdaters(std::vector<std::string> arguments, platform::BootWindowFactory boot_window) {
  SetProgramArguments(std::move(arguments));
  // The recorder loads downloaded FFmpeg libraries only from the private folder, and only each
  // one that its kept signed list still vouches for.
  SetFfmpegFolder(FfmpegLibraryFolder());
  SetFfmpegLibraryCheck(KeptFfmpegLibraryVouched);
  ports::Set(std::make_unique<Updaters>(std::move(boot_window)));
  RouteMessage(WM_APP_APPLY_LAUNCHER_UPDATE, [](platform::Message& m) -> std::int64_t {
    const std::string* path = m.Get<std::string>();
    // A message without a path returns 0, which RunLauncherUpdateCheck takes as refused, deleting
    // what it staged.
    if (!path) return 0;
    ApplyLauncherUpdate(*path);
    return 1;  // taken: the check leaves what it staged to the swap
  });
}
