#include "recorder/replay_save.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/log.h"
#include "base/text.h"
#include "base/thread.h"
#include "platform/paths.h"
#include "recorder/osd.h"
#include "recorder/recorder_settings.h"
#include "recorder/recorder_state.h"
#include "recorder/save_notice.h"

namespace fs = std::filesystem;

namespace {

std::atomic<int>& RunningSaves() {
  static std::atomic<int> running{0};
  return running;
}

struct FormatContextDeleter {
  void operator()(AVFormatContext* c) const noexcept {
    if (!c) return;
    if (c->pb) Ffmpeg().avio_closep(&c->pb);
    Ffmpeg().avformat_free_context(c);
  }
};
using FormatContextPtr = std::unique_ptr<AVFormatContext, FormatContextDeleter>;

struct PacketDeleter {
  void operator()(AVPacket* p) const noexcept { Ffmpeg().av_packet_free(&p); }
};
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;

// Creates the folder with its missing parents; true when it exists afterwards.
bool EnsureFolder(const fs::path& folder) {
  std::error_code ec;
  if (fs::is_directory(folder, ec)) return true;
  fs::create_directories(folder, ec);
  return fs::is_directory(folder, ec);
}

// An FFmpeg result as the user reads it: FFmpeg passes system errors on as negative errno values.
std::string ErrorText(int err) {
  if (err < 0 && err > -4096) return std::generic_category().message(-err);
  return Format("FFmpeg error %d", err);
}

// The save is written under a hidden working name beside its final one, so that nothing that lists
// the folder (the upload window, a file manager, a player) sees the file before its trailer is
// written. Creating the working file exclusively reserves the name among saves running at once.
bool ReserveFile(const fs::path& folder, fs::path& part, int& err) {
  for (int attempt = 1; attempt < 1000; ++attempt) {
    const fs::path final_name = folder / ReplayFileName(attempt);
    std::error_code ec;
    if (fs::exists(final_name, ec)) continue;
    part = folder / ReplayPartName(final_name.filename().string());
    const int fd = open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      close(fd);
      return true;
    }
    if (errno != EEXIST) break;
  }
  err = AVERROR(errno);
  return false;
}

// Gives the whole file its final name, never over another file: a name taken meanwhile moves it on
// to the next free one. 0 or a negative errno.
int PublishFile(const fs::path& part, fs::path& file) {
  const std::string name = part.filename().string();
  const std::string wanted = name.substr(1, name.size() - 1 - std::string_view(kReplayPartSuffix).size());
  for (int attempt = 1; attempt < 1000; ++attempt) {
    file = part.parent_path() / (attempt == 1 ? wanted : ReplayFileName(attempt));
    if (renameat2(AT_FDCWD, part.c_str(), AT_FDCWD, file.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno == EINVAL || errno == ENOSYS) {
      // A file system without the no-replace flag: the check and the rename are two steps there.
      std::error_code ec;
      if (fs::exists(file, ec)) continue;
      return std::rename(part.c_str(), file.c_str()) == 0 ? 0 : AVERROR(errno);
    }
    if (errno != EEXIST) return AVERROR(errno);
  }
  return AVERROR(EEXIST);
}

void ReplaySaveThread(std::unique_ptr<ReplaySaveJob> job) noexcept {
  const int minutes = LiveSettings().Minutes;
  const SaveResult r = WriteReplayFile(*job, minutes);
  if (r.outcome == SaveOutcome::Written) {
    LogLineShort("ReplaySave: wrote '%s'", r.file.c_str());
    if (RecordingNotifications()) {
      PostOsdNotification(SaveNoticeText(MeasureSavedLength(job->packets, job->time_base, minutes), minutes),
                          OSD_GREEN);
    }
  } else {
    PostOsdNotification(SaveFailureText(r), OSD_RED);
  }
  if (job->tell_page) PostToMainWindow(WM_APP_REPLAY_SAVE_DONE, r.outcome == SaveOutcome::Written ? 1 : 0);
  job.reset();
  RunningSaves().fetch_sub(1);
}

}  // namespace

