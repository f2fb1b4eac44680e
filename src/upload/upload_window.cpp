// The upload window's state on the main thread: the replay rows, the thumbnail pass, the upload
// thread and the connection controls. The native window only draws and reports clicks.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "app/app_state.h"
#include "app/endpoints.h"
#include "app/ports.h"
#include "base/log.h"
#include "base/thread.h"
#include "media/ffmpeg_loader.h"
#include "platform/paths.h"
#include "platform/platform.h"
#include "platform/shell_open.h"
#include "recorder/recorder_settings.h"
#include "upload/drive_tokens.h"
#include "upload/replay_list.h"
#include "upload/upload.h"
#include "upload/upload_messages.h"

namespace {

constexpr std::uint64_t kLargeFile = 1ull << 30;
constexpr const char* kIdleStatus = "Select a video above to upload on Google Drive";
constexpr const char* kConnecting = "Connecting...";

struct UploadWindowState {
  UploadWindowFactory factory;
  std::unique_ptr<platform::UploadWindow> window;
  std::vector<ReplayFileEntry> entries;
  std::filesystem::path token_folder;
  bool running = false;
  bool disconnected_while_running = false;
  std::uint64_t connection_check = 0;  // the newest check; older answers are dropped
  bool saying_connecting = false;      // the status line shows the check
  std::uint64_t generation = 0;
  std::shared_ptr<std::atomic<std::uint64_t>> live_generation = std::make_shared<std::atomic<std::uint64_t>>(0);
};

UploadWindowState& S() {
  static UploadWindowState state;
  return state;
}

void Post(platform::Message m) {
  if (platform::HasBackend()) (void)platform::Current().Loop().Post(std::move(m));
}

void SetRunning(bool running) {
  auto& s = S();
  s.running = running;
  s.disconnected_while_running = false;
  State().UploadRunning = running;
}

// Reads the stored tokens on a worker thread: opening them may ask the desktop's keyring, which
// waits until the player unlocks it, and the window must answer meanwhile. `announce`: the status
// line says "Connecting..." until the answer comes.
void CheckConnection(bool announce) {
  auto& s = S();
  const std::uint64_t check = ++s.connection_check;
  if (announce && !s.running && s.window) {
    s.window->SetStatus(kConnecting);
    s.saying_connecting = true;
  }
  const auto folder = s.token_folder;
  const bool started = StartDetachedThread("UploadConnection", [folder, check] {
    const DriveTokens tokens = LoadDriveTokens(folder);
    const UploadConnection found{!tokens.access_token.empty() && !tokens.refresh_token.empty(),
                                 !CachedDriveFolderId().empty()};
    Post(platform::MakeMessage(WM_APP_UPLOAD_CONNECTION, check, found));
  });
  if (!started) Post(platform::MakeMessage(WM_APP_UPLOAD_CONNECTION, check, UploadConnection{}));
}

// Reads durations and thumbnails on a few worker threads, in list order, each result posted to
// the main loop. A newer list (or a hidden window) makes the older pass stop early.
void StartThumbnailPass() {
  auto& s = S();
  const std::uint64_t generation = ++s.generation;
  s.live_generation->store(generation);
  if (s.entries.empty() || !FfmpegLoaded()) return;
  struct Pass {
    std::vector<std::filesystem::path> files;
    std::atomic<std::size_t> next{0};
  };
  auto pass = std::make_shared<Pass>();
  for (const auto& e : s.entries) pass->files.push_back(e.path);
  const unsigned workers = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
  auto live = s.live_generation;
  for (unsigned i = 0; i < std::min<std::size_t>(workers, pass->files.size()); ++i) {
    // A row whose probe never runs keeps its placeholder: the list works without it.
    (void)StartDetachedThread("UploadThumbnails", [pass, live, generation] {
      for (std::size_t index; (index = pass->next++) < pass->files.size();) {
        if (live->load() != generation) return;
        ThumbnailReady ready{generation, ProbeVideo(pass->files[index])};
        Post(platform::MakeMessage(WM_APP_UPLOAD_THUMBNAIL, index, std::move(ready)));
      }
    });
  }
}

void FillList() {
  auto& s = S();
  s.entries = BuildReplayFileList(LiveSettings().SaveFolder);
  std::vector<platform::UploadRow> rows;
  for (const auto& e : s.entries) rows.push_back({e.name, e.dateLabel, e.durationLabel, FormatReplaySize(e.size)});
  s.window->SetRows(rows);
}

int Ask(const std::string& caption, const std::string& text, platform::Icon icon, platform::Buttons buttons) {
  return platform::Current().Dialogs().ShowMessageBox({caption, text, buttons, icon, 0, true});
}

void StartUploadThread(const std::filesystem::path& file, const std::filesystem::path& token_folder) {
  const bool running = StartDetachedThread("UploadThread", [file, token_folder] {
    const auto started = std::chrono::steady_clock::now();
    int last_percent = -1;
    auto status = [](const std::string& text) { Post(platform::MakeMessage(WM_APP_UPLOAD_STATUS, 0, text)); };
    auto progress = [&](std::uint64_t sent, std::uint64_t total) {
      if (total == 0) return;
      const int percent = static_cast<int>(sent * 100 / total);
      if (percent == last_percent) return;
      last_percent = percent;
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
      Post(platform::MakeMessage(WM_APP_UPLOAD_PROGRESS, static_cast<std::uint64_t>(percent),
                                 UploadSpeed{seconds > 0 ? static_cast<double>(sent) / seconds : 0}));
    };
    UploadResult result = RunUpload(file, token_folder, status, progress);
    if (result.code != 0) LogLine("UploadThread: %s", result.message.c_str());
    Post(platform::MakeMessage(WM_APP_UPLOAD_DONE, 0, std::move(result)));
  });
  // The window waits for an answer: an upload that never started is one that failed.
  if (!running) Post(platform::MakeMessage(WM_APP_UPLOAD_DONE, 0, UploadResult{2, {}, "The upload could not start."}));
}

void OnUploadClicked(int row) {
  auto& s = S();
  if (s.running) return;
  if (row < 0 || static_cast<std::size_t>(row) >= s.entries.size()) {
    Ask("No Video Selected", "Please select a video to upload.", platform::Icon::Information, platform::Buttons::Ok);
    return;
  }
  const auto& entry = s.entries[static_cast<std::size_t>(row)];
  if (entry.size > kLargeFile &&
      Ask("Large File",
          "This video is " + FormatReplaySize(entry.size) +
              " and will use that amount of your Google Drive quota (15 GB free on a new account).\r\n\r\nContinue?",
          platform::Icon::Warning, platform::Buttons::YesNo) != platform::IdYes) {
    return;
  }
  SetRunning(true);
  s.window->SetUploadEnabled(false);
  s.saying_connecting = false;
  s.window->SetStatus(kConnecting);
  StartUploadThread(entry.path, s.token_folder);
}

void OnDisconnect() {
  auto& s = S();
  if (Ask("Disconnect Google Drive",
          "Disconnect your Google Drive account from this launcher?\r\nYour uploaded videos will remain in your Drive.",
          platform::Icon::Question, platform::Buttons::YesNo) != platform::IdYes) {
    return;
  }
  ForgetDriveConnection(s.token_folder);
  // The running upload finishes with the tokens it holds, but must not bring the account back.
  if (s.running) s.disconnected_while_running = true;
  ++s.connection_check;  // a check still under way read the tokens from before
  s.saying_connecting = false;
  s.window->SetStatus(kIdleStatus);
  s.window->SetConnection(false, false);
}

platform::UploadWindowCallbacks Callbacks() {
  platform::UploadWindowCallbacks cb;
  cb.upload = OnUploadClicked;
  cb.open_row = [](int row) {
    auto& s = S();
    if (row >= 0 && static_cast<std::size_t>(row) < s.entries.size()) {
      (void)platform::OpenInShell(s.entries[static_cast<std::size_t>(row)].path.string());
    }
  };
  cb.open_videos = [] {
    const std::string folder = LiveSettings().SaveFolder;
    if (!folder.empty()) (void)platform::OpenInShell(folder);
  };
  cb.open_drive = [] {
    const std::string id = CachedDriveFolderId();
    (void)platform::OpenInShell(Endpoints().DriveWebBaseUrl +
                                (id.empty() ? "/drive/my-drive" : "/drive/folders/" + id));
  };
  cb.disconnect = OnDisconnect;
  cb.appeal = [](const std::string& link) {
    (void)platform::OpenInShell(Endpoints().WebsiteBaseUrl + "/appeal#video=" + link);
  };
  cb.hidden = [] {
    auto& s = S();
    // Stop the pass and let the pictures go; the next open reads them again.
    s.live_generation->store(++s.generation);
    if (s.window) s.window->ClearThumbnails();
  };
  return cb;
}

std::int64_t OnStatus(platform::Message& m) {
  auto& s = S();
  if (const auto* text = m.Get<std::string>(); text && s.window) s.window->SetStatus(*text);
  return 0;
}

std::int64_t OnProgress(platform::Message& m) {
  auto& s = S();
  if (!s.window) return 0;
  const int percent = static_cast<int>(std::min<std::uint64_t>(m.wparam, 100));
  char text[96];
  const auto* speed = m.Get<UploadSpeed>();
  if (speed && speed->bytes_per_second > 0) {
    std::snprintf(text, sizeof(text), "Uploading... %d%% (%.1f MB/s)", percent,
                  speed->bytes_per_second / (1024.0 * 1024.0));
  } else {
    std::snprintf(text, sizeof(text), "Uploading... %d%%", percent);
  }
  s.window->SetStatus(text);
  s.window->SetProgress(percent);
  return 0;
}

std::int64_t OnDone(platform::Message& m) {
  auto& s = S();
  // The upload thread has done all its work by now: whatever folder id it found is dropped again.
  if (s.disconnected_while_running) SetCachedDriveFolderId("");
  SetRunning(false);
  const auto* result = m.Get<UploadResult>();
  if (!s.window || !result) return 0;
  s.window->SetUploadEnabled(true);
  s.window->SetProgress(0);
  // The user may have closed the window while the upload ran; its answer still belongs there.
  if (!s.window->Visible()) s.window->Present();
  // The upload may have made the connection, or dropped access Google no longer accepts.
  CheckConnection(false);
  if (result->code != 0) {
    s.window->SetStatus(result->message);
    Ask("Upload Failed", result->message, platform::Icon::Error, platform::Buttons::Ok);
    return 0;
  }
  s.window->SetStatus("Upload complete!");
  if (!result->warning.empty()) {
    s.window->SetStatus(result->warning);
    Ask("Sharing Failed", result->warning, platform::Icon::Warning, platform::Buttons::Ok);
  }
  s.window->ShowResult(result->link);
  return 0;
}

std::int64_t OnConnection(platform::Message& m) {
  auto& s = S();
  const auto* found = m.Get<UploadConnection>();
  if (!s.window || !found || m.wparam != s.connection_check) return 0;
  s.window->SetConnection(found->connected, found->folder_known);
  if (s.saying_connecting && !s.running) s.window->SetStatus(kIdleStatus);
  s.saying_connecting = false;
  return 0;
}

std::int64_t OnThumbnail(platform::Message& m) {
  auto& s = S();
  auto* ready = m.Get<ThumbnailReady>();
  if (!s.window || !ready || ready->generation != s.generation || m.wparam >= s.entries.size()) return 0;
  const int row = static_cast<int>(m.wparam);
  if (ready->probe.seconds > 0) {
    s.entries[m.wparam].durationLabel = FormatReplayDuration(ready->probe.seconds);
    s.window->SetRowDuration(row, s.entries[m.wparam].durationLabel);
  }
  const auto& thumb = ready->probe.thumbnail;
  if (!thumb.rgb.empty()) s.window->SetRowThumbnail(row, thumb.width, thumb.height, thumb.rgb);
  return 0;
}

}  // namespace

