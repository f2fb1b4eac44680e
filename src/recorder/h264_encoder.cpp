#include "recorder/h264_encoder.h"

#include "base/log.h"

namespace {

// A keyframe the run asks for (the start of a picture group, a still screen's refresh) must be an
// IDR: a save can only start at one. NVENC and QSV make a plain I-frame of a request unless told
// otherwise, which a decoder cannot start from; each encoder spells the switch its own way.
constexpr std::array<EncoderChoice, 4> kOrder = {{
    {"h264_nvenc", {{{"preset", "p4"}, {"tune", "ll"}, {"rc", "cbr"}, {"forced-idr", "1"}}}},
    {"h264_amf", {{{"usage", "lowlatency"}, {"rc", "cbr"}, {"forced_idr", "1"}}}},
    {"h264_qsv", {{{"preset", "faster"}, {"forced_idr", "1"}}}},
    {"libx264", {{{"preset", "ultrafast"}, {"tune", "zerolatency"}, {"forced-idr", "1"}}}},
}};

}  // namespace

const std::array<EncoderChoice, 4>& EncoderOrder() { return kOrder; }

bool ApplyEncoderOptions(AVCodecContext* context, const EncoderChoice& choice) {
  bool all = true;
  for (const EncoderOption& o : choice.options) {
    if (!o.key) continue;
    // An option this FFmpeg build does not know is logged and the encoder still tried: the rest
    // of its settings are worth more than giving up on it.
    if (Ffmpeg().av_opt_set(context->priv_data, o.key, o.value, 0) < 0) {
      LogLineShort("CaptureThread: encoder %s refused the option %s=%s", choice.name, o.key, o.value);
      all = false;
    }
  }
  return all;
}

std::unique_ptr<H264Encoder> H264Encoder::Open(const EncodeParams& p) {
  const FfmpegApi& ff = Ffmpeg();
  std::unique_ptr<H264Encoder> enc(new H264Encoder());
  for (const EncoderChoice& choice : kOrder) {
    const AVCodec* codec = ff.avcodec_find_encoder_by_name(choice.name);
    if (!codec) continue;
    AVCodecContext* c = ff.avcodec_alloc_context3(codec);
    if (!c) continue;
    c->width = p.width;
    c->height = p.height;
    c->time_base = AVRational{1, p.fps};
    c->framerate = AVRational{p.fps, 1};
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    c->max_b_frames = 0;
    c->gop_size = p.gop;
    c->bit_rate = p.bit_rate;
    (void)ApplyEncoderOptions(c, choice);
    const int rc = ff.avcodec_open2(c, codec, nullptr);
    if (rc < 0) {
      // Hardware encoders are compiled in but need their driver; this is the expected way down.
      LogLineShort("CaptureThread: encoder %s did not open (error %d)", choice.name, rc);
      ff.avcodec_free_context(&c);
      continue;
    }
    LogLineShort("CaptureThread: encoder %s opened %dx%d@%d bitrate=%lld gop=%d", choice.name, p.width, p.height, p.fps,
                 static_cast<long long>(p.bit_rate), p.gop);
    enc->context_ = c;
    enc->name_ = choice.name;
    break;
  }
  if (!enc->context_) return nullptr;

  enc->packet_ = ff.av_packet_alloc();
  enc->params_.reset(ff.avcodec_parameters_alloc());
  if (!enc->packet_ || !enc->params_) return nullptr;
  for (AVFrame*& picture : enc->pictures_) {
    picture = ff.av_frame_alloc();
    if (!picture) return nullptr;
    picture->format = AV_PIX_FMT_YUV420P;
    picture->width = p.width;
    picture->height = p.height;
    if (ff.av_frame_get_buffer(picture, 32) < 0) return nullptr;
  }
  if (ff.avcodec_parameters_from_context(enc->params_.get(), enc->context_) < 0) return nullptr;
  return enc;
}

H264Encoder::~H264Encoder() {
  const FfmpegApi& ff = Ffmpeg();
  if (packet_) ff.av_packet_free(&packet_);
  for (AVFrame*& picture : pictures_) {
    if (picture) ff.av_frame_free(&picture);
  }
  if (context_) ff.avcodec_free_context(&context_);
}

AVFrame* H264Encoder::WritablePicture(int index) {
  AVFrame* picture = pictures_[static_cast<std::size_t>(index & 1)];
  (void)Ffmpeg().av_frame_make_writable(picture);
  return picture;
}

void H264Encoder::Encode(AVFrame* picture, std::int64_t pts, bool force_key,
                         const std::function<void(const AVPacket&)>& sink) {
  picture->pts = pts;
  picture->pict_type = force_key ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
  // A refused frame simply yields no packets.
  (void)Ffmpeg().avcodec_send_frame(context_, picture);
  Drain(&sink);
}

void H264Encoder::Flush() {
  (void)Ffmpeg().avcodec_send_frame(context_, nullptr);
  Drain(nullptr);
}

void H264Encoder::Drain(const std::function<void(const AVPacket&)>* sink) {
  const FfmpegApi& ff = Ffmpeg();
  while (ff.avcodec_receive_packet(context_, packet_) == 0) {
    if (sink) (*sink)(*packet_);
    ff.av_packet_unref(packet_);
  }
}
