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
  std::vector<float> save_handoff_ms;    // the capture thread's time for taking a save's snapshot
  std::uint64_t keyframe_refreshes = 0;  // still-screen frames re-sent to keep a recent keyframe
  std::string capture_path;
  std::string encoder;
};

// The capture thread records into this while it is set; nullptr turns it off.
void SetCaptureStats(CaptureStats* stats);
[[nodiscard]] CaptureStats* CurrentCaptureStats();
