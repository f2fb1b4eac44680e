#include "mp4_reader.h"

#include "recorder/ffmpeg_loader.h"

namespace {

template <class F>
F* Sym(int lib, const char* name) {
  return reinterpret_cast<F*>(FfmpegSymbol(lib, name));
}
constexpr int kAvutil = 0, kAvcodec = 3, kAvformat = 4;

}  // namespace

Mp4Info ReadMp4(const std::filesystem::path& file) {
  Mp4Info info;
  auto open_input = Sym<decltype(avformat_open_input)>(kAvformat, "avformat_open_input");
  auto find_info = Sym<decltype(avformat_find_stream_info)>(kAvformat, "avformat_find_stream_info");
  auto read_frame = Sym<decltype(av_read_frame)>(kAvformat, "av_read_frame");
  auto close_input = Sym<decltype(avformat_close_input)>(kAvformat, "avformat_close_input");
  auto find_decoder = Sym<decltype(avcodec_find_decoder)>(kAvcodec, "avcodec_find_decoder");
  auto params_to_context = Sym<decltype(avcodec_parameters_to_context)>(kAvcodec, "avcodec_parameters_to_context");
  auto send_packet = Sym<decltype(avcodec_send_packet)>(kAvcodec, "avcodec_send_packet");
  auto receive_frame = Sym<decltype(avcodec_receive_frame)>(kAvcodec, "avcodec_receive_frame");
  auto frame_unref = Sym<decltype(av_frame_unref)>(kAvutil, "av_frame_unref");
  if (!open_input || !find_info || !read_frame || !close_input || !find_decoder || !params_to_context || !send_packet ||
      !receive_frame || !frame_unref) {
    return info;
  }
  const FfmpegApi& ff = Ffmpeg();
  AVFormatContext* fmt = nullptr;
  if (open_input(&fmt, file.c_str(), nullptr, nullptr) < 0) return info;
  if (find_info(fmt, nullptr) < 0 || fmt->nb_streams < 1) {
    close_input(&fmt);
    return info;
  }
  info.opened = true;
  AVStream* st = fmt->streams[0];
  info.width = st->codecpar->width;
  info.height = st->codecpar->height;
  info.duration_s = fmt->duration > 0 ? static_cast<double>(fmt->duration) / AV_TIME_BASE : 0;

  const AVCodec* dec = find_decoder(st->codecpar->codec_id);
  AVCodecContext* ctx = dec ? ff.avcodec_alloc_context3(dec) : nullptr;
  bool decoder_ok = ctx && params_to_context(ctx, st->codecpar) >= 0 && ff.avcodec_open2(ctx, dec, nullptr) >= 0;
  AVPacket* pkt = ff.av_packet_alloc();
  AVFrame* frame = ff.av_frame_alloc();
  auto drain = [&] {
    while (receive_frame(ctx, frame) == 0) {
      ++info.decoded_frames;
      frame_unref(frame);
    }
  };
  while (read_frame(fmt, pkt) >= 0) {
    if (info.packets == 0) {
      info.first_packet_key = (pkt->flags & AV_PKT_FLAG_KEY) != 0;
      info.first_pts = pkt->pts;
    }
    ++info.packets;
    if (decoder_ok) {
      if (send_packet(ctx, pkt) < 0) ++info.decode_errors;
      drain();
    }
    ff.av_packet_unref(pkt);
  }
  if (decoder_ok) {
    (void)send_packet(ctx, nullptr);
    drain();
  } else {
    info.decode_errors = -1;
  }
  ff.av_frame_free(&frame);
  ff.av_packet_free(&pkt);
  if (ctx) ff.avcodec_free_context(&ctx);
  close_input(&fmt);
  return info;
}
