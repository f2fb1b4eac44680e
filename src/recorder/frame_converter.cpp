#include "recorder/frame_converter.h"

#include <libyuv/convert_from_argb.h>
#include <libyuv/scale_argb.h>

FrameConverter::FrameConverter(int src_w, int src_h, int dst_w, int dst_h)
    : src_w_(src_w), src_h_(src_h), dst_w_(dst_w), dst_h_(dst_h) {
  if (src_w_ != dst_w_ || src_h_ != dst_h_) planes_.resize(static_cast<std::size_t>(dst_w_) * dst_h_ * 4);
}

void FrameConverter::Convert(const std::uint8_t* bgra, int stride, AVFrame* f) {
  // libyuv names formats by their 32-bit word order: its "ARGB" is B, G, R, A in memory.
  const std::uint8_t* src = bgra;
  int src_stride = stride;
  if (!planes_.empty()) {
    // Scaling the 4-byte picture first and converting the smaller result measured faster than
    // converting at full size and scaling the three planes.
    libyuv::ARGBScale(bgra, stride, src_w_, src_h_, planes_.data(), dst_w_ * 4, dst_w_, dst_h_,
                      libyuv::kFilterBilinear);
    src = planes_.data();
    src_stride = dst_w_ * 4;
  }
  libyuv::ARGBToI420(src, src_stride, f->data[0], f->linesize[0], f->data[1], f->linesize[1], f->data[2],
                     f->linesize[2], dst_w_, dst_h_);
}
