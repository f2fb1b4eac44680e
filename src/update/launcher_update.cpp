#include "update/launcher_update.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <utility>

#include "app/app_state.h"
#include "app/config.h"
#include "app/endpoints.h"
#include "app/message_box.h"
#include "app/messages.h"
#include "app/ports.h"
#include "app/status.h"
#include "app/update_trial.h"
#include "app/version.h"
#include "base/atomic_file.h"
#include "base/file_sync.h"
#include "base/log.h"
#include "base/path_checks.h"
#include "json/json_reader.h"
#include "net/download_progress.h"
#include "net/file_tree.h"
#include "net/http_download.h"
#include "net/release_manifest.h"
#include "net/signed_release.h"
#include "net/version.h"
#include "net/zip_extract.h"
#include "platform/paths.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "update/program_file.h"
#include "update/self_test.h"
#include "update/update_unit.h"

namespace fs = std::filesystem;

namespace {

struct Arguments {
  std::mutex lock;
  std::vector<std::string> list;
  // The program file that was swapped, to start after the shutdown; empty when none was. Kept
  // from before the swap: afterwards this process's own path names the ".old" file.
  fs::path relaunch_program;
};
Arguments& ProgramArguments() {
  static Arguments arguments;
  return arguments;
}

platform::Backend& Desk() { return platform::Current(); }

// The swap's boxes have no owner: the main window is on its way out.
void ShowSwapError(const std::string& text) {
  (void)ShowBoxWithoutOwner("Update Failed", text, platform::Buttons::Ok, platform::Icon::Error);
}

// A rename within one file system; across file systems a copy to a temporary name beside the
// target, flushed and renamed, so the target never names half a program. Permissions are kept.
bool MoveFile(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::rename(from, to, ec);
  if (!ec) return SyncFolder(to.parent_path());
  if (ec != std::errc::cross_device_link) return false;
  const fs::perms perms = fs::status(from, ec).permissions();
  if (ec || !CopyFileAtomic(from, to, static_cast<mode_t>(perms & fs::perms::mask))) return false;
  fs::remove(from, ec);
  return true;
}

bool ConfirmClassicSessionEnd() {
  return State().LaunchedClassicGames <= 0 ||
         ShowBox("Update Launcher",
                 "A 1.14 game session is currently running and will be disconnected when the launcher restarts to "
                 "apply the update.\r\n\r\nContinue?",
                 platform::Buttons::YesNo, platform::Icon::Warning) == platform::IdYes;
}

// The release as verified: its whole unpacked tree, so that it can be checked against its signed
// list again right before the swap.
ReleaseCheck CheckStagedRelease(const fs::path& release) {
  return VerifyUnpackedRelease(release, Endpoints().UpdateSigningPublicKey, kLauncherVersion,
                               ReleaseVersionRule::kNewer);
}

// Unpacks the archive into this run's own folder, where the program, the web view module (when
// one sits beside the running program) and the page files wait in the tree as the archive has
// them, but only after every unpacked file matched the signed list of a release newer than this
// one: the page can set the command Play runs and the module is loaded into this process, so
// neither is less trusted than the program.
bool StageUpdate(const fs::path& zip, const fs::path& staged) {
  const fs::path release = staged.parent_path();
  std::error_code ec;
  const bool with_module = fs::exists(LauncherProgramPath().parent_path() / kArchiveModuleName, ec);
  bool staged_ok = ExtractZip(zip, release, false, {});
  if (staged_ok) {
    const ReleaseCheck check = CheckStagedRelease(release);
    if (!check.ok) LogLine("RunLauncherUpdateCheck: the update is refused: %s", check.reason.c_str());
    staged_ok = check.ok;
  }
  for (const char* needed : {kArchiveProgramName, with_module ? kArchiveModuleName : nullptr}) {
    if (staged_ok && needed && !fs::is_regular_file(release / needed, ec)) {
      LogLine("RunLauncherUpdateCheck: the archive has no '%s' at its root", needed);
      staged_ok = false;
    }
  }
  // Archives do not always keep the execute bit, and the program is run before the swap.
  if (staged_ok) fs::permissions(staged, fs::perms::owner_exec, fs::perm_options::add, ec);
  return staged_ok && !ec;
}

// A folder of its own for each check, so two checks or a leftover of an earlier one never share
// a name; only this user can enter it.
fs::path NewRunFolder() {
  std::string name = TempFilePath("update-XXXXXX").string();
  if (name.size() <= 13 || ::mkdtemp(name.data()) == nullptr) return {};
  return name;
}

// Deletes what a check staged: the program, the module, the page and the run's folder (the one
// holding the release's tree).
void DeleteStaged(const fs::path& staged) {
  DeleteTree(staged);
  DeleteTree(StagedModulePath(staged));
  DeleteTree(StagedPagePath(staged));
  const fs::path run = staged.parent_path().parent_path();
  if (run.filename().string().rfind("update-", 0) == 0) DeleteTree(run);
}

// One update check at a time, in this process and any other of this user: the start-up check and
// "Check for updates" must not download, stage and swap over each other.
class UpdateCheckLock {
 public:
  UpdateCheckLock() {
    fd_ = ::open((platform::DataFolder() / "launcher_update.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    held_ = fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
  }
  ~UpdateCheckLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  UpdateCheckLock(const UpdateCheckLock&) = delete;
  UpdateCheckLock& operator=(const UpdateCheckLock&) = delete;
  [[nodiscard]] bool Held() const { return held_; }

 private:
  int fd_ = -1;
  bool held_ = false;
};

// Replaces `current` by `replacement`, keeping the old file as current + ".old"; on failure
// everything is as before. A current file that does not exist yet is simply placed.
enum class Swap { kDone, kRenameFailed, kPlaceFailed };
Swap SwapFile(const fs::path& current, const fs::path& replacement) {
  const fs::path backup = BackupOf(current);
  DeleteTree(backup);
  std::error_code ec;
  if (fs::exists(current, ec)) {
    fs::rename(current, backup, ec);
    if (ec) return Swap::kRenameFailed;
  }
  if (!MoveFile(replacement, current)) {
    fs::rename(backup, current, ec);
    return Swap::kPlaceFailed;
  }
  fs::permissions(current, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                  fs::perm_options::add, ec);
  return Swap::kDone;
}

// Swaps the program, its module and its page, in that order; a step that fails puts back what the
// earlier ones changed. The trial marker is already there, so a cut at any point is rolled back.
Swap SwapUnit(const LauncherUnit& unit, const fs::path& new_program) {
  const Swap program = SwapFile(unit.program, new_program);
  if (program != Swap::kDone) return program;
  UpdateStepDone("program");
  const fs::path new_module = StagedModulePath(new_program);
  std::error_code ec;
  if (fs::exists(new_module, ec) && SwapFile(unit.module, new_module) != Swap::kDone) {
    // The new program cannot run with the old module: both go back.
    (void)RollBackUnit(unit);
    return Swap::kPlaceFailed;
  }
  UpdateStepDone("module");
  const fs::path new_page = StagedPagePath(new_program);
  if (IsFolder(new_page) && !SwapPage(unit, new_page)) {
    (void)RollBackUnit(unit);
    return Swap::kPlaceFailed;
  }
  UpdateStepDone("page");
  return Swap::kDone;
}

}  // namespace

void SetProgramArguments(std::vector<std::string> arguments) {
  std::lock_guard guard(ProgramArguments().lock);
  ProgramArguments().list = std::move(arguments);
}

std::vector<std::string> RelaunchArguments(const std::vector<std::string>& current) {
  std::vector<std::string> out;
  for (const std::string& a : current) {
    if (a != "--relaunch") out.push_back(a);
  }
  out.emplace_back("--relaunch");
  return out;
}

void RunLauncherUpdateCheck() {
  if (State().WorkerBusy) {
    LogLine("RunLauncherUpdateCheck: an installation pass is running; the next pass checks again");
    return;
  }
  const UpdateCheckLock lock;
  if (!lock.Held()) {
    LogLine("RunLauncherUpdateCheck: another update check is running; this one is skipped");
    return;
  }
  const fs::path current = LauncherProgramPath();
  std::error_code ec;
  // While this program is still on trial, the previous one is what a rollback puts back.
  if (!fs::exists(UpdateTrialMarker(), ec)) DeleteBackups(InstalledUnit());
  if (!PackagedShareFolder().empty()) {
    // Installed from a package (even one unpacked into a folder we could write as root): the
    // package manager owns the program file and would put it back.
    LogLine(
        "RunLauncherUpdateCheck: installed from a package under '%s'; launcher updates come from the system's "
        "package manager",
        current.parent_path().parent_path().c_str());
    return;
  }
  if (::access(current.parent_path().c_str(), W_OK) != 0) {
    // A system-wide install: the program file belongs to the package manager.
    LogLine("RunLauncherUpdateCheck: '%s' is not writable; launcher updates come from the system's package manager",
            current.parent_path().c_str());
    return;
  }

  if (Endpoints().UpdateSigningPublicKey.empty()) {
    // Nothing this build could download would prove itself: offering it would only fail later.
    LogLine("RunLauncherUpdateCheck: this build names no update signing key; launcher updates are off");
    return;
  }

  ManifestFallbackRequest request;
  request.component = kComponentLauncher;
  request.path = "/launcher";
  request.latest_file = State().TestMode ? kLatestTestManifest : kLatestManifest;
  const std::string manifest = FetchManifestWithFallback(request).manifest;
  if (manifest.empty()) {
    LogLine("RunLauncherUpdateCheck: primary + backup both unreachable");
    return;
  }
  const std::string remote = JsonGetRawString(manifest, "tag_name");
  const std::string local = kLauncherVersion;
  LogLine("RunLauncherUpdateCheck: local='%s' remote='%s'", local.c_str(), remote.c_str());
  if (!ShouldOfferUpdate(remote, local)) return;

  // Whatever keeps the update from following the question is written down: a player who was
  // never asked must be told apart from one who said No.
  const std::int64_t answer = Desk().Loop().Send(platform::MakeMessage(WM_APP_ASK_UPDATE, 2, remote + "\n" + local));
  if (answer != platform::IdYes) {
    LogLine(answer == platform::IdNo ? "RunLauncherUpdateCheck: update to '%s' declined"
                                     : "RunLauncherUpdateCheck: the question for '%s' was not answered (the launcher "
                                       "is closing); the next start asks again",
            remote.c_str());
    return;
  }
  if (!ConfirmClassicSessionEnd()) return;

  ReleaseAsset asset = PickFullZipAsset(manifest);
  if (asset.url.empty()) asset = ReleaseAsset{DefaultFullArchiveUrl(), 0, {}};
  LogLine("RunLauncherUpdateCheck: downloading update url='%s'", asset.url.c_str());
  const std::string label = "Downloading launcher update...";
  PostStatusText(label);
  PostProgress(0);
  const fs::path run = NewRunFolder();
  if (run.empty()) {
    LogLine("RunLauncherUpdateCheck: no private folder for the update could be made");
    return;
  }
  const fs::path zip = run / "QUORVEL-Launcher-Full.zip";
  DownloadProgress progress{label, 100};
  if (!HttpDownload(
          asset.url, zip, [&progress](std::uint64_t done, std::uint64_t total) { progress.Report(done, total); },
          asset.size, false, asset.sha256)) {
    LogLine("RunLauncherUpdateCheck: download failed");
    DeleteTree(run);
    ShowBox("Update Failed", "Failed to download the launcher update.\nCheck your internet connection and try again.",
            platform::Buttons::Ok, platform::Icon::Error);
    return;
  }

  const fs::path staged = run / "release" / kArchiveProgramName;
  const bool ok = StageUpdate(zip, staged);
  DeleteTree(zip);
  const fs::path staged_page = StagedPagePath(staged);
  if (ok && !PassesSelfTest(staged, IsFolder(staged_page) ? staged_page : fs::path(), std::chrono::seconds(20))) {
    // Signed, but it would not start here: the running launcher stays as it is.
    DeleteStaged(staged);
    ShowBox("Update Failed",
            "The launcher update was not installed: the new version does not start on this system.\nThe previous "
            "version is still active.",
            platform::Buttons::Ok, platform::Icon::Error);
    return;
  }
  // The program has run meanwhile: the tree is checked against its list again right before the swap.
  const ReleaseCheck again = ok ? CheckStagedRelease(staged.parent_path()) : ReleaseCheck{};
  if (ok && !again.ok) LogLine("RunLauncherUpdateCheck: the staged update changed: %s", again.reason.c_str());
  if (again.ok && fs::is_regular_file(staged, ec)) {
    // The swap runs on the main thread while this check still holds the lock. A window that is
    // gone took nothing: what was staged goes.
    if (Desk().Loop().Send(platform::MakeMessage(WM_APP_APPLY_LAUNCHER_UPDATE, 0, staged.string())) != 1)
      DeleteStaged(staged);
    return;
  }
  LogLine("RunLauncherUpdateCheck: extraction failed");
  DeleteStaged(staged);
  ShowBox("Update Failed", "Failed to extract the launcher update.\nThe previous version is still active.",
          platform::Buttons::Ok, platform::Icon::Error);
}

fs::path StagedModulePath(const fs::path& staged_program) {
  // Beside the staged program under its own name, where that program's self-test loads it.
  return staged_program.parent_path() / kArchiveModuleName;
}
fs::path StagedPagePath(const fs::path& staged_program) { return staged_program.parent_path() / "ui"; }

void ApplyLauncherUpdate(const fs::path& new_program, std::chrono::milliseconds ready_limit) {
  const LauncherUnit unit = InstalledUnit();
  if (State().RecordingActive && ShowBox("Recorder Running", "The screen recorder is still running.\n\nQuit anyway?",
                                         platform::Buttons::YesNo, platform::Icon::Question) != platform::IdYes) {
    // The same question a close asks: a restart must not take the replay buffer without it. The
    // staged page and module belong to the program that was not installed, so they go too.
    LogLine("ApplyLauncherUpdate: the recorder keeps running; the update is left for later");
    DeleteStaged(new_program);
    return;
  }
  // A previous release's backups must not pass for this one's; then the trial begins before
  // anything moves, so a cut anywhere after this line is rolled back.
  DeleteBackups(unit);
  std::error_code ec;
  fs::remove(TrialPidFile(unit), ec);  // an earlier trial's process id must not be taken for this one's
  if (!WriteFileAtomic(unit.marker, kMarkerSwapping, 0600)) {
    DeleteStaged(new_program);
    ShowSwapError("Failed to place the new launcher EXE.\nThe update was rolled back.");
    return;
  }
  UpdateStepDone("marker");
  if (!StartRollbackGuard(unit, ready_limit)) LogLine("ApplyLauncherUpdate: the rollback guard did not start");
  UpdateStepDone("guard");
  const Swap swapped = SwapUnit(unit, new_program);
  if (swapped != Swap::kDone) {
    fs::remove(unit.marker, ec);
    DeleteStaged(new_program);
    ShowSwapError(swapped == Swap::kRenameFailed
                      ? "Failed to rename the current launcher EXE.\nMake sure the launcher is not running from a "
                        "read-only location."
                      : "Failed to place the new launcher EXE.\nThe update was rolled back.");
    return;
  }
  DeleteStaged(new_program);

  SaveConfig();
  {
    std::lock_guard guard(ProgramArguments().lock);
    ProgramArguments().relaunch_program = unit.program;
  }
  // The normal way out: the recorder stops and lets a replay being saved finish, HermesProxy ends.
  // The new program starts once all that is done (FinishLauncherUpdate).
  Desk().Loop().Post(platform::MakeMessage(WM_DESTROY));
}

namespace {

std::unique_ptr<platform::ChildProcess> StartProgram(const fs::path& program, const std::vector<std::string>& args,
                                                     int* error) {
  platform::ProcessStart start;
  start.argv = {program.string()};
  start.argv.insert(start.argv.end(), args.begin(), args.end());
  start.working_dir = program.parent_path();
  start.detached = true;
  return platform::ChildProcess::Start(start, error);
}

}  // namespace

bool FinishLauncherUpdate(std::chrono::milliseconds ready_limit) {
  std::vector<std::string> args;
  fs::path current;
  {
    std::lock_guard guard(ProgramArguments().lock);
    current = std::exchange(ProgramArguments().relaunch_program, fs::path());
    if (current.empty()) return false;
    args = RelaunchArguments(ProgramArguments().list);
  }
  const LauncherUnit unit = InstalledUnit();
  // The trial's time starts now, whatever the shutdown took.
  if (!WriteFileAtomic(unit.marker, kMarkerOnTrial, 0600))
    LogLine("FinishLauncherUpdate: the trial marker was not renewed");
  int error = 0;
  std::unique_ptr<platform::ChildProcess> child = StartProgram(current, args, &error);
  if (child) (void)WriteFileAtomic(TrialPidFile(unit), std::to_string(child->Pid()) + "\n", 0600);
  UpdateStepDone("relaunched");
  std::string failure;
  if (!child) {
    failure = "could not be started (errno " + std::to_string(error) + ")";
  } else {
    // Waits for the new page's "ready", which removes the marker.
    const auto deadline = std::chrono::steady_clock::now() + ready_limit;
    std::error_code ec;
    while (fs::exists(UpdateTrialMarker(), ec) && child->Running() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!fs::exists(UpdateTrialMarker(), ec)) return true;
    failure = child->Running() ? "did not become ready in time" : "ended before it was ready";
    child->Terminate();
    (void)child->Wait(std::chrono::milliseconds(5000));
  }
  LogLine("FinishLauncherUpdate: the new launcher %s; putting the previous one back", failure.c_str());
  const bool restored = RollBackUnit(unit);
  (void)ShowBoxWithoutOwner("Update Failed",
                            restored ? "The new launcher could not start.\nThe update was rolled back."
                                     : "The new launcher could not start, and the previous one could not be put back.",
                            platform::Buttons::Ok, platform::Icon::Error);
  if (restored && !StartProgram(current, args, &error)) {
    LogLine("FinishLauncherUpdate: could not start the previous launcher again (errno %d)", error);
  }
  return false;
}

bool RollBackUnconfirmedUpdate(std::chrono::seconds ready_limit) {
  const fs::path marker = UpdateTrialMarker();
  std::error_code ec;
  const auto written = fs::last_write_time(marker, ec);
  if (ec) return false;
  // A trial still inside its time belongs to a start that may yet say "ready".
  if (fs::file_time_type::clock::now() - written < ready_limit) return false;
  const bool restored = RollBackUnit(InstalledUnit());
  LogLine("Update: the launcher installed by the last update never became ready; %s",
          restored ? "the previous version was put back" : "no previous version was there to put back");
  std::fprintf(stderr, "QUORVEL Launcher: the last update never started properly; %s\n",
               restored ? "the previous version was put back" : "no previous version was there to put back");
  return restored;
}
