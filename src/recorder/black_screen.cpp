#include "recorder/black_screen.h"

namespace {

// A channel value above this is something on the screen (sRGB 16 is "video black").
constexpr std::uint8_t kDarkest = 16;
constexpr int kStep = 8;

}  // namespace

bool IsBlackPicture(const std::uint8_t* pixels, int stride, int width, int height) {
  for (int y = kStep / 2; y < height; y += kStep) {
    const std::uint8_t* row = pixels + static_cast<std::ptrdiff_t>(y) * stride;
    for (int x = kStep / 2; x < width; x += kStep) {
      const std::uint8_t* p = row + static_cast<std::ptrdiff_t>(x) * 4;
      if (p[0] > kDarkest || p[1] > kDarkest || p[2] > kDarkest) return false;
    }
  }
  return true;
}

void BlackScreenWatch::Picture(bool black, double now_ms) {
  seen_ = true;
  if (!black) clean_since_ = now_ms;
}

bool BlackScreenWatch::Due(double now_ms, bool game_running) {
  // The count starts when the game is first seen running.
  if (!game_running || !game_seen_) clean_since_ = now_ms;
  game_seen_ = game_running;
  if (!game_running) return false;
  if (reported_ || !seen_ || now_ms - clean_since_ < kReportAfterMs) return false;
  reported_ = true;
  return true;
}
