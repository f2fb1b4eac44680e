#include "update/update_pass.h"

#include <atomic>
#include <filesystem>

#include "app/app_state.h"
#include "app/config.h"
#include "app/ports.h"
#include "app/status.h"
#include "base/log.h"
#include "base/path_checks.h"
#include "base/thread.h"
#include "game/file_search.h"
#include "game/install_worker.h"

namespace fs = std::filesystem;

namespace {

void RunPassSteps(UpdatePort& steps) {
  steps.RunLauncherUpdateCheck();
  LauncherConfig c = ConfigSnapshot();
  if (!c.ClientPath.empty()) {
    // The component steps replace files the game and a running proxy use: they hold WorkerBusy
    // the whole time, as the installation's own pass does, so Play waits and no second pass or
    // transfer writes the same files. Other work that holds it does these steps itself.
    bool idle = false;
    if (!State().WorkerBusy.compare_exchange_strong(idle, true)) {
      LogLine("PeriodicUpdatePass: other work is running; the components are left to it");
      return;
    }
    SetStatus(StatusLine::Checking);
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
    steps.RunThirdPartyAddonUpdates();
    StampLastCheckTime();
    EndBusyWork();
  }
  if (State().InstallValid && !State().WorkerBusy) {
    SetStatus(StatusLine::Ready);
    PostProgress(100);
  }
}

}  // namespace

// The log's bounds of the pass: what a cut pass left undone is read between them.
void PeriodicUpdatePass(UpdatePort& steps) {
  LogLine("PeriodicUpdatePass: started");
  RunPassSteps(steps);
  LogLine("PeriodicUpdatePass: done");
}

void StartUpdatePassThread(UpdatePort& steps) {
  // One pass at a time: a second "Check for updates" while one runs would ask and download twice.
  static std::atomic<bool> running{false};
  if (running.exchange(true)) {
    LogLine("PeriodicUpdatePass: a pass is already running");
    return;
  }
  const auto pass = [&steps] {
    PeriodicUpdatePass(steps);
    running = false;
  };
  // Nothing was claimed before the start; the status must not stay on a check that never runs.
  if (!StartDetachedThread("PeriodicUpdatePass", pass)) {
    running = false;
    SetStatus(StatusLine::Error);
  }
}
