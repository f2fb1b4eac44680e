#include "update/hermes_updater.h"

#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "app/config.h"
#include "app/message_box.h"
#include "app/ports.h"
#include "app/status.h"
#include "base/log.h"
#include "base/path_checks.h"
#include "json/json_reader.h"
#include "net/download_progress.h"
#include "net/file_digest.h"
#include "net/file_tree.h"
#include "net/hermes_list.h"
#include "net/http_download.h"
#include "net/release_manifest.h"
#include "net/version.h"
#include "net/zip_extract.h"

namespace fs = std::filesystem;

namespace {

// The folder the release is unpacked into: where the configured proxy lives, else the client.
fs::path TargetFolder(const LauncherConfig& c) {
  const fs::path exe = c.HermesExePath;
  if (!exe.empty() && exe.has_parent_path() && exe.parent_path() != exe.root_path()) return exe.parent_path();
  return c.ClientPath;
}

bool IsFile(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// After an unpack: points HermesExePath at the proxy found there, preferring a native build, and
// stamps a native build with the release version it came from.
void AdoptInstalledProxy(const fs::path& folder, const std::string& version) {
  std::error_code ec;
  const fs::path native = folder / kHermesNativeName;
  const fs::path windows = folder / kHermesWindowsName;
  fs::path chosen;
  if (IsFile(native) && !StartsLikePe(native)) {
    // Archives do not always keep the execute bit.
    fs::permissions(native, fs::perms::owner_exec | fs::perms::group_exec, fs::perm_options::add, ec);
    std::ofstream(folder / kHermesStampFile, std::ios::trunc) << version << "\n";
    chosen = native;
  } else {
    DeleteTree(folder / kHermesStampFile);
    if (fs::exists(windows, ec)) chosen = windows;
  }
  if (chosen.empty()) return;
  LockConfig()->HermesExePath = chosen.string();
}

// What an unpack cut off by a crash left: the previous native proxy is put back when the new one
// never arrived and dropped when it did. The stamp was taken away before that unpack, so the
// version check below fetches the release again either way.
void RecoverCutUnpack(const fs::path& target) {
  const fs::path previous = target / "HermesProxy.previous";
  if (!IsFile(previous)) return;
  std::error_code ec;
  if (!IsFile(target / kHermesNativeName)) fs::rename(previous, target / kHermesNativeName, ec);
  DeleteTree(previous);
  LogLine("RunHermesUpdateCheck: an earlier update was cut off; fetching the release again");
}

}  // namespace

void RunHermesUpdateCheck() {
  RecoverCutUnpack(TargetFolder(ConfigSnapshot()));
  const bool force = MarkerExists(kHermesResetMarker);
  if (force) {
    DeleteMarker(kHermesResetMarker);
    LogLine("RunHermesUpdateCheck: reset pending, forcing re-download");
  }

  ManifestFallbackRequest request;
  request.component = kComponentHermes;
  request.path = "/hermes";
  request.latest_file = kLatestManifest;
  const std::string manifest = FetchManifestWithFallback(request).manifest;
  if (manifest.empty()) {
    LogLine("RunHermesUpdateCheck: R2 primary + backup both unreachable");
    return;
  }

  const std::string remote = JsonGetRawString(manifest, "tag_name");
  std::string local;
  if (!force) {
    local = HermesLocalVersion();
    if (local.empty()) {
      LogLine("RunHermesUpdateCheck: could not read local version from HermesProxy.exe PE header (path='%s')",
              ConfigSnapshot().HermesExePath.c_str());
    }
  }
  LogLine("RunHermesUpdateCheck: local='%s' remote='%s'", local.c_str(), remote.c_str());
  if (!ShouldOfferUpdate(remote, local)) return;

  if (ports::Launch().HermesRunning() &&
      ShowBox("HermesProxy Update",
              "A HermesProxy update is available.\r\n\r\nUpdating now will disconnect your current game session. "
              "Update now?",
              platform::Buttons::YesNo, platform::Icon::Question) != platform::IdYes) {
    return;
  }

  const ReleaseAsset asset = PickPlatformAsset(manifest);
  if (asset.url.empty()) {
    LogLine("RunHermesUpdateCheck: no asset URL in release JSON");
    PostStatusText(
        "HermesProxy update failed: no download URL found in the GitHub release. Check launcher.log for details.");
    return;
  }

  if (!CheckListedAsset(asset, "RunHermesUpdateCheck")) {
    PostStatusText("HermesProxy update failed: download error. Check launcher.log for details.");
    return;
  }

  SetStatus(StatusLine::DownloadingHermes);
  PostProgress(0);
  const fs::path zip = DownloadCachePath("hermes_update.zip");
  DownloadProgress progress{"Downloading HermesProxy update...", 70};
  if (!HttpDownload(
          asset.url, zip, [&progress](std::uint64_t done, std::uint64_t total) { progress.Report(done, total); },
          asset.size, false, asset.sha256)) {
    LogLine("RunHermesUpdateCheck: download failed (url='%s')", asset.url.c_str());
    DeleteTree(zip);
    PostStatusText("HermesProxy update failed: download error. Check launcher.log for details.");
    return;
  }

  // The proxy runs on every Play: only an archive the maker's signed list names is unpacked.
  const std::optional<std::string> digest = Sha256File(zip);
  std::string why = "the download cannot be read";
  if (!digest || !HermesAssetVouched(*digest, remote, why)) {
    LogLine("RunHermesUpdateCheck: the download is refused: %s (url='%s')", why.c_str(), asset.url.c_str());
    DeleteTree(zip);
    PostStatusText(
        "HermesProxy update refused: QUORVEL does not vouch for this download. Check launcher.log for details.");
    // Without any proxy the next Play cannot start: the player is told why, not left guessing.
    if (!PathExists(ConfigSnapshot().HermesExePath)) {
      ShowBox("Download Refused",
              "HermesProxy was downloaded but not installed: QUORVEL does not vouch for this download, so it may "
              "have been altered on the way.\r\n\r\nNothing from the download was run. The game cannot start "
              "without HermesProxy; please try again later, and if this keeps happening, tell the QUORVEL team.",
              platform::Buttons::Ok, platform::Icon::Error);
    }
    return;
  }

  SetStatus(StatusLine::ExtractingHermes);
  const fs::path target = TargetFolder(ConfigSnapshot());
  CreateDirectories(target);
  if (ports::Launch().HermesRunning()) {
    // The program file must not be in use while it is replaced.
    ports::Launch().TerminateHermes();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  // A native proxy of the last release must not pass for this release when this one has none.
  const fs::path native = target / kHermesNativeName;
  const fs::path previous = target / "HermesProxy.previous";
  std::error_code ec;
  DeleteTree(previous);
  // Until the unpack is whole the proxy has no version: a crash in between leaves one that the
  // next check does not take for current.
  DeleteTree(target / kHermesStampFile);
  if (IsFile(native)) fs::rename(native, previous, ec);
  const bool ok = ExtractZip(zip, target, true, {});
  DeleteTree(zip);
  if (ok || IsFile(native)) {
    DeleteTree(previous);
  } else {
    fs::rename(previous, native, ec);
  }
  if (!ok) {
    LogLine("RunHermesUpdateCheck: extraction failed (zip='%s', dest='%s')", zip.c_str(), target.c_str());
    PostStatusText(
        "HermesProxy update failed: could not extract the downloaded archive. Check launcher.log for details.");
    return;
  }
  AdoptInstalledProxy(target, remote);
  PostProgress(100);
}