int ReplaySavesRunning() { return RunningSaves().load(); }

void CodecParametersDeleter::operator()(AVCodecParameters* p) const noexcept {
  if (p) Ffmpeg().avcodec_parameters_free(&p);
}

constexpr const char* kReplayNamePrefix = "QUORVEL-Replay_";

std::string ReplayFileName(int attempt) {
  const std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  const std::string stamp = Format("%s%04d-%02d-%02d_%02d-%02d-%02d", kReplayNamePrefix, t.tm_year + 1900, t.tm_mon + 1,
                                   t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  return attempt > 1 ? Format("%s_%d.mp4", stamp.c_str(), attempt) : stamp + ".mp4";
}

std::string ReplayPartName(const std::string& final_name) { return "." + final_name + kReplayPartSuffix; }

int RemoveLeftoverReplayParts(const fs::path& folder) {
  const std::string prefix = std::string(".") + kReplayNamePrefix;
  const std::string suffix = std::string(".mp4") + kReplayPartSuffix;
  std::vector<fs::path> leftovers;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code type_ec;
    if (name.size() > prefix.size() + suffix.size() && name.rfind(prefix, 0) == 0 &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0 && it->is_regular_file(type_ec) &&
        !it->is_symlink(type_ec)) {
      leftovers.push_back(it->path());
    }
  }
  int removed = 0;
  for (const fs::path& p : leftovers) removed += fs::remove(p, ec) ? 1 : 0;
  return removed;
}

std::string SaveFailureText(const SaveResult& r) {
  const std::string folder = r.folder.string();
  switch (r.outcome) {
    case SaveOutcome::Written:
      return {};
    case SaveOutcome::NothingToSave:
      return "Nothing to save yet.";
    case SaveOutcome::FolderFailed:
      return "Cannot create save folder: " + folder;
    case SaveOutcome::MuxerFailed:
      return "Failed to create output context: " + folder;
    case SaveOutcome::OpenFailed:
    case SaveOutcome::WriteFailed:
      return "Cannot write to: " + folder + (r.reason.empty() ? "" : " (" + r.reason + ")");
  }
  return {};
}

