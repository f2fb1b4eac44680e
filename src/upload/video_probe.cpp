#include "upload/video_probe.h"

#include <memory>
#include <string>

#include "media/ffmpeg_api.h"
#include "media/ffmpeg_loader.h"

namespace {

struct InputCloser {
  void operator()(AVFormatContext* f) const noexcept {
    if (f) Ffmpeg().avformat_close_input(&f);
  }
};
struct DictFree {
  void operator()(AVDictionary** d) const noexcept { Ffmpeg().av_dict_free(d); }
};
struct CodecFree {
  void operator()(AVCodecContext* c) const noexcept { Ffmpeg().avcodec_free_context(&c); }
};
struct PacketFree {
  void operator()(AVPacket* p) const noexcept { Ffmpeg().av_packet_free(&p); }
};
struct FrameFree {
  void operator()(AVFrame* f) const noexcept { Ffmpeg().av_frame_free(&f); }
};
struct ScaleFree {
  void operator()(SwsContext* s) const noexcept { Ffmpeg().sws_freeContext(s); }
};

VideoThumbnail Scale(const AVFrame& frame) {
  VideoThumbnail thumb;
  std::unique_ptr<SwsContext, ScaleFree> sws(
      Ffmpeg().sws_getContext(frame.width, frame.height, static_cast<AVPixelFormat>(frame.format), kThumbnailWidth,
                              kThumbnailHeight, AV_PIX_FMT_RGB24, SWS_BILINEAR, nullptr, nullptr, nullptr));
  if (!sws) return thumb;
  thumb.width = kThumbnailWidth;
  thumb.height = kThumbnailHeight;
  thumb.rgb.resize(static_cast<std::size_t>(kThumbnailWidth) * kThumbnailHeight * 3);
  std::uint8_t* planes[4] = {thumb.rgb.data(), nullptr, nullptr, nullptr};
  int strides[4] = {kThumbnailWidth * 3, 0, 0, 0};
  if (Ffmpeg().sws_scale(sws.get(), frame.data, frame.linesize, 0, frame.height, planes, strides) <= 0) return {};
  return thumb;
}

}  // namespace

VideoProbe ProbeVideo(const std::filesystem::path& file) {
  VideoProbe probe;
  if (!FfmpegLoaded()) return probe;
  const auto& av = Ffmpeg();
  // The list shows any file named .mp4 in the save folder, whoever put it there. Left to guess,
  // FFmpeg would read a playlist in disguise and follow the paths or addresses inside it; the
  // replays are MP4, so only the MP4 reader and only local files are allowed.
  const AVInputFormat* mp4 = av.av_find_input_format("mp4");
  if (!mp4) return probe;
  AVDictionary* raw_options = nullptr;
  if (av.av_dict_set(&raw_options, "protocol_whitelist", "file", 0) < 0 ||
      av.av_dict_set(&raw_options, "format_whitelist", "mov,mp4,m4a,3gp,3g2,mj2", 0) < 0) {
    av.av_dict_free(&raw_options);
    return probe;
  }
  std::unique_ptr<AVDictionary*, DictFree> options(&raw_options);
  AVFormatContext* raw = nullptr;
  // "file:" keeps a name that looks like another protocol ("data:...") a file name.
  const std::string url = "file:" + file.string();
  if (av.avformat_open_input(&raw, url.c_str(), mp4, options.get()) < 0) return probe;
  std::unique_ptr<AVFormatContext, InputCloser> input(raw);
  if (av.avformat_find_stream_info(input.get(), nullptr) < 0) return probe;
  if (input->duration > 0) probe.seconds = input->duration / AV_TIME_BASE;

  const AVCodec* codec = nullptr;
  const int stream = av.av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
  if (stream < 0 || !codec) return probe;
  std::unique_ptr<AVCodecContext, CodecFree> ctx(av.avcodec_alloc_context3(codec));
  if (!ctx || av.avcodec_parameters_to_context(ctx.get(), input->streams[stream]->codecpar) < 0) return probe;
  // Many thumbnails decode side by side; one thread each keeps them from crowding each other.
  ctx->thread_count = 1;
  if (av.avcodec_open2(ctx.get(), codec, nullptr) < 0) return probe;
  std::unique_ptr<AVPacket, PacketFree> packet(av.av_packet_alloc());
  std::unique_ptr<AVFrame, FrameFree> frame(av.av_frame_alloc());
  if (!packet || !frame) return probe;
  // The first picture is enough; a file whose first few hundred packets give none has no thumbnail.
  for (int packets = 0; packets < 600; ++packets) {
    const bool more = av.av_read_frame(input.get(), packet.get()) >= 0;
    if (more && packet->stream_index != stream) {
      av.av_packet_unref(packet.get());
      continue;
    }
    const int sent = av.avcodec_send_packet(ctx.get(), more ? packet.get() : nullptr);
    if (more) av.av_packet_unref(packet.get());
    if (sent < 0 && sent != AVERROR(EAGAIN)) break;
    if (av.avcodec_receive_frame(ctx.get(), frame.get()) == 0) {
      probe.thumbnail = Scale(*frame);
      break;
    }
    if (!more) break;
  }
  return probe;
}