void SetUploadWindowFactory(UploadWindowFactory factory) { S().factory = std::move(factory); }

void ResetUploadWindow() {
  auto& s = S();
  s.live_generation->store(++s.generation);
  s.window.reset();
  s.entries.clear();
  ++s.connection_check;
  s.saying_connecting = false;
  SetRunning(false);
}

void OpenUploadWindow() {
  auto& s = S();
  s.token_folder = platform::DataFolder();
  if (!s.window) {
    void* owner = platform::HasBackend() ? platform::Current().Window().NativeHandle() : nullptr;
    s.window = s.factory ? s.factory(owner, Callbacks()) : platform::CreateUploadWindow(owner, Callbacks());
    if (!s.window) {
      LogLine("OpenUploadWindow: no window could be made");
      return;
    }
    s.window->SetStatus(kIdleStatus);
  }
  // Thumbnails and durations come from FFmpeg when it is there; the list works without it.
  if (!FfmpegLoaded() && !LoadFFmpeg()) LogLine("OpenUploadWindow: FFmpeg not loaded; no thumbnails or durations");
  FillList();
  CheckConnection(true);
  s.window->Present();
  StartThumbnailPass();
}

namespace {

class Uploader : public UploadPort {
 public:
  void OpenUploadWindow() override { ::OpenUploadWindow(); }
};

}  // namespace

void InstallUpload() {
  ports::Set(std::make_unique<Uploader>());
  RouteMessage(WM_APP_UPLOAD_STATUS, OnStatus);
  RouteMessage(WM_APP_UPLOAD_PROGRESS, OnProgress);
  RouteMessage(WM_APP_UPLOAD_DONE, OnDone);
  RouteMessage(WM_APP_UPLOAD_THUMBNAIL, OnThumbnail);
  RouteMessage(WM_APP_UPLOAD_CONNECTION, OnConnection);
}
