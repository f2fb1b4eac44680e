#include "update/launcher_update.h"

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <mutex>

#include "app/app_state.h"
#include "app/config.h"
#include "app/endpoints.h"
#include "app/ports.h"
#include "base/log.h"
#include "app/message_box.h"
#include "app/messages.h"
#include "base/path_checks.h"
#include "app/status.h"
#include "app/version.h"
#include "net/download_progress.h"
#include "net/file_tree.h"
#include "net/http_download.h"
#include "json/json_reader.h"
#include "net/release_manifest.h"
#include "net/version.h"
#include "net/zip_extract.h"
#include "platform/paths.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "platform/signature.h"
#include "update/program_file.h"

namespace fs = std::filesystem;

namespace {

struct Arguments {
  std::mutex lock;
  std::vector<std::string> list;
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

// A rename within one file system, else a copy that keeps the file's permissions.
bool MoveFile(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::rename(from, to, ec);
  if (!ec) return true;
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
  if (ec) return false;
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

std::string ReadSmallFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string bytes;
  // A signature is 64 bytes; anything much larger is not one.
  bytes.resize(256);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

// A file of the unpacked archive whose signature (its name + ".sig") holds, or why not (logged).
bool Proven(const fs::path& file) {
  const std::string& key = Endpoints().UpdateSigningPublicKey;
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) {
    LogLine("RunLauncherUpdateCheck: the archive has no '%s' at its root", file.filename().c_str());
    return false;
  }
  if (key.empty()) {
    LogLine("RunLauncherUpdateCheck: this build names no update signing key; the update is refused");
    return false;
  }
  const fs::path signature = file.string() + kSignatureSuffix;
  if (!platform::VerifyFileSignature(file, ReadSmallFile(signature), key)) {
    LogLine("RunLauncherUpdateCheck: the signature '%s' is missing or does not match; the update is refused",
            signature.filename().c_str());
    return false;
  }
  return true;
}

// Unpacks the archive and stages the signed program (and the signed web view module when one sits
// beside the running program) and the UI files; true when everything needed was staged. An
// archive with any file not proven by its signature stages nothing: the page's files and the
// module run with the same rights as the program.
bool StageUpdate(const fs::path& zip, const fs::path& staged) {
  const fs::path unpacked = TempFilePath("quorvel_upd_tmp");
  DeleteTree(unpacked);
  DeleteTree(staged);
  DeleteTree(StagedModulePath(staged));
  std::error_code ec;
  const bool with_module = fs::exists(LauncherProgramPath().parent_path() / kArchiveModuleName, ec);
  bool staged_ok = ExtractZip(zip, unpacked, false, {}) && Proven(unpacked / kArchiveProgramName) &&
                   (!with_module || Proven(unpacked / kArchiveModuleName)) &&
                   MoveFile(unpacked / kArchiveProgramName, staged) &&
                   (!with_module || MoveFile(unpacked / kArchiveModuleName, StagedModulePath(staged)));
  if (!staged_ok) DeleteTree(StagedModulePath(staged));
  if (staged_ok && IsFolder(unpacked / "ui")) {
    const fs::path pending = platform::DataFolder() / "ui_pending";
    DeleteTree(pending);
    CreateDirectories(pending);
    MoveTreeContents(unpacked / "ui", pending);
  }
  DeleteTree(unpacked);
  return staged_ok;
}

// Replaces `current` by `replacement`, keeping the old file as current + ".old"; on failure
// everything is as before. A current file that does not exist yet is simply placed.
enum class Swap { kDone, kRenameFailed, kPlaceFailed };
Swap SwapFile(const fs::path& current, const fs::path& replacement) {
  const fs::path backup = current.string() + ".old";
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

void RestoreBackup(const fs::path& current) {
  std::error_code ec;
  fs::rename(current.string() + ".old", current, ec);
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
  if (State().WorkerBusy) return;
  const fs::path current = LauncherProgramPath();
  DeleteTree(fs::path(current.string() + ".old"));
  DeleteTree(current.parent_path() / (std::string(kArchiveModuleName) + ".old"));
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

  if (Desk().Loop().Send(platform::MakeMessage(WM_APP_ASK_UPDATE, 2, remote + "\n" + local)) != platform::IdYes) {
    return;
  }
  if (!ConfirmClassicSessionEnd()) return;

  ReleaseAsset asset = PickFullZipAsset(manifest);
  if (asset.url.empty()) asset = ReleaseAsset{DefaultFullArchiveUrl(), 0, {}};
  LogLine("RunLauncherUpdateCheck: downloading update url='%s'", asset.url.c_str());
  const std::string label = "Downloading launcher update...";
  PostStatusText(label);
  PostProgress(0);
  const fs::path zip = TempFilePath("quorvel_launcher_update.zip");
  DownloadProgress progress{label, 100};
  if (!HttpDownload(
          asset.url, zip, [&progress](std::uint64_t done, std::uint64_t total) { progress.Report(done, total); },
          asset.size, false, asset.sha256)) {
    LogLine("RunLauncherUpdateCheck: download failed");
    DeleteTree(zip);
    ShowBox("Update Failed", "Failed to download the launcher update.\nCheck your internet connection and try again.",
            platform::Buttons::Ok, platform::Icon::Error);
    return;
  }

  const fs::path staged = TempFilePath("quorvel_launcher_new");
  const bool ok = StageUpdate(zip, staged);
  DeleteTree(zip);
  std::error_code ec;
  if (ok && fs::is_regular_file(staged, ec)) {
    Desk().Loop().Send(platform::MakeMessage(WM_APP_APPLY_LAUNCHER_UPDATE, 0, staged.string()));
    return;
  }
  LogLine("RunLauncherUpdateCheck: extraction failed");
  DeleteTree(staged);
  ShowBox("Update Failed", "Failed to extract the launcher update.\nThe previous version is still active.",
          platform::Buttons::Ok, platform::Icon::Error);
}

fs::path StagedModulePath(const fs::path& staged_program) { return staged_program.string() + ".webview.so"; }

void ApplyLauncherUpdate(const fs::path& new_program) {
  const fs::path current = LauncherProgramPath();
  const fs::path new_module = StagedModulePath(new_program);
  const Swap program = SwapFile(current, new_program);
  if (program == Swap::kRenameFailed) {
    DeleteTree(new_program);
    DeleteTree(new_module);
    ShowSwapError(
        "Failed to rename the current launcher EXE.\nMake sure the launcher is not running from a read-only "
        "location.");
    return;
  }
  std::error_code ec;
  if (program == Swap::kDone && fs::exists(new_module, ec) &&
      SwapFile(current.parent_path() / kArchiveModuleName, new_module) != Swap::kDone) {
    // The new program cannot run with the old module: both go back.
    DeleteTree(current);
    RestoreBackup(current);
    DeleteTree(new_module);
    ShowSwapError("Failed to place the new launcher EXE.\nThe update was rolled back.");
    return;
  }
  if (program == Swap::kPlaceFailed) {
    DeleteTree(new_module);
    ShowSwapError("Failed to place the new launcher EXE.\nThe update was rolled back.");
    return;
  }

  SaveConfig();
  ports::Page().ReleaseWebView();
  const fs::path data = platform::DataFolder();
  if (IsFolder(data / "ui_pending")) {
    DeleteTree(data / "ui");
    fs::rename(data / "ui_pending", data / "ui", ec);
    if (ec) LogLine("ApplyLauncherUpdate: ui_pending stays for the next start (%s)", ec.message().c_str());
  }

  std::vector<std::string> argv{current.string()};
  {
    std::lock_guard guard(ProgramArguments().lock);
    for (std::string& a : RelaunchArguments(ProgramArguments().list)) argv.push_back(std::move(a));
  }
  int error = 0;
  if (!platform::StartDetached(argv, current.parent_path(), &error)) {
    LogLine("ApplyLauncherUpdate: could not start the new launcher (errno %d)", error);
  }
  Desk().Loop().Quit(0);
}
