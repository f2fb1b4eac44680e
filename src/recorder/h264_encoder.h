#pragma once
#include <array>
#include <functional>
#include <memory>
#include <string>

#include "media/ffmpeg_api.h"
#include "recorder/encode_params.h"
#include "recorder/replay_save.h"

// The H.264 encoder of one capture run, with its two reusable YUV 4:2:0 pictures.
class H264Encoder {
 public:
  // Tries the hardware encoders, then libx264; nothing when none opens.
  [[nodiscard]] static std::unique_ptr<H264Encoder> Open(const EncodeParams& params);
  ~H264Encoder();
  H264Encoder(const H264Encoder&) = delete;
  H264Encoder& operator=(const H264Encoder&) = delete;

  // One of the two pictures (0 or 1), made writable: one can be filled while the other is
  // being encoded.
  [[nodiscard]] AVFrame* WritablePicture(int index);
  // Encodes a picture with the timestamp; `sink` sees every packet that comes out.
  void Encode(AVFrame* picture, std::int64_t pts, bool force_key, const std::function<void(const AVPacket&)>& sink);
  // Drains the encoder at the end of a run; the remaining packets are discarded.
  void Flush();

  [[nodiscard]] const AVCodecParameters* Parameters() const { return params_.get(); }
  [[nodiscard]] AVRational TimeBase() const { return context_->time_base; }
  [[nodiscard]] const std::string& Name() const { return name_; }

 private:
  H264Encoder() = default;
  void Drain(const std::function<void(const AVPacket&)>* sink);
  AVCodecContext* context_ = nullptr;
  std::array<AVFrame*, 2> pictures_{};
  AVPacket* packet_ = nullptr;
  CodecParametersPtr params_;
  std::string name_;
};

// The encoder names in the order they are tried, with their private options.
struct EncoderOption {
  const char* key = nullptr;  // nullptr ends the list
  const char* value = nullptr;
};
struct EncoderChoice {
  const char* name;
  std::array<EncoderOption, 4> options;
};
[[nodiscard]] const std::array<EncoderChoice, 4>& EncoderOrder();
// Sets the choice's options on a context of its encoder; false when the encoder refused one (the
// log names it).
[[nodiscard]] bool ApplyEncoderOptions(AVCodecContext* context, const EncoderChoice& choice);
