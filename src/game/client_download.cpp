#include "game/client_download.h"

#include "app/config.h"
#include "app/status.h"
#include "base/log.h"
#include "net/file_tree.h"
#include "net/http_download.h"
#include "net/stream_install.h"
#include "net/transfer_control.h"
#include "net/zip_extract.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kPausedMarker = "client_download_paused";

// Running flag for the span of one streamed download, whatever way it ends.
class RunningScope {
 public:
  RunningScope() { ClientDownloadRunning() = true; }
  RunningScope(const RunningScope&) = delete;
  RunningScope& operator=(const RunningScope&) = delete;
  ~RunningScope() { ClientDownloadRunning() = false; }
};

// A pause pressed as the download finished holds nothing: the installation is whole, so the page
// must not offer "Resume" for it, nor may the next download start paused.
ClientArchiveResult ClearLatePause(ClientArchiveResult result) {
  if (result == ClientArchiveResult::kInstalled && ClientDownloadPaused()) {
    LogLine("Worker: the client download finished; a pause pressed at its end is cleared");
    SetClientDownloadPaused(false);
  }
  return result;
}

ClientArchiveResult DownloadThenExtract(const std::string& url, const fs::path& archive, const fs::path& install_path,
                                        DownloadProgress& progress) {
  bool downloaded = false;
  {
    RunningScope running;  // the page offers Pause here too
    downloaded = HttpDownload(
        url, archive, [&progress](std::uint64_t done, std::uint64_t total) { progress.Report(done, total); }, 0, true,
        {}, &ClientDownloadPaused());
  }
  std::error_code ec;
  if (!downloaded) {
    fs::remove(archive, ec);  // the ".part" beside it stays: the next pass resumes from there
    return ClientDownloadPaused() ? ClientArchiveResult::kPaused : ClientArchiveResult::kDownloadFailed;
  }
  SetStatus(StatusLine::ExtractingClient);
  CreateDirectories(install_path);
  const std::uintmax_t size = fs::file_size(archive, ec);
  LogLine("Worker: extracting client zip size=%llu bytes dest='%s'", static_cast<unsigned long long>(ec ? 0 : size),
          install_path.c_str());
  const bool extracted = ExtractZip(archive, install_path, true, nullptr);
  fs::remove(archive, ec);
  return ClearLatePause(extracted ? ClientArchiveResult::kInstalled : ClientArchiveResult::kExtractFailed);
}

}  // namespace

ClientArchiveResult InstallClientArchive(const std::string& url, const fs::path& archive, const fs::path& install_path,
                                         DownloadProgress& progress) {
  if (ClientDownloadPaused()) {
    LogLine("Worker: client download is paused");
    return ClientArchiveResult::kPaused;
  }
  StreamInstall streamed = StreamInstall::kNoRanges;
  {
    RunningScope running;
    StreamInstallOptions options;
    options.pause = &ClientDownloadPaused();
    options.on_body_complete = [&] {
      // Every byte has come; writing the last files finishes whatever the player presses, so the
      // page stops offering a pause.
      ClientDownloadRunning() = false;
      SetStatus(StatusLine::ExtractingClient);
      LogLine("Worker: client archive downloaded, writing its last files dest='%s'", install_path.c_str());
    };
    streamed = StreamInstallZip(
        url, archive, install_path,
        [&progress](std::uint64_t done, std::uint64_t total) { progress.Report(done, total); }, options);
  }
  switch (streamed) {
    case StreamInstall::kInstalled:
      return ClearLatePause(ClientArchiveResult::kInstalled);
    case StreamInstall::kPaused:
      return ClientArchiveResult::kPaused;
    case StreamInstall::kFailed:
      return ClientArchiveResult::kDownloadFailed;
    case StreamInstall::kRefused:
      return ClientArchiveResult::kExtractFailed;
    case StreamInstall::kNoRanges:
      break;
  }
  return DownloadThenExtract(url, archive, install_path, progress);
}

void SetClientDownloadPaused(bool paused) {
  ClientDownloadPaused() = paused;
  if (paused) {
    (void)CreateMarker(kPausedMarker);
  } else {
    (void)DeleteMarker(kPausedMarker);
  }
}

void LoadClientDownloadPause() { ClientDownloadPaused() = MarkerExists(kPausedMarker); }
