#include "recorder/frame_converter.h"

#include <libyuv/convert_from_argb.h>
#include <libyuv/scale.h>

FrameConverter::FrameConverter(int src_w, int src_h, int dst_w, int dst_h)
    : src_w_(src_w), src_h_(src_h), dst_w_(dst_w), dst_h_(dst_h) {
  if (src_w_ != dst_w_ || src_h_ != dst_h_) {
    const std::size_t luma = static_cast<std::size_t>(src_w_) * src_h_;
    const std::size_t chroma = static_cast<std::size_t>((src_w_ + 1) / 2) * ((src_h_ + 1) / 2);
    planes_.resize(luma + 2 * chroma);
  }
}

void FrameConverter::Convert(const std::uint8_t* bgra, int stride, AVFrame* f) {
  // libyuv names formats by their 32-bit word order: its "ARGB" is B, G, R, A in memory.
  if (planes_.empty()) {
    libyuv::ARGBToI420(bgra, stride, f->data[0], f->linesize[0], f->data[1], f->linesize[1], f->data[2],
                       f->linesize[2], src_w_, src_h_);
    return;
  }
  const int cw = (src_w_ + 1) / 2;
  std::uint8_t* y = planes_.data();
  std::uint8_t* u = y + static_cast<std::size_t>(src_w_) * src_h_;
  std::uint8_t* v = u + static_cast<std::size_t>(cw) * ((src_h_ + 1) / 2);
  libyuv::ARGBToI420(bgra, stride, y, src_w_, u, cw, v, cw, src_w_, src_h_);
  libyuv::I420Scale(y, src_w_, u, cw, v, cw, src_w_, src_h_, f->data[0], f->linesize[0], f->data[1], f->linesize[1],
                    f->data[2], f->linesize[2], dst_w_, dst_h_, libyuv::kFilterBilinear);
}
