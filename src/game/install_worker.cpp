/*
 * Runs the install pass on a detached thread and reports it to the main thread. Worker copies the
 * configuration once, lets ClientPresent decide between reusing the client and InstallClient's
 * download, then runs the update-port steps and repairs companion paths. FinalCheck posts
 * WM_APP_WORKER_DONE with the checked ClientPath. Repaired paths go into the local copy and,
 * through UpdateIfSameInstall, into the live configuration only while it names the same folder and
 * type. WorkerBusy is the gate: StartWorkerIfIdle sets it by compare-and-swap, and each way out of
 * Worker clears it before the result is posted.
 */
#include "game/install_worker.h"

#include <filesystem>
#include <fstream>

#include "app/app_state.h"
#include "app/config.h"
#include "app/endpoints.h"
#include "app/message_box.h"
#include "app/messages.h"
#include "app/ports.h"
#include "app/status.h"
#include "base/log.h"
#include "base/path_checks.h"
#include "base/thread.h"
#include "game/addons_folder.h"
#include "game/client_download.h"
#include "game/file_search.h"
#include "game/game_config_files.h"
#include "net/download_progress.h"
#include "net/file_tree.h"
#include "platform/platform.h"
#include "recorder/recorder.h"

namespace fs = std::filesystem;

namespace {

// Posts to the main loop; the worker thread never calls the main window directly.
void Post(std::uint32_t id, std::uint64_t wparam) {
  platform::Current().Loop().Post(platform::MakeMessage(id, wparam));
}

// The pass's result names the client root it checked: the folder may have changed meanwhile.
void PostDone(bool success, const LauncherConfig& checked) {
  platform::Current().Loop().Post(
      platform::MakeMessage(WM_APP_WORKER_DONE, success ? 1 : 0, WorkerResult{checked.ClientPath}));
}

void CreateMarker(const fs::path& client_root) {
  std::ofstream out(client_root / ".launcher_installed", std::ios::binary | std::ios::trunc);
  if (!out) LogLine("Worker: could not create the installation marker in '%s'", client_root.c_str());
}

// Written before the launcher's own download starts and removed only once the client is unpacked
// whole: programs found on disk while it exists are the leftovers of a failed or cut extraction,
// not an installation to adopt.
fs::path PendingMarker(const LauncherConfig& c) {
  // Empty when there is no install folder, so InstallClient skips writing and removing it.
  return c.InstallPath.empty() ? fs::path() : fs::path(c.InstallPath) / ".launcher_install_pending";
}

fs::path DownloadFile(const LauncherConfig& c) {
  // Without an install folder, the archive goes to the temporary folder instead.
  return c.InstallPath.empty() ? TempFilePath("wowclient_dl.zip") : fs::path(c.InstallPath) / "wowclient_dl.zip";
}

// Checks in order: the installed marker wins, then a pending marker or a ".part" download means
// "not present", and only then the type's programs are probed. c is changed when the Vanilla path
// is corrected.
bool ClientPresent(LauncherConfig& c) {
  if (c.ClientPath.empty()) return false;
  const fs::path root = c.ClientPath;
  bool present = PathExists(root / ".launcher_installed");
  if (!present && PathExists(PendingMarker(c))) {
    LogLine("Worker: the last installation into '%s' did not finish; installing again", c.InstallPath.c_str());
    return false;
  }
  // A client that unpacks while it downloads has its programs on disk long before it is complete:
  // until the marker is written, a download under way means the client is not there yet.
  if (!present && PathExists(DownloadFile(c).native() + ".part")) return false;
  if (!present && c.ClientType == 1) {
    // For Classic either program is enough.
    present = PathExists(root / "Arctium WoW Launcher.exe") || PathExists(root / "_classic_era_" / "WowClassic.exe");
  } else if (!present && c.ClientType == 2) {
    const fs::path era_exe = root / "_classic_era_" / "Wow_tweaked.exe";
    // The recorded path is tried before the default location; a default hit is written to the
    // local copy and, while unchanged, the live configuration.
    if (PathExists(c.WowTweakedExePath)) {
      present = true;
    } else if (PathExists(era_exe)) {
      present = true;
      if (c.WowTweakedExePath != era_exe.string()) {
        c.WowTweakedExePath = era_exe.string();
        UpdateIfSameInstall(c, [&](LauncherConfig& live) { live.WowTweakedExePath = era_exe.string(); });
      }
    }
  }
  // Writing the marker here lets later passes stop at the first check.
  if (present && !PathExists(root / ".launcher_installed")) CreateMarker(root);
  return present;
}

fs::path FindVanillaProgram(const fs::path& root) {
  const fs::path era_exe = root / "_classic_era_" / "Wow_tweaked.exe";
  if (PathExists(era_exe)) return era_exe;
  // Falls back to a search three levels below the root; empty when nothing is found.
  return FindFileBelow(root, "Wow_tweaked.exe", 3);
}

// Returns false so callers can return it directly. WorkerBusy is cleared before the post, so a new
// pass can start once the result is handled.
bool FailPass(const char* log_line, const LauncherConfig& c) {
  LogLine("%s", log_line);
  SetStatus(StatusLine::Error);
  State().WorkerBusy = false;
  PostDone(false, c);
  return false;
}

// Downloads and unpacks the client; false (with WM_APP_WORKER_DONE 0 posted) on failure.
bool InstallClient(LauncherConfig& c) {
  SetStatus(StatusLine::DownloadingClient);
  PostProgress(0);
  // The install folder must exist before the pending marker is written into it.
  CreateDirectories(c.InstallPath);
  if (const fs::path pending = PendingMarker(c); !pending.empty()) {
    std::ofstream mark(pending, std::ios::binary | std::ios::trunc);
    if (!mark) LogLine("Worker: could not create '%s'", pending.c_str());
  }
  // Example: type 2 gives the base URL followed by "/1.12.1/WOW-1.12.1.zip".
  const std::string url = Endpoints().ClientServerBaseUrl + ClientArchivePath(c.ClientType, State().TestMode);
  const fs::path archive = DownloadFile(c);
  LogLine("Worker: downloading client url='%s' dest='%s'", url.c_str(), archive.c_str());
  DownloadProgress progress;
  progress.label = "Downloading WoW client...";
  progress.percentScale = 65;
  switch (InstallClientArchive(url, archive, c.InstallPath, progress)) {
    case ClientArchiveResult::kInstalled:
      break;
    case ClientArchiveResult::kDownloadFailed:
      return FailPass("Worker: client download failed", c);
    case ClientArchiveResult::kExtractFailed:
      return FailPass("Worker: client extraction failed", c);
    // A pause is no error status: busy is cleared and a failed pass posted, so InstallValid stays
    // false until a resume starts a new pass.
    case ClientArchiveResult::kPaused:
      PostStatusText(kDownloadPausedText);
      State().WorkerBusy = false;
      PostDone(false, c);
      return false;
  }

  CreateDirectories(c.ClientPath);
  // The installed marker is written before the pending one is removed. If the process stops
  // between the two, ClientPresent still sees the installed marker first and counts the client as
  // present.
  CreateMarker(c.ClientPath);
  if (const fs::path pending = PendingMarker(c); !pending.empty()) {
    std::error_code ec;
    fs::remove(pending, ec);
  }
  // A downloaded Vanilla client gets its program path recorded now, so FinalCheck can find it.
  if (c.ClientType == 2) {
    const fs::path program = FindVanillaProgram(c.ClientPath);
    if (!program.empty()) {
      c.WowTweakedExePath = program.string();
      UpdateIfSameInstall(c, [&](LauncherConfig& live) { live.WowTweakedExePath = program.string(); });
    }
  }
  State().PlayReady = true;
  // FreshInstall is read once by OnWorkerDone's compare-and-swap, which offers the transfer.
  State().FreshInstall = true;
  Post(WM_APP_PLAY_READY, 1);
  PostProgress(100);
  return true;
}

// Finds a companion program below the client root when its recorded path is empty or gone.
void RepairCompanionPath(LauncherConfig& c, std::string LauncherConfig::*field, const char* name) {
  if (PathExists(c.*field)) return;
  const fs::path found = FindFileBelow(c.ClientPath, name, 2);
  if (found.empty()) return;
  c.*field = found.string();
  UpdateIfSameInstall(c, [&](LauncherConfig& live) { live.*field = found.string(); });
}

// Collects missing parts into one text. Example: Classic with the proxy absent and the addon
// folder present reports "HermesProxy.exe  ". An empty text means success and the Ready status.
void FinalCheck(LauncherConfig& c) {
  const bool addon = PathExists(GetAddOnsFolder(c.ClientType, c.ClientPath) / "QUORVEL");
  std::string missing;
  if (c.ClientType == 2) {
    if (!PathExists(c.WowTweakedExePath)) {
      const fs::path program = FindVanillaProgram(c.ClientPath);
      if (!program.empty()) {
        c.WowTweakedExePath = program.string();
        // The found Vanilla path is saved only when the live configuration still names this
        // installation.
        if (UpdateIfSameInstall(c, [&](LauncherConfig& live) { live.WowTweakedExePath = program.string(); }))
          SaveConfig();
      }
    }
    if (!PathExists(c.WowTweakedExePath)) missing += "Wow_tweaked.exe  ";
  } else {
    if (!PathExists(c.HermesExePath)) missing += "HermesProxy.exe  ";
    if (!PathExists(c.ArctiumExePath)) missing += "Arctium WoW Launcher.exe  ";
  }
  if (!addon) missing += "QUORVEL addon";
  if (missing.empty()) {
    SetStatus(StatusLine::Ready);
    PostProgress(100);
    PostDone(true, c);
    return;
  }
  LogLine("Worker: missing components: %s", missing.c_str());
  PostStatusText("Missing components: " + missing);
  SetStatus(StatusLine::Error);
  PostDone(false, c);
}

}  // namespace

