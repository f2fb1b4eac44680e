#include "recorder/replay_save.h"

#include <atomic>
#include <ctime>
#include <thread>

#include "app/log.h"
#include "app/text.h"
#include "platform/paths.h"
#include "recorder/osd.h"
#include "recorder/recorder_settings.h"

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

void ReplaySaveThread(std::unique_ptr<ReplaySaveJob> job) noexcept {
  const int minutes = LiveSettings().Minutes;
  const SaveResult r = WriteReplayFile(*job, minutes);
  switch (r.outcome) {
    case SaveOutcome::NothingToSave:
      PostOsdNotification("Nothing to save yet.", OSD_RED);
      break;
    case SaveOutcome::FolderFailed:
      PostOsdNotification("Cannot create save folder: " + r.folder.string(), OSD_RED);
      break;
    case SaveOutcome::MuxerFailed:
      PostOsdNotification("Failed to create output context: " + r.folder.string(), OSD_RED);
      break;
    case SaveOutcome::OpenFailed:
      PostOsdNotification("Cannot write to: " + r.folder.string(), OSD_RED);
      break;
    case SaveOutcome::Written:
      LogLineShort("ReplaySave: wrote '%s'", r.file.c_str());
      if (RecordingNotifications()) {
        PostOsdNotification(Format("Last %d minutes of gameplay saved to disk", LiveSettings().Minutes), OSD_GREEN);
      }
      break;
  }
  job.reset();
  RunningSaves().fetch_sub(1);
}

}  // namespace

int ReplaySavesRunning() { return RunningSaves().load(); }

void CodecParametersDeleter::operator()(AVCodecParameters* p) const noexcept {
  if (p) Ffmpeg().avcodec_parameters_free(&p);
}

std::string ReplayFileName() {
  const std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  return Format("QUORVEL-Replay_%04d-%02d-%02d_%02d-%02d-%02d.mp4", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                t.tm_hour, t.tm_min, t.tm_sec);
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
  r.file = r.folder / ReplayFileName();

  AVFormatContext* raw = nullptr;
  ff.avformat_alloc_output_context2(&raw, nullptr, "mp4", r.file.c_str());
  FormatContextPtr out(raw);
  if (!out) {
    r.outcome = SaveOutcome::MuxerFailed;
    return r;
  }
  AVStream* stream = ff.avformat_new_stream(out.get(), nullptr);
  if (!stream || ff.avcodec_parameters_copy(stream->codecpar, job.params.get()) < 0) {
    r.outcome = SaveOutcome::MuxerFailed;
    return r;
  }
  stream->codecpar->codec_tag = 0;
  stream->time_base = job.time_base;
  if (ff.avio_open(&out->pb, r.file.c_str(), AVIO_FLAG_WRITE) < 0) {
    r.outcome = SaveOutcome::OpenFailed;
    return r;
  }
  AVDictionary* options = nullptr;
  ff.av_dict_set(&options, "movflags", "faststart", 0);
  // The write goes on regardless (as it always did); the log keeps the reason for a broken file.
  if (ff.avformat_write_header(out.get(), &options) < 0) LogLineShort("ReplaySave: header not written");
  ff.av_dict_free(&options);

  // Both timestamps move by the same amount, so every packet keeps its pts - dts distance; a
  // separate dts base would put a reordered frame's pts before its dts and the muxer drops it.
  const std::int64_t base = job.packets[start].pts;
  for (std::size_t i = start; i < job.packets.size(); ++i) {
    const ReplayPacket& src = job.packets[i];
    PacketPtr pkt(ff.av_packet_alloc());
    if (!pkt || ff.av_new_packet(pkt.get(), static_cast<int>(src.data.size())) < 0) continue;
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
    (void)ff.av_interleaved_write_frame(out.get(), pkt.get());
  }
  ff.av_write_trailer(out.get());
  r.outcome = SaveOutcome::Written;
  return r;
}

void StartReplaySave(const AVCodecParameters* params, AVRational time_base) {
  auto job = std::make_unique<ReplaySaveJob>();
  job->params.reset(Ffmpeg().avcodec_parameters_alloc());
  job->packets = TheReplayBuffer().Snapshot();
  if (job->params && params) (void)Ffmpeg().avcodec_parameters_copy(job->params.get(), params);
  job->save_folder = LiveSettings().SaveFolder;
  job->time_base = time_base;
  RunningSaves().fetch_add(1);
  std::thread(ReplaySaveThread, std::move(job)).detach();
}
