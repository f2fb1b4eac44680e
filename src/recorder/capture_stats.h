#pragma once
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// Per-frame stage times of a capture run, collected only when someone asks (the benchmark).
struct CaptureStats {
  std::mutex lock;
  std::vector<float> grab_ms;
  std::vector<float> convert_ms;
  std::vector<float> encode_ms;
  // Each save the capture thread handed off: when (ms since the run started) and how long the
  // capture thread spent on it (the snapshot and starting the save thread).
  struct SaveHandoff {
    double at_ms = 0;
    float took_ms = 0;
  };
  std::vector<SaveHandoff> saves;
  std::uint64_t keyframe_refreshes = 0;  // still-screen frames re-sent to keep a recent keyframe
  std::string capture_path;
  std::string encoder;
};

// The capture thread records into this while it is set; nullptr turns it off.
void SetCaptureStats(CaptureStats* stats);
[[nodiscard]] CaptureStats* CurrentCaptureStats();
