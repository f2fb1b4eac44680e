/*
 * Ensures WowClassic41yd.exe exists in the given folder, returning it at once when it is already
 * there. Otherwise it downloads the zip from the update server into a temporary file, checks the
 * zip's detached signature, and only then extracts it into the folder and looks for the program
 * again. Progress runs from 0 to 80 during the download and reaches 80 at extraction. Each failure
 * after the download starts removes the temporary zip and reports which step failed.
 */
#include "game/nameplates_exe.h"

#include "app/endpoints.h"
#include "app/status.h"
#include "base/log.h"
#include "net/file_tree.h"
#include "net/http_download.h"
#include "net/signed_release.h"
#include "net/zip_extract.h"
#include "platform/paths.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kExeName = "WowClassic41yd.exe";

}  // namespace

NameplatesExe CheckAndEnsure41ydNameplatesExe(const fs::path& folder) {
  const fs::path exe = folder / kExeName;
  std::error_code ec;
  if (fs::exists(exe, ec)) return {exe};

  if (Endpoints().UpdateSigningPublicKey.empty()) {
    // Nothing downloaded could be vouched for: not even the download is tried.
    LogLine("41yd nameplate client: this build names no update signing key; the download is refused");
    return {{}, NameplatesFailure::kNoKey};
  }
  LogLine("%s not found in '%s', downloading...", kExeName, folder.string().c_str());
  PostStatusText("Downloading 41yd nameplate client patch...");
  PostProgress(0);
  const std::string url = Endpoints().ClientServerBaseUrl + "/1.14.2/WowClassic41yd.zip";
  const fs::path zip = TempFilePath("WowClassic41yd.zip");
  const auto progress = [](std::uint64_t done, std::uint64_t total) {
    // The download fills the bar up to 80; for example, 5 MB done of 10 MB posts 40. An unknown
    // total of 0 posts nothing.
    if (total != 0) PostProgress(static_cast<int>(done * 80 / total));
  };
  if (!HttpDownload(url, zip, progress, 0, false)) {
    LogLine("Failed to download %s", url.c_str());
    fs::remove(zip, ec);
    return {{}, NameplatesFailure::kUnreachable};
  }
  // The archive holds a program the runner starts: it is opened only once its signature holds.
  const DetachedSignature signature = VerifyDetachedSignature(zip, url, "41yd nameplate client");
  if (signature != DetachedSignature::kVerified) {
    fs::remove(zip, ec);
    // A signature result of kNoKey keeps the same failure as the early key check; every other
    // unverified result counts as kNotSigned.
    return {{}, signature == DetachedSignature::kNoKey ? NameplatesFailure::kNoKey : NameplatesFailure::kNotSigned};
  }
  PostStatusText("Extracting 41yd nameplate client patch... (this may take a few minutes)");
  PostProgress(80);
  const bool extracted = ExtractZip(zip, folder, false, nullptr);
  fs::remove(zip, ec);
  // A successful extraction is not enough: the archive must also have placed the program directly
  // in the folder.
  if (extracted && fs::exists(exe, ec)) {
    LogLine("Downloaded and extracted %s", kExeName);
    return {exe};
  }
  LogLine("Extraction failed or EXE not found after extracting nameplate zip");
  return {{}, NameplatesFailure::kNotUnpacked};
}
