#pragma once
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "recorder/capture_stats.h"
#include "recorder/h264_encoder.h"

// Encodes on a thread of its own, so that the capture and conversion of the next frame overlap
// the encode of this one: a slow encode then delays only its own frame instead of the next
// capture. Every packet goes to the replay buffer.
class EncodeStage {
 public:
  EncodeStage(H264Encoder& encoder, int fps, int gop, CaptureStats* stats);
  ~EncodeStage();
  EncodeStage(const EncodeStage&) = delete;
  EncodeStage& operator=(const EncodeStage&) = delete;

  // A picture to fill; waits while both are with the encoder.
  [[nodiscard]] AVFrame* TakePicture();
  // Hands a filled picture over with the time of its capture (ms since the run started).
  void Submit(AVFrame* picture, double elapsed_ms);
  // Gives back a taken picture that was not filled (the copy failed).
  void Return(AVFrame* picture);
  // Encodes the last picture again as a keyframe at `elapsed_ms` (a still screen); false when
  // nothing was encoded yet.
  bool Repeat(double elapsed_ms);
  // When the encoder last produced a keyframe (ms since the run started; the time of the picture
  // being encoded when its key packet came out), and how many frames went in.
  [[nodiscard]] double LastKeyMs() const { return last_key_ms_.load(); }
  [[nodiscard]] std::int64_t Frames() const { return frames_.load(); }
  // Encodes what is still queued and ends the thread.
  void Finish();

 private:
  void Work();
  void EncodeOne(AVFrame* picture, double elapsed_ms);

  H264Encoder& encoder_;
  const int fps_, gop_;
  CaptureStats* stats_;

  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<std::pair<AVFrame*, double>> queue_;
  std::vector<AVFrame*> free_;
  AVFrame* last_ = nullptr;
  bool stopping_ = false;

  // Only the worker writes these.
  std::int64_t next_pts_ = 0;
  std::atomic<std::int64_t> frames_{0};
  std::atomic<double> last_key_ms_{-1e9};
  double last_key_request_ms_ = -1e9;
  std::thread worker_;
};
