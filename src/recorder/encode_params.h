#pragma once
#include <cstdint>

// The encoder's picture size, rate and bit rate for a source size and frame rate.
struct EncodeParams {
  int width = 0;
  int height = 0;
  int fps = 0;
  int gop = 0;
  std::int64_t bit_rate = 0;
};

// `src_w` x `src_h` is the captured area (already even). Height is capped by frame rate (1080 at
// 45 fps and up, 900 at 30, 720 at 25, 480 below), never below 480, width follows the aspect.
[[nodiscard]] EncodeParams ComputeEncodeParams(int src_w, int src_h, int fps);

// The replay buffer's memory share in percent of physical memory for a frame rate (5 to 15).
[[nodiscard]] int MemoryCapPercent(int fps);