// Vanilla ignores test mode. The test path is built once: rfind finds the dot of ".zip", giving
// "/1.14.2/WOW-1.14.2-new-new.zip".
std::string ClientArchivePath(int client_type, bool test_mode) {
  if (client_type == 2) return "/1.12.1/WOW-1.12.1.zip";
  static const std::string normal = "/1.14.2/WOW-1.14.2-new.zip";
  if (!test_mode) return normal;
  // Test mode asks for the next build: "-new" once more before the extension.
  static const std::string test = [] {
    std::string path = normal;
    path.insert(path.rfind('.'), "-new");
    return path;
  }();
  return test;
}

void Worker() {
  AppState& s = State();
  // Set again here, since StartWorkerThread callers may have set it separately; the value is the
  // same.
  s.WorkerBusy = true;
  // InstallValid stays false for the whole pass, so OnPlayCommand does nothing until the result
  // arrives.
  s.InstallValid = false;
  // The pass works on this copy; the configuration may change under it.
  LauncherConfig c = ConfigSnapshot();

  const bool present = ClientPresent(c);
  s.PlayReady = present;
  // Readiness is posted before any download, so the page can show it at once.
  Post(WM_APP_PLAY_READY, present ? 1 : 0);
  // A failed or paused InstallClient has already posted its result and cleared busy.
  if (!present && !InstallClient(c)) return;

  ports::Update().CheckAndBootstrapFFmpegDlls();
  SetStatus(StatusLine::Checking);
  PostProgress(0);
  if (c.ClientType == 1) {
    ports::Update().RunHermesUpdateCheck();
    // The updater may have installed HermesProxy or moved it: take the paths it left behind.
    const LauncherConfig now = ConfigSnapshot();
    // The paths the updater wrote are taken only while the configuration still names the folder
    // this pass checks.
    if (now.ClientPath == c.ClientPath) {
      c.HermesExePath = now.HermesExePath;
      c.ArctiumExePath = now.ArctiumExePath;
    }
    RepairCompanionPath(c, &LauncherConfig::ArctiumExePath, "Arctium WoW Launcher.exe");
    RepairCompanionPath(c, &LauncherConfig::HermesExePath, "HermesProxy.exe");
  }
  ports::Update().RunThirdPartyAddonUpdates();
  StampLastCheckTime();
  // Saved before busy is cleared, so a pass started after it reads the saved state.
  SaveConfig();
  s.WorkerBusy = false;
  FinalCheck(c);
}

