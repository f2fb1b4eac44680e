// BGRA -> YUV 4:2:0 for one 1920 x 1080 frame, at the three encode sizes: the recorder's
// converter (libyuv: scale the BGRA picture, then convert), libyuv the other way round, and
// swscale's bilinear scaler (the general tool).
#include <benchmark/benchmark.h>

#include <vector>

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <libyuv/convert_from_argb.h>
#include <libyuv/scale.h>

#include "recorder/frame_converter.h"

namespace {

// Size of the captured BGRA screen that every benchmark converts from.
constexpr int kSrcW = 1920, kSrcH = 1080;

// Each byte is a fixed hash of its index, so the picture is busy and the same in every run.
std::vector<std::uint8_t> Screen() {
  std::vector<std::uint8_t> px(static_cast<std::size_t>(kSrcW) * kSrcH * 4);
  for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<std::uint8_t>(i * 2654435761u >> 24);
  return px;
}

// A YUV 4:2:0 frame of the given size with 32-byte aligned planes, used as the output of every
// conversion.
AVFrame* Yuv(int w, int h) {
  AVFrame* f = av_frame_alloc();
  f->format = AV_PIX_FMT_YUV420P;
  f->width = w;
  f->height = h;
  (void)av_frame_get_buffer(f, 32);
  return f;
}

// The converter is built once, outside the timed loop, so only Convert is measured; the source
// stride is 4 bytes per pixel.
void BM_FrameConverter(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  const auto px = Screen();
  AVFrame* f = Yuv(w, h);
  FrameConverter conv(kSrcW, kSrcH, w, h);
  for (auto _ : state) conv.Convert(px.data(), kSrcW * 4, f);
  av_frame_free(&f);
}

// The swscale context is made once, outside the timed loop; each iteration scales the whole
// source, rows 0 to kSrcH.
void BM_Swscale(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  const auto px = Screen();
  AVFrame* f = Yuv(w, h);
  SwsContext* sws =
      sws_getContext(kSrcW, kSrcH, AV_PIX_FMT_BGRA, w, h, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
  const std::uint8_t* src[1] = {px.data()};
  const int stride[1] = {kSrcW * 4};
  for (auto _ : state) sws_scale(sws, src, stride, 0, kSrcH, f->data, f->linesize);
  sws_freeContext(sws);
  av_frame_free(&f);
}

// The other order, measured and not taken: convert at full size, then scale the three planes.
void BM_LibyuvConvertThenScale(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  const auto px = Screen();
  AVFrame* f = Yuv(w, h);
  // The full-size intermediate frame is allocated once; each iteration converts into it and then
  // scales its planes down.
  AVFrame* full = Yuv(kSrcW, kSrcH);
  for (auto _ : state) {
    libyuv::ARGBToI420(px.data(), kSrcW * 4, full->data[0], full->linesize[0], full->data[1], full->linesize[1],
                       full->data[2], full->linesize[2], kSrcW, kSrcH);
    libyuv::I420Scale(full->data[0], full->linesize[0], full->data[1], full->linesize[1], full->data[2],
                      full->linesize[2], kSrcW, kSrcH, f->data[0], f->linesize[0], f->data[1], f->linesize[1],
                      f->data[2], f->linesize[2], w, h, libyuv::kFilterBilinear);
  }
  av_frame_free(&full);
  av_frame_free(&f);
}

}  // namespace

// Registered only at the two reduced sizes.
BENCHMARK(BM_LibyuvConvertThenScale)->Args({1600, 900})->Args({1280, 720})->Unit(benchmark::kMillisecond);
// All three sizes, reported in milliseconds, like the swscale benchmark below it.
BENCHMARK(BM_FrameConverter)->Args({1920, 1080})->Args({1600, 900})->Args({1280, 720})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Swscale)->Args({1920, 1080})->Args({1600, 900})->Args({1280, 720})->Unit(benchmark::kMillisecond);
