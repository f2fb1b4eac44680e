/*
 * Reads an MP4 back through the loaded FFmpeg libraries so tests can check what the recorder
 * wrote. ReadMp4 resolves the functions it needs and opens the file. It reports the size and
 * duration of stream 0 and records every packet it reads. It decodes those packets with stream 0's
 * decoder, turning each frame into a Look through LookAt. LookDistance then compares two Looks by
 * their grids.
 */
#include "mp4_reader.h"

#include <algorithm>
#include <cmath>

#include "media/ffmpeg_loader.h"

namespace {

// Casts the address FfmpegSymbol returns to a pointer of the given function type; a null address
// stays null.
template <class F>
F* Sym(int lib, const char* name) {
  return reinterpret_cast<F*>(FfmpegSymbol(lib, name));
}
constexpr int kAvutil = 0, kAvcodec = 3, kAvformat = 4;
// The side length of the Look grid, so each Look holds 64 blocks.
constexpr int kGrid = 8;

// The decoder gives limited-range luma (16..235).
double Luma(double y) { return std::clamp((y - 16.0) / 219.0, 0.0, 1.0); }

// Reads only plane 0, the luma plane, and samples every second pixel in both directions. Each
// sample goes to the block (y * 8 / height) * 8 + x * 8 / width. In a 1280x720 frame, the sample
// at (700, 360) lands in block 4 * 8 + 4 = 36.
Mp4Info::Look LookAt(const AVFrame* f) {
  Mp4Info::Look look;
  look.grid.assign(kGrid * kGrid, 0.0);
  std::vector<int> counts(kGrid * kGrid, 0);
  double sum = 0, left = 0;
  long long n = 0, n_left = 0;
  for (int y = 0; y < f->height; y += 2) {
    const std::uint8_t* row = f->data[0] + static_cast<std::ptrdiff_t>(y) * f->linesize[0];
    for (int x = 0; x < f->width; x += 2) {
      const double v = Luma(row[x]);
      sum += v;
      ++n;
      // The left half is every sampled column below width / 2, using integer division.
      if (x < f->width / 2) {
        left += v;
        ++n_left;
      }
      const int cell = (y * kGrid / f->height) * kGrid + x * kGrid / f->width;
      look.grid[static_cast<std::size_t>(cell)] += v;
      ++counts[static_cast<std::size_t>(cell)];
    }
  }
  look.luma = n ? sum / static_cast<double>(n) : 0;
  look.left_luma = n_left ? left / static_cast<double>(n_left) : 0;
  // A block that got no samples stays 0 rather than being divided by zero.
  for (std::size_t i = 0; i < look.grid.size(); ++i) look.grid[i] /= std::max(1, counts[i]);
  return look;
}

}  // namespace

double LookDistance(const Mp4Info::Look& a, const Mp4Info::Look& b) {
  double d = 0;
  // Compares only as many blocks as both grids have, but divides by a's size.
  for (std::size_t i = 0; i < a.grid.size() && i < b.grid.size(); ++i) d += std::abs(a.grid[i] - b.grid[i]);
  return a.grid.empty() ? 0 : d / static_cast<double>(a.grid.size());
}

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
  // If any function cannot be resolved, the result stays unopened with every count at zero.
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
  // The container duration is in AV_TIME_BASE units; a value of zero or less is reported as 0.
  info.duration_s = fmt->duration > 0 ? static_cast<double>(fmt->duration) / AV_TIME_BASE : 0;

  const AVCodec* dec = find_decoder(st->codecpar->codec_id);
  AVCodecContext* ctx = dec ? ff.avcodec_alloc_context3(dec) : nullptr;
  bool decoder_ok = ctx && params_to_context(ctx, st->codecpar) >= 0 && ff.avcodec_open2(ctx, dec, nullptr) >= 0;
  AVPacket* pkt = ff.av_packet_alloc();
  AVFrame* frame = ff.av_frame_alloc();
  // Takes every frame the decoder has ready after each packet, so frames are counted in output
  // order.
  auto drain = [&] {
    while (receive_frame(ctx, frame) == 0) {
      ++info.decoded_frames;
      info.looks.push_back(LookAt(frame));
      frame_unref(frame);
    }
  };
  while (read_frame(fmt, pkt) >= 0) {
    if (info.packets == 0) {
      info.first_packet_key = (pkt->flags & AV_PKT_FLAG_KEY) != 0;
      info.first_pts = pkt->pts;
    }
    ++info.packets;
    info.packet_list.push_back(
        {static_cast<double>(pkt->pts) * st->time_base.num / st->time_base.den, (pkt->flags & AV_PKT_FLAG_KEY) != 0});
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
    // -1 tells a reader that nothing was decoded, as distinct from decoding without errors.
    info.decode_errors = -1;
  }
  ff.av_frame_free(&frame);
  ff.av_packet_free(&pkt);
  if (ctx) ff.avcodec_free_context(&ctx);
  close_input(&fmt);
  return info;
}
