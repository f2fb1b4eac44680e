#include "update/ffmpeg_bootstrap.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/app_state.h"
#include "app/config.h"
#include "app/endpoints.h"
#include "app/status.h"
#include "app/version.h"
#include "base/log.h"
#include "base/path_checks.h"
#include "media/ffmpeg_loader.h"
#include "net/file_tree.h"
#include "net/http_download.h"
#include "net/release_manifest.h"
#include "net/signed_release.h"
#include "net/zip_extract.h"
#include "platform/paths.h"

namespace fs = std::filesystem;

namespace {

bool ClientInstalled(const LauncherConfig& c) {
  if (PathExists(InstallMarkerPath())) return true;
  const fs::path era = fs::path(c.ClientPath) / "_classic_era_";
  if (c.ClientType != 2) return PathExists(era / "WowClassic.exe");
  return PathExists(c.WowTweakedExePath.empty() ? era / "Wow_tweaked.exe" : fs::path(c.WowTweakedExePath));
}

// Only this user may change the file: a plain file (not a link), its own, written by nobody else.
bool OwnedAndClosed(const fs::path& path, bool folder) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || st.st_uid != ::geteuid()) return false;
  if (folder) return S_ISDIR(st.st_mode) && (st.st_mode & 077) == 0;
  return S_ISREG(st.st_mode) && (st.st_mode & 022) == 0;
}

// The whole set, each library the maker's by the kept list, without loading any of them.
bool LibrariesVouched(const fs::path& folder) {
  if (!OwnedAndClosed(folder, true)) return false;
  std::vector<std::string> names(FfmpegLibraryNames().begin(), FfmpegLibraryNames().end());
  for (const std::string& name : names) {
    if (!OwnedAndClosed(folder / name, false)) return false;
  }
  const ReleaseCheck check = VerifyKeptFiles(folder, names, Endpoints().UpdateSigningPublicKey);
  if (!check.ok)
    LogLine("FFmpeg bootstrap: the libraries in '%s' are refused: %s", folder.c_str(), check.reason.c_str());
  return check.ok;
}

bool LibrariesPresent() { return LibrariesVouched(FfmpegLibraryFolder()); }

// Beside the libraries' folder, so that putting the set in place is one rename on one file system.
fs::path StagingFolder(const fs::path& target) { return target.parent_path() / ".ffmpeg_staging"; }

// The archive keeps the libraries at its root; a Linux build may keep them one folder down.
std::vector<fs::path> LibrariesIn(const fs::path& folder) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    if (entry.is_regular_file(ec) && IsSharedLibraryName(entry.path().filename().string())) {
      found.push_back(entry.path());
    }
  }
  return found;
}

std::vector<fs::path> FindLibraries(const fs::path& extracted) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(extracted, ec)) {
    LogLine("FFmpeg bootstrap: found in extract dir: '%s' (dir=%s)", entry.path().filename().c_str(),
            entry.is_directory(ec) ? "yes" : "no");
  }
  if (ec) LogLine("FFmpeg bootstrap: extract dir is empty or unreadable (err=%d)", ec.value());
  std::vector<fs::path> found = LibrariesIn(extracted);
  if (!found.empty()) return found;
  for (const auto& entry : fs::directory_iterator(extracted, ec)) {
    if (!entry.is_directory(ec)) continue;
    found = LibrariesIn(entry.path());
    if (!found.empty()) return found;
  }
  return found;
}

// Rename within a file system, copy across them.
bool MoveReplacing(const fs::path& from, const fs::path& to, std::error_code& ec) {
  fs::rename(from, to, ec);
  if (!ec) return true;
  ec.clear();
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
  if (ec) return false;
  fs::remove(from, ec);
  ec.clear();
  return true;
}

// The whole set or nothing: the libraries and the release's signed list are gathered beside the
// target, checked there (each against the list, and the set loading with every entry point), and
// only then put in place of the old set in one rename, so a set never mixes two releases. A cut run
// leaves the staging folder, cleared by the next run.
void PutInPlace(const std::vector<fs::path>& libraries, const fs::path& extracted, const fs::path& target) {
  const fs::path staging = StagingFolder(target);
  DeleteTree(staging);
  std::error_code ec;
  bool staged = platform::MakePrivateFolder(staging);
  for (const fs::path& library : libraries) {
    if (!staged) break;
    staged = MoveReplacing(library, staging / library.filename(), ec);
    if (!staged) LogLine("FFmpeg bootstrap: could not stage '%s' (err=%d)", library.filename().c_str(), ec.value());
  }
  for (const char* kept : {kReleaseListName, kReleaseListSignatureName}) {
    staged = staged && MoveReplacing(extracted / kept, staging / kept, ec);
  }
  for (const fs::path& library : libraries) {
    if (staged)
      fs::permissions(staging / library.filename(), fs::perms::group_write | fs::perms::others_write,
                      fs::perm_options::remove, ec);
  }
  if (staged && !(LibrariesVouched(staging) && FfmpegLoadsFrom(staging))) {
    LogLine("FFmpeg bootstrap: the archive's libraries are incomplete or do not load; nothing was put in place");
    staged = false;
  }
  if (staged && !ReplaceFolder(target, staging)) {
    LogLine("FFmpeg bootstrap: could not put the libraries in place in '%s'", target.c_str());
  }
  DeleteTree(staging);
}

