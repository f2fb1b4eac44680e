#include "game/nameplates_exe.h"

#include <cctype>

#include "app/endpoints.h"
#include "app/status.h"
#include "base/log.h"
#include "net/file_tree.h"
#include "net/http_download.h"
#include "net/http_request.h"
#include "net/zip_extract.h"
#include "platform/paths.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kExeName = "WowClassic41yd.exe";

// A server may put "<url>.sha256" beside the archive (sha256sum's format: the hex digest first);
// when it does, the download must match it. No such file means no digest to check.
std::string PublishedDigest(const std::string& url) {
  const std::string body = HttpGetString(url + ".sha256");
  if (body.size() < 64) return {};
  std::string hex;
  for (std::size_t i = 0; i < 64; ++i) {
    const unsigned char c = static_cast<unsigned char>(body[i]);
    if (!std::isxdigit(c)) return {};
    hex += static_cast<char>(std::tolower(c));
  }
  if (body.size() > 64 && !std::isspace(static_cast<unsigned char>(body[64]))) return {};
  return hex;
}

}  // namespace

fs::path CheckAndEnsure41ydNameplatesExe(const fs::path& folder) {
  const fs::path exe = folder / kExeName;
  std::error_code ec;
  if (fs::exists(exe, ec)) return exe;

  LogLine("%s not found in '%s', downloading...", kExeName, folder.string().c_str());
  PostStatusText("Downloading 41yd nameplate client patch...");
  PostProgress(0);
  const std::string url = Endpoints().ClientServerBaseUrl + "/1.14.2/WowClassic41yd.zip";
  const fs::path zip = TempFilePath("WowClassic41yd.zip");
  const auto progress = [](std::uint64_t done, std::uint64_t total) {
    if (total != 0) PostProgress(static_cast<int>(done * 80 / total));
  };
  if (!HttpDownload(url, zip, progress, 0, false, PublishedDigest(url))) {
    LogLine("Failed to download %s", url.c_str());
    fs::remove(zip, ec);
    return {};
  }
  PostStatusText("Extracting 41yd nameplate client patch... (this may take a few minutes)");
  PostProgress(80);
  const bool extracted = ExtractZip(zip, folder, false, nullptr);
  fs::remove(zip, ec);
  if (extracted && fs::exists(exe, ec)) {
    LogLine("Downloaded and extracted %s", kExeName);
    return exe;
  }
  LogLine("Extraction failed or EXE not found after extracting nameplate zip");
  return {};
}
