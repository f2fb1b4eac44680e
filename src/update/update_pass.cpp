#include "update/update_pass.h"

#include <filesystem>

#include "app/app_state.h"
#include "app/config.h"
#include "app/ports.h"
#include "app/status.h"
#include "base/path_checks.h"
#include "base/thread.h"
#include "game/file_search.h"
#include "game/install_worker.h"

namespace fs = std::filesystem;

void PeriodicUpdatePass(UpdatePort& steps) {
  steps.RunLauncherUpdateCheck();
  LauncherConfig c = ConfigSnapshot();
  if (!c.ClientPath.empty()) {
    if (c.ClientType == 1) {
      steps.RunHermesUpdateCheck();
      c = ConfigSnapshot();
      if (!PathExists(c.HermesExePath)) {
        const fs::path found = FindFileBelow(c.ClientPath, "HermesProxy.exe", 2);
        if (!found.empty() &&
            UpdateIfSameInstall(c, [&](LauncherConfig& live) { live.HermesExePath = found.string(); }))
          SaveConfig();
      }
    }
    // The addon step installs files: hold off other workers while it runs, as a worker would.
    bool idle = false;
    if (State().WorkerBusy.compare_exchange_strong(idle, true)) {
      steps.RunThirdPartyAddonUpdates();
      State().WorkerBusy = false;
    }
    StampLastCheckTime();
  }
  if (State().InstallValid) {
    SetStatus(StatusLine::Ready);
    PostProgress(100);
  }
}

void StartUpdatePassThread(UpdatePort& steps) {
  // Nothing was claimed before the start; the status must not stay on a check that never runs.
  if (!StartDetachedThread("PeriodicUpdatePass", [&steps] { PeriodicUpdatePass(steps); })) SetStatus(StatusLine::Error);
}