bool StartWorkerIfIdle() {
  bool idle = false;
  // Only one caller can turn false into true, so two quick requests never start two workers.
  if (!State().WorkerBusy.compare_exchange_strong(idle, true)) return false;
  StartWorkerThread();
  return true;
}

bool UpdateIfSameInstall(const LauncherConfig& started, const std::function<void(LauncherConfig&)>& change) {
  ConfigGuard cfg;
  // Folder and type are compared under the guard, and the change is applied before it is released.
  // Nothing is saved here.
  if (cfg->ClientPath != started.ClientPath || cfg->ClientType != started.ClientType) return false;
  change(*cfg);
  return true;
}

void StartWorkerThread() {
  // When no thread starts, EndInstallPassNotRun ends the pass.
  if (!StartDetachedThread("Worker", Worker)) EndInstallPassNotRun("Worker: the install pass did not run");
}

std::int64_t OnWorkerDone(bool success, const WorkerResult* result) {
  AppState& s = State();
  const LauncherConfig c = ConfigSnapshot();
  LogLine("WM_APP_WORKER_DONE: success=%d%s", success ? 1 : 0, result ? " (installation pass)" : "");
  platform::Backend& desk = platform::Current();
  // A stale result only clears the flags; it never marks the new folder valid.
  if (result && result->client_path != c.ClientPath) {
    // Another installation was chosen while this pass ran (no second worker could start then):
    // its result says nothing about the new one, which gets its own pass now.
    LogLine("WM_APP_WORKER_DONE: result for '%s' ignored, the installation is now '%s'", result->client_path.c_str(),
            c.ClientPath.c_str());
    s.Launching = false;
    s.InstallValid = false;
    PostStateToWebView(false);
    // The new installation gets its own pass only when a folder is configured.
    if (!c.ClientPath.empty()) (void)StartWorkerIfIdle();
    return 0;
  }
  // A result-less message while a pass runs only ends the launch; InstallValid is left to the
  // pass.
  if (!result && s.WorkerBusy) {
    // A launch ended while a pass runs: that pass, not the launch, says whether the installation
    // is whole.
    s.Launching = false;
    PostStateToWebView(false);
    return 0;
  }
  // A launch end without a running pass also lands here with success 1 and restores the ready
  // state.
  if (success && !c.ClientPath.empty()) {
    s.Launching = false;
    s.InstallValid = true;
    s.PlayReady = true;
    // The recent list takes the install folder, falling back to the client folder.
    if (AddRecentInstall(c.InstallPath.empty() ? c.ClientPath : c.InstallPath)) SaveConfig();
    if (c.ClientType == 1) MarkBuildFilesReadOnly(c.ClientPath);
    PostStateToWebView(false);
    SetStatus(StatusLine::Ready);
    (void)EnsureReplaySaveFolder();
    ApplyRealm(c.RealmIndex);
  } else {
    s.Launching = false;
    s.InstallValid = false;
    PostStateToWebView(false);
  }
  s.TaskbarProgressActive = false;
  desk.Taskbar().SetProgress(success ? platform::Taskbar::State::None : platform::Taskbar::State::Error, 0);

  bool fresh = true;
  // The compare-and-swap turns FreshInstall back to false, so the shortcut and transfer question
  // follow only the first success after a download.
  if (success && s.FreshInstall.compare_exchange_strong(fresh, false)) {
    ports::Update().EnsureDesktopShortcut(false);
    const int answer = ShowBox("Transfer from existing installation?",
                               "Client installed successfully!\r\n\r\n"
                               "Do you have an existing WoW installation you'd like to\r\n"
                               "transfer your UI, macros, addons, and settings from?",
                               platform::Buttons::YesNo, platform::Icon::Question);
    // Yes posts the transfer command instead of running it inside this handler.
    if (answer == platform::IdYes) Post(WM_COMMAND, CMD_TRANSFER);
  }
  return 0;
}
