/*
 * Derives the encoder's size, rate and bit rate from the capture size and frame rate, and the
 * replay buffer's memory share from the frame rate.
 */
#include "recorder/encode_params.h"

#include <algorithm>

EncodeParams ComputeEncodeParams(int src_w, int src_h, int fps) {
  EncodeParams p;
  p.fps = std::clamp(fps, 15, 60);
  const int cap = p.fps >= 45 ? 1080 : p.fps >= 30 ? 900 : p.fps >= 25 ? 720 : 480;
  int h = std::min(src_h, cap);
  if (h < 480) h = 480;
  p.height = h & ~1;
  const std::int64_t w = src_h > 0 ? static_cast<std::int64_t>(p.height) * src_w / src_h : 0;
  p.width = static_cast<int>(w) & ~1;
  p.gop = 2 * p.fps;
  // Scales 8 Mb/s by the picture's area relative to 1920x1080 (2073600 pixels). For example,
  // 1280x720 gives about 3.56 Mb/s, which the clamp raises to 4 Mb/s.
  const std::int64_t rate = static_cast<std::int64_t>(p.width) * p.height * 8000000 / 2073600;
  p.bit_rate = std::clamp<std::int64_t>(rate, 4000000, 30000000);
  return p;
}

int MemoryCapPercent(int fps) { return 6 + (std::clamp(fps, 15, 60) - 20) * 9 / 40; }
