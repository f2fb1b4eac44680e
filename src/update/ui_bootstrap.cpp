#include "update/ui_bootstrap.h"

#include <fstream>
#include <string>

#include "app/app_state.h"
#include "app/config.h"
#include "app/endpoints.h"
#include "app/message_box.h"
#include "app/version.h"
#include "base/log.h"
#include "base/path_checks.h"
#include "base/text.h"
#include "net/file_tree.h"
#include "net/http_download.h"
#include "net/release_manifest.h"
#include "net/signed_release.h"
#include "net/zip_extract.h"
#include "platform/paths.h"
#include "platform/platform.h"
#include "update/program_file.h"

namespace fs = std::filesystem;

namespace {

// Does nothing when there is no window, so the steps read the same either way.
struct Boot {
  std::unique_ptr<platform::BootWindow> window;
  void Text(const std::string& t) {
    if (window) window->SetText(t);
  }
  void Progress(int p) {
    if (window) window->SetProgress(p);
  }
  void Marquee(bool on) {
    if (window) window->SetMarquee(on);
  }
  void Pump() {
    if (window) window->Pump();
  }
};

bool DownloadArchive(const fs::path& zip, Boot& boot) {
  ManifestFallbackRequest request;
  request.component = kComponentUiFiles;
  request.path = "/launcher";
  request.latest_file = kLatestManifest;
  request.version_file = VersionManifestFile(kLauncherVersion);
  request.accept = [&](const std::string& manifest) {
    const ReleaseAsset asset = PickFullZipAsset(manifest);
    if (asset.url.empty()) return false;
    const bool ok = HttpDownload(
        asset.url, zip,
        [&boot](std::uint64_t done, std::uint64_t total) {
          if (total > 0) {
            boot.Progress(static_cast<int>(done * 90 / total));
          } else {
            boot.Marquee(true);
          }
          boot.Pump();
        },
        asset.size, false, asset.sha256);
    if (!ok) DeleteTree(zip);
    return ok;
  };
  return !FetchManifestWithFallback(request).manifest.empty();
}

// The archive's "ui" folder as the installed one: archives made on Windows may spell it "UI",
// which a case-sensitive file system keeps apart.
bool TakeUiFolder(const fs::path& unpacked, const fs::path& installed) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(unpacked, ec)) {
    if (!entry.is_directory(ec) || !EqualsNoCase(entry.path().filename().string(), "ui")) continue;
    DeleteTree(installed);
    fs::rename(entry.path(), installed, ec);
    return !ec;
  }
  return false;
}

// The whole archive is unpacked (privately, in the data folder) so that its signed list can be
// checked; only then does its "ui" folder become the page.
bool ExtractUi(const fs::path& zip, const fs::path& data, Boot& boot) {
  const fs::path installed = data / "ui";
  const fs::path unpacked = data / "ui_download";
  const PumpCallback pump = [&boot] { boot.Pump(); };

  LogLine("UI bootstrap: extracting ui/ via libzip");
  DeleteTree(unpacked);
  bool ok = ExtractZip(zip, unpacked, false, pump);
  LogLine("UI bootstrap: libzip result: %s", ok ? "ok" : "failed");
  if (!ok) {
    LogLine("UI bootstrap: falling back to libarchive");
    DeleteTree(unpacked);
    ok = ExtractArchiveFallback(zip, unpacked, false, pump);
    LogLine("UI bootstrap: libarchive result: %s", ok ? "ok" : "failed");
  }
  if (ok) {
    const ReleaseCheck check = VerifyUnpackedRelease(unpacked, Endpoints().UpdateSigningPublicKey, kLauncherVersion,
                                                     ReleaseVersionRule::kNotOlder);
    if (!check.ok) LogLine("UI bootstrap: the downloaded page is refused: %s", check.reason.c_str());
    ok = check.ok && TakeUiFolder(unpacked, installed);
  }
  DeleteTree(unpacked);
  return ok;
}

// A package's page copied into the data folder carries the program version it came with, so the
// copy follows the package when the package manager upgrades the program.
constexpr char kPackageStamp[] = ".package-version";

bool StaleCopyOfPackage(const fs::path& installed) {
  std::error_code ec;
  if (PackagedShareFolder().empty() || !fs::exists(installed / kPackageStamp, ec)) return false;
  std::ifstream in(installed / kPackageStamp);
  std::string version;
  std::getline(in, version);
  return version != kLauncherVersion;
}

bool SeedFromPackage(const fs::path& packaged, const fs::path& installed) {
  LogLine("UI bootstrap: copying the packaged page from '%s'", packaged.c_str());
  DeleteTree(installed);
  int copied = 0;
  if (!CopyTree(packaged, installed, copied, 0, {})) return false;
  std::ofstream(installed / kPackageStamp) << kLauncherVersion << "\n";
  std::error_code ec;
  return fs::is_regular_file(installed / "index.html", ec);
}

}  // namespace

bool CheckAndBootstrapUiFiles(const platform::BootWindowFactory& boot_window) {
  const fs::path data = platform::DataFolder();
  const fs::path installed = data / "ui";
  const fs::path pending = data / "ui_pending";
  const bool reset = MarkerExists(kUiResetMarker);
  if (reset) {
    State().UiResetPending = true;
    DeleteTree(installed);
    DeleteTree(pending);
    DeleteMarker(kUiResetMarker);
  } else if (IsFolder(pending)) {
    // A page belongs to the program it was released with: one staged by an older launcher and
    // never placed together with its program must not be shown by this one.
    LogLine("UI bootstrap: a staged page was not placed with its program; it is removed");
    DeleteTree(pending);
  }

  const fs::path program_folder = LauncherProgramPath().parent_path();
  if (!reset && IsFolder(program_folder.parent_path() / "ui")) return true;
  std::error_code ec;
  if (fs::is_regular_file(installed / "index.html", ec) && !StaleCopyOfPackage(installed)) return true;
  if (!reset && IsFolder(program_folder / "ui")) {
    int copied = 0;
    (void)CopyTree(program_folder / "ui", installed, copied, 0, {});
    return IsFolder(installed);
  }
  if (!reset) {
    if (const fs::path share = PackagedShareFolder(); !share.empty()) return SeedFromPackage(share / "ui", installed);
  }

  Boot boot;
  if (boot_window) boot.window = boot_window("QUORVEL Launcher", "Downloading launcher UI (first-time setup)...");
  boot.Pump();
  const fs::path zip = TempFilePath("QUORVEL-Launcher-Full.zip");
  if (!DownloadArchive(zip, boot)) {
    DeleteTree(zip);
    boot.window.reset();
    (void)ShowBoxWithoutOwner("Download Failed",
                              "Could not download the launcher UI files.\n\nCheck your internet connection and restart "
                              "the launcher,\nor download 'QUORVEL-Launcher-Full.zip' and extract it.",
                              platform::Buttons::Ok, platform::Icon::Error);
    return false;
  }
  boot.Progress(90);
  boot.Pump();
  boot.Text("Extracting launcher UI...");
  boot.Marquee(true);
  boot.Pump();
  const bool extracted = ExtractUi(zip, data, boot);
  DeleteTree(zip);
  boot.window.reset();
  const bool present = IsFolder(installed);
  LogLine("UI bootstrap: extractOk=%d uiPresent=%d", extracted ? 1 : 0, present ? 1 : 0);
  return extracted && present;
}