SaveResult WriteReplayFile(const ReplaySaveJob& job, int minutes) {
  SaveResult r;
  if (job.packets.empty()) return r;
  const FfmpegApi& ff = Ffmpeg();
  const std::size_t start = SaveStartIndex(job.packets, minutes);

  r.folder = job.save_folder.empty() ? platform::VideosFolder() : fs::path(job.save_folder);
  if (!EnsureFolder(r.folder)) {
    r.outcome = SaveOutcome::FolderFailed;
    return r;
  }
  int err = 0;
  if (!ReserveFile(r.folder, r.file, err)) {
    r.outcome = SaveOutcome::OpenFailed;
    r.reason = ErrorText(err);
    LogLineShort("ReplaySave: cannot create a file in '%s': %s", r.folder.c_str(), r.reason.c_str());
    return r;
  }
  // From here on the file exists: every way out that does not complete it removes it again.
  auto give_up = [&r](SaveOutcome outcome, int code, const char* step) {
    r.outcome = outcome;
    r.reason = code < 0 ? ErrorText(code) : "";
    LogLineShort("ReplaySave: %s failed for '%s'%s%s", step, r.file.c_str(), r.reason.empty() ? "" : ": ",
                 r.reason.c_str());
    std::error_code ec;
    fs::remove(r.file, ec);
    return r;
  };

  AVFormatContext* raw = nullptr;
  ff.avformat_alloc_output_context2(&raw, nullptr, "mp4", r.file.c_str());
  FormatContextPtr out(raw);
  if (!out) return give_up(SaveOutcome::MuxerFailed, 0, "output context");
  AVStream* stream = ff.avformat_new_stream(out.get(), nullptr);
  if (!stream || ff.avcodec_parameters_copy(stream->codecpar, job.params.get()) < 0) {
    out.reset();
    return give_up(SaveOutcome::MuxerFailed, 0, "stream");
  }
  stream->codecpar->codec_tag = 0;
  stream->time_base = job.time_base;
  if (const int rc = ff.avio_open(&out->pb, r.file.c_str(), AVIO_FLAG_WRITE); rc < 0) {
    out.reset();
    return give_up(SaveOutcome::OpenFailed, rc, "open");
  }
  AVDictionary* options = nullptr;
  ff.av_dict_set(&options, "movflags", "faststart", 0);
  const int header = ff.avformat_write_header(out.get(), &options);
  ff.av_dict_free(&options);
  if (header < 0) {
    out.reset();
    return give_up(SaveOutcome::WriteFailed, header, "header");
  }

  // Both timestamps move by the same amount, so every packet keeps its pts - dts distance; a
  // separate dts base would put a reordered frame's pts before its dts and the muxer drops it.
  const std::int64_t base = job.packets[start].pts;
  PacketPtr pkt(ff.av_packet_alloc());
  for (std::size_t i = start; i < job.packets.size(); ++i) {
    const ReplayPacket& src = job.packets[i];
    int rc = pkt ? ff.av_new_packet(pkt.get(), static_cast<int>(src.data.size())) : AVERROR(ENOMEM);
    if (rc < 0) {
      out.reset();
      return give_up(SaveOutcome::WriteFailed, rc, "packet");
    }
    std::copy(src.data.begin(), src.data.end(), pkt->data);
    pkt->pts = src.pts - base;
    pkt->dts = src.dts - base;
    // Encoders of this FFmpeg generation leave video packet durations at 0. The muxer derives
    // them from the next packet, except for the last one, whose frame the MP4 edit list would
    // then hide from players: a packet without a duration lasts one frame.
    pkt->duration = src.duration > 0 ? src.duration : 1;
    pkt->stream_index = 0;
    if (src.key) pkt->flags |= AV_PKT_FLAG_KEY;
    ff.av_packet_rescale_ts(pkt.get(), job.time_base, stream->time_base);
    // The muxer takes the packet's data and leaves it blank for the next one.
    rc = ff.av_interleaved_write_frame(out.get(), pkt.get());
    if (rc < 0) {
      out.reset();
      return give_up(SaveOutcome::WriteFailed, rc, "write");
    }
  }
  // The trailer writes the index and, for "faststart", moves it before the media data: the
  // file grows once more here, so a full disk often shows only now.
  if (const int rc = ff.av_write_trailer(out.get()); rc < 0) {
    out.reset();
    return give_up(SaveOutcome::WriteFailed, rc, "trailer");
  }
  // Closing flushes what is still buffered.
  if (const int rc = ff.avio_closep(&out->pb); rc < 0) {
    out.reset();
    return give_up(SaveOutcome::WriteFailed, rc, "close");
  }
  const fs::path part = r.file;
  if (const int rc = PublishFile(part, r.file); rc < 0) {
    r.file = part;
    return give_up(SaveOutcome::WriteFailed, rc, "rename");
  }
  r.outcome = SaveOutcome::Written;
  return r;
}

void StartReplaySave(const AVCodecParameters* params, AVRational time_base, bool tell_page) {
  auto job = std::make_unique<ReplaySaveJob>();
  job->params.reset(Ffmpeg().avcodec_parameters_alloc());
  job->packets = TheReplayBuffer().Snapshot();
  if (job->params && params) (void)Ffmpeg().avcodec_parameters_copy(job->params.get(), params);
  job->save_folder = LiveSettings().SaveFolder;
  job->time_base = time_base;
  job->tell_page = tell_page;
  RunningSaves().fetch_add(1);
  if (StartDetachedThread("ReplaySaveThread", [job = std::move(job)]() mutable { ReplaySaveThread(std::move(job)); }))
    return;
  // Nothing was written: the page hears "not saved" rather than waiting for a file.
  RunningSaves().fetch_sub(1);
  if (tell_page) PostToMainWindow(WM_APP_REPLAY_SAVE_DONE, 0);
}
