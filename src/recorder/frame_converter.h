#pragma once
#include <cstdint>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
}

// BGRA screen pixels to the encoder's YUV 4:2:0 picture, scaled bilinearly when the encode size
// differs. The SIMD kernels of libyuv do this in a fraction of the time a general scaler takes,
// and this conversion is the most expensive step of a frame after the encode itself.
class FrameConverter {
 public:
  FrameConverter(int src_w, int src_h, int dst_w, int dst_h);
  void Convert(const std::uint8_t* bgra, int stride, AVFrame* frame);

 private:
  int src_w_, src_h_, dst_w_, dst_h_;
  std::vector<std::uint8_t> planes_;  // the scaled BGRA picture when the sizes differ
};
