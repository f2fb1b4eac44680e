/*
 * Wires the installation into the app. It sets an Installer as the install port, loads the saved
 * download pause and routes the browse, repair, pause, resume and transfer commands and three app
 * messages to their handlers.
 */
#include "game/install_game.h"

#include <memory>
#include <string>

#include "app/config.h"
#include "app/messages.h"
#include "app/ports.h"
#include "base/log.h"
#include "game/client_download.h"
#include "game/game_config_files.h"
#include "game/install_folder.h"
#include "game/install_worker.h"
#include "game/repair_client.h"
#include "game/settings_transfer.h"
#include "game/startup_checks.h"
#include "net/transfer_control.h"

namespace {

// Each override forwards to the global function of the same name. The :: is needed, because
// unqualified names inside the class would call the members themselves.
class Installer : public InstallPort {
 public:
  void ApplyRealm(int realm) override { ::ApplyRealm(realm); }
  void SetConfigLocale(const std::string& locale) override { ::SetConfigLocale(locale); }
  // StartWorkerThread does not set WorkerBusy: callers of this port must set it first, as
  // OnPlayCommand does.
  void StartInstallWorker() override { StartWorkerThread(); }
  void CheckClientProgramsAtStartup() override { ::CheckClientProgramsAtStartup(); }
};

}  // namespace

void InstallGame() {
  ports::Set(std::make_unique<Installer>());
  // The saved pause is loaded before the pause and resume routes can run.
  LoadClientDownloadPause();

  RouteCommand(CMD_BROWSE, [](platform::Message&) -> std::int64_t {
    RunFolderChoice();
    return 0;
  });
  RouteCommand(CMD_REPAIR_GAME_FILES, [](platform::Message&) -> std::int64_t {
    if (!StartRepairIfIdle()) LogLine("Repair: not started, a worker or a game is running");
    return 0;
  });
  RouteCommand(CMD_PAUSE_DOWNLOAD, [](platform::Message&) -> std::int64_t {
    // Only a download under way can be held; a stray press after it ended changes nothing.
    if (ClientDownloadRunning()) SetClientDownloadPaused(true);
    PostStateToWebView(false);
    return 0;
  });
  RouteCommand(CMD_RESUME_DOWNLOAD, [](platform::Message&) -> std::int64_t {
    SetClientDownloadPaused(false);
    // Resuming restarts a pass only when a client folder is configured; when a worker already
    // runs, the false return is ignored.
    if (!ConfigSnapshot().ClientPath.empty()) (void)StartWorkerIfIdle();
    PostStateToWebView(false);
    return 0;
  });
  RouteCommand(CMD_TRANSFER, [](platform::Message&) -> std::int64_t {
    RunTransferCommand();
    return 0;
  });
  RouteMessage(WM_APP_WORKER_DONE,
               [](platform::Message& m) { return OnWorkerDone(m.wparam == 1, m.Get<WorkerResult>()); });
  RouteMessage(WM_APP_TRANSFER_DONE, [](platform::Message& m) { return OnTransferDone(m.wparam == 1); });
  RouteMessage(WM_APP_SELECT_RECENT_PATH, [](platform::Message& m) -> std::int64_t {
    // A message without a string payload is ignored.
    if (const std::string* path = m.Get<std::string>()) SelectRecentPath(*path);
    return 0;
  });
}