bool DownloadFullArchive(const fs::path& zip) {
  ManifestFallbackRequest request;
  request.component = kComponentFfmpeg;
  request.path = "/launcher";
  request.latest_file = kLatestManifest;
  request.version_file = VersionManifestFile(kLauncherVersion);
  request.accept = [&zip](const std::string& manifest) {
    const ReleaseAsset asset = PickFullZipAsset(manifest);
    if (asset.url.empty()) {
      LogLine("FFmpeg bootstrap: no *full*.zip asset in manifest");
      return false;
    }
    LogLine("FFmpeg bootstrap: asset %s (size=%llu)", asset.url.c_str(), static_cast<unsigned long long>(asset.size));
    const bool ok = HttpDownload(
        asset.url, zip,
        [](std::uint64_t done, std::uint64_t total) {
          if (total > 0) PostProgress(static_cast<int>(done * 85 / total));
        },
        asset.size, false, asset.sha256);
    LogLine("FFmpeg bootstrap: download %s", ok ? "succeeded" : "failed");
    if (!ok) DeleteTree(zip);
    return ok;
  };
  return !FetchManifestWithFallback(request).manifest.empty();
}

void InstallFromArchive(const fs::path& zip, const fs::path& target) {
  PostStatusText("Extracting FFmpeg libraries... (this may take a few minutes)");
  PostProgress(85);
  const fs::path extracted = TempFilePath("quorvel_ffmpeg_tmp");
  LogLine("FFmpeg bootstrap: extract dir='%s'", extracted.c_str());
  DeleteTree(extracted);
  bool ok = ExtractZip(zip, extracted, false, {});
  LogLine("FFmpeg bootstrap: ExtractZip result=%s", ok ? "ok" : "FAILED");
  if (ok) {
    // The libraries are loaded into this process: none of them is moved unless all of the
    // archive is the maker's.
    const ReleaseCheck check = VerifyUnpackedRelease(extracted, Endpoints().UpdateSigningPublicKey, kLauncherVersion,
                                                     ReleaseVersionRule::kNotOlder);
    if (!check.ok) LogLine("FFmpeg bootstrap: the archive is refused: %s", check.reason.c_str());
    ok = check.ok;
  }
  if (ok) {
    const std::vector<fs::path> libraries = FindLibraries(extracted);
    if (libraries.empty()) LogLine("FFmpeg bootstrap: no *.so* found at root of extract dir");
    if (!libraries.empty()) PutInPlace(libraries, extracted, target);
  }
  DeleteTree(extracted);
  DeleteTree(zip);
  PostProgress(100);
}

}  // namespace

bool IsSharedLibraryName(std::string_view name) {
  const std::size_t so = name.find(".so");
  if (name.substr(0, 3) != "lib" || so == std::string_view::npos || so <= 3) return false;
  // Only a version may follow: "libavcodec.so.59.37.100", never "libx.so.sig".
  const std::string_view version = name.substr(so + 3);
  if (version.empty()) return true;
  if (version.front() != '.' || version.size() == 1) return false;
  for (char c : version) {
    if (c != '.' && (c < '0' || c > '9')) return false;
  }
  return true;
}

void CheckAndBootstrapFFmpegDlls() {
  // The runs share the download file and the extraction folder.
  static std::mutex running;
  std::lock_guard one_at_a_time(running);

  const LauncherConfig c = ConfigSnapshot();
  LogLine("FFmpeg bootstrap: clientPath='%s'", c.ClientPath.c_str());
  if (c.ClientPath.empty()) {
    LogLine("FFmpeg bootstrap: clientPath empty, skipping");
    return;
  }
  if (!ClientInstalled(c)) {
    LogLine("FFmpeg bootstrap: client not installed yet, skipping");
    return;
  }
  const fs::path target = FfmpegLibraryFolder();
  SetFfmpegFolder(target);
  DeleteTree(StagingFolder(target));  // what a killed run left
  const bool force = MarkerExists(kFfmpegResetMarker);
  if (force) {
    DeleteMarker(kFfmpegResetMarker);
    LogLine("FFmpeg bootstrap: reset pending, forcing re-download");
  }
  if (SystemFfmpegPresent()) {
    LogLine("FFmpeg bootstrap: the system's FFmpeg libraries are installed; nothing to download");
    return;
  }
  if (!force && LibrariesPresent()) {
    LogLine("FFmpeg bootstrap: DLLs already present in '%s'", target.c_str());
    return;
  }

  LogLine("FFmpeg bootstrap: DLLs not present in '%s'", target.c_str());
  AppState& s = State();
  s.FfmpegBootstrapBusy = true;
  PostStatusText("Downloading FFmpeg libraries (first-time setup)...");
  PostProgress(0);
  const fs::path zip = TempFilePath("QUORVEL-Launcher-Full.zip");
  if (!DownloadFullArchive(zip)) {
    LogLine("FFmpeg bootstrap: all attempts failed");
    DeleteTree(zip);
    s.FfmpegBootstrapBusy = false;
    PostStatusText("Failed to download FFmpeg libraries. Click Start Recording to retry.");
    PostProgress(0);
    return;
  }
  InstallFromArchive(zip, target);
  if (LibrariesPresent()) {
    LogLine("FFmpeg bootstrap: installation succeeded");
    SetFfmpegFolder(target);
    PostStatusText("FFmpeg libraries installed.");
  } else {
    LogLine("FFmpeg bootstrap: DLLs still missing after extraction");
    PostStatusText("FFmpeg install failed. Replay buffer will be unavailable.");
  }
  // Long enough to read the result on the status line.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  s.FfmpegBootstrapBusy = false;
  PostProgress(0);
}

fs::path FfmpegLibraryFolder() { return platform::DataFolder() / "ffmpeg"; }

bool KeptFfmpegLibraryVouched(const fs::path& library) {
  const fs::path folder = library.parent_path();
  if (!OwnedAndClosed(folder, true) || !OwnedAndClosed(library, false)) return false;
  return VerifyKeptFiles(folder, {library.filename().string()}, Endpoints().UpdateSigningPublicKey).ok;
}
