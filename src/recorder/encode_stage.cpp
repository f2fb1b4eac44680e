#include "recorder/encode_stage.h"

#include <algorithm>
#include <chrono>

#include "recorder/recorder_settings.h"
#include "recorder/replay_buffer.h"

namespace {

// A still screen sends no frames, so without help the buffer would go minutes without a
// keyframe and a saved clip would lose its start. Keyframes stay at most this far apart.
constexpr double kMaxKeyframeGapMs = 2000;
// How long a keyframe request may go unanswered before it is made again.
constexpr double kKeyRequestPatienceMs = 500;

}  // namespace

EncodeStage::EncodeStage(H264Encoder& encoder, int fps, int gop, CaptureStats* stats)
    : encoder_(encoder), fps_(fps), gop_(gop), stats_(stats) {
  free_ = {encoder_.WritablePicture(0), encoder_.WritablePicture(1)};
  worker_ = std::thread([this] { Work(); });
}

EncodeStage::~EncodeStage() { Finish(); }

AVFrame* EncodeStage::TakePicture() {
  std::unique_lock lock(lock_);
  changed_.wait(lock, [this] { return !free_.empty(); });
  AVFrame* picture = free_.back();
  free_.pop_back();
  (void)Ffmpeg().av_frame_make_writable(picture);
  return picture;
}

void EncodeStage::Submit(AVFrame* picture, double elapsed_ms) {
  std::lock_guard lock(lock_);
  queue_.emplace_back(picture, elapsed_ms);
  last_ = picture;
  changed_.notify_all();
}

void EncodeStage::Return(AVFrame* picture) {
  std::lock_guard lock(lock_);
  free_.push_back(picture);
  changed_.notify_all();
}

bool EncodeStage::Repeat(double elapsed_ms) {
  std::unique_lock lock(lock_);
  if (!last_) return false;
  AVFrame* picture = last_;
  changed_.wait(lock, [&] { return std::find(free_.begin(), free_.end(), picture) != free_.end(); });
  free_.erase(std::find(free_.begin(), free_.end(), picture));
  queue_.emplace_back(picture, elapsed_ms);
  changed_.notify_all();
  return true;
}

void EncodeStage::Finish() {
  {
    std::lock_guard lock(lock_);
    stopping_ = true;
    changed_.notify_all();
  }
  if (worker_.joinable()) worker_.join();
}

void EncodeStage::Work() {
  std::unique_lock lock(lock_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) return;  // stopping, and nothing left to encode
    const auto [picture, elapsed_ms] = queue_.front();
    queue_.pop_front();
    lock.unlock();
    EncodeOne(picture, elapsed_ms);
    lock.lock();
    free_.push_back(picture);
    changed_.notify_all();
  }
}

void EncodeStage::EncodeOne(AVFrame* picture, double elapsed_ms) {
  const auto t0 = std::chrono::steady_clock::now();
  // Timestamps follow the wall clock, so a skipped frame leaves a gap instead of slowing playback.
  const std::int64_t wall_pts = static_cast<std::int64_t>(fps_ * elapsed_ms / 1000.0);
  const std::int64_t pts = std::max(next_pts_, wall_pts);
  // Only a packet the encoder flags as a key counts as one: a request an encoder passes over, or
  // answers a few frames late, must not make the buffer look covered when it is not. A request
  // still waiting for its packet is not sent again at once, so a late answer does not become a
  // row of keyframes.
  const bool key_due = frames_.load() % gop_ == 0 || elapsed_ms - last_key_ms_.load() >= kMaxKeyframeGapMs;
  const bool force_key = key_due && elapsed_ms - last_key_request_ms_ >= kKeyRequestPatienceMs;
  if (force_key) last_key_request_ms_ = elapsed_ms;
  const RecorderSettings live = LiveSettings();
  const std::uint64_t cap = ReplayMemoryCap(live.Fps);
  encoder_.Encode(picture, pts, force_key, [&](const AVPacket& p) {
    ReplayPacket packet;
    packet.data.assign(p.data, p.data + p.size);
    packet.pts = p.pts;
    packet.dts = p.dts;
    packet.duration = p.duration;
    packet.key = (p.flags & AV_PKT_FLAG_KEY) != 0;
    packet.wallMs = elapsed_ms;
    if (packet.key) last_key_ms_.store(elapsed_ms);
    TheReplayBuffer().Append(std::move(packet), live.Minutes, cap);
  });
  next_pts_ = pts + 1;
  frames_.fetch_add(1);
  if (stats_) {
    std::lock_guard lock(stats_->lock);
    stats_->encode_ms.push_back(
        static_cast<float>(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count()));
  }
}
