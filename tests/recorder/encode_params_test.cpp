/*
 * Pins ComputeEncodeParams and MemoryCapPercent against tables of inputs and expected outputs.
 */
#include "recorder/encode_params.h"

#include <gtest/gtest.h>

namespace {

TEST(EncodeParamsTest, SizeRateAndGopFollowTheFrameRate) {
  struct Case {
    int src_w, src_h, fps;
    int w, h;
    std::int64_t bit_rate;
    int gop;
  };
  // In these rows the bit rate scales with output pixels against 8,000,000 for 1920x1080, so
  // 1600x900 gives 5,555,555 and 2580x1080 gives 10,750,000, with a 4,000,000 floor. The gop is
  // twice the frame rate after that rate is raised to at least 15.
  const Case cases[] = {
      {1920, 1080, 60, 1920, 1080, 8000000, 120},
      {1920, 1080, 25, 1280, 720, 4000000, 50},  // 3,555,555 raised to the floor
      {1920, 1080, 30, 1600, 900, 5555555, 60},
      {2560, 1440, 60, 1920, 1080, 8000000, 120},
      {3840, 2160, 60, 1920, 1080, 8000000, 120},
      {3440, 1440, 60, 2580, 1080, 10750000, 120},
      {1024, 600, 15, 818, 480, 4000000, 30},
      {800, 400, 60, 960, 480, 4000000, 120},  // scaled up to 480 lines
      {1920, 1080, 44, 1600, 900, 5555555, 88},
      {1920, 1080, 24, 852, 480, 4000000, 48},
      {1920, 1080, 5, 852, 480, 4000000, 30},  // clamped to 15 fps
      {7680, 4320, 60, 1920, 1080, 8000000, 120},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.src_w << "x" << c.src_h << "@" << c.fps);
    const EncodeParams p = ComputeEncodeParams(c.src_w, c.src_h, c.fps);
    EXPECT_EQ(p.width, c.w);
    EXPECT_EQ(p.height, c.h);
    EXPECT_EQ(p.bit_rate, c.bit_rate);
    EXPECT_EQ(p.gop, c.gop);
    // The width must be even in every row, including scaled widths such as 818 and 2580.
    EXPECT_EQ(p.width % 2, 0);
  }
}

TEST(EncodeParamsTest, BitRateCeiling) {
  // 8K at a 1080-line cap and an extreme aspect would exceed 30 Mbit/s.
  EXPECT_EQ(ComputeEncodeParams(32000, 1080, 60).bit_rate, 30000000);
}

TEST(EncodeParamsTest, MemoryShareGrowsWithFrameRate) {
  // Frame rates sit on both sides of each step (15→5, 16→6, 24→6, 25→7, 28→7, 29→8), while 5 and
  // 120 show the ends staying at 5 and 15.
  const std::pair<int, int> cases[] = {{15, 5}, {16, 6}, {24, 6},  {25, 7}, {28, 7},
                                       {29, 8}, {33, 8}, {60, 15}, {5, 5},  {120, 15}};
  for (const auto& [fps, percent] : cases) {
    SCOPED_TRACE(fps);
    EXPECT_EQ(MemoryCapPercent(fps), percent);
  }
}

}  // namespace
