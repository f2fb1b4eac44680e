/*
 * Checks the half-float and linear-to-sRGB byte conversions against fixed expected values, and
 * that one half-float RGBA pixel comes out as blue, green and red bytes with alpha forced to 255.
 */
#include "recorder/pixel_convert.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

TEST(PixelConvertTest, HalfToFloatKnownValues) {
  const std::pair<std::uint16_t, float> cases[] = {
      {0x0000, 0.0f},
      {0x3C00, 1.0f},
      {0xC000, -2.0f},
      {0x3800, 0.5f},
      {0x7BFF, 65504.0f},
      {0x3555, 0.333251953125f},
      {0x0400, 6.103515625e-05f},  // smallest normal
      {0x2E66, 0.0999755859375f},
  };
  // Exact equality suits these cases because every expected float is exactly representable;
  // SCOPED_TRACE names the failing input.
  for (const auto& [half, value] : cases) {
    SCOPED_TRACE(half);
    EXPECT_EQ(HalfToFloat(half), value);
  }
  // Infinity and NaN are checked by class and sign instead, since NaN never compares equal to
  // anything.
  EXPECT_TRUE(std::isinf(HalfToFloat(0x7C00)));
  EXPECT_GT(HalfToFloat(0x7C00), 0);
  EXPECT_LT(HalfToFloat(0xFC00), 0);
  EXPECT_TRUE(std::isnan(HalfToFloat(0x7E00)));
  // Subnormals are copied without rebiasing: a float so small it is zero for any pixel.
  EXPECT_LT(std::fabs(HalfToFloat(0x03FF)), 1e-37f);
  EXPECT_TRUE(std::signbit(HalfToFloat(0x8000)));
}

TEST(PixelConvertTest, LinearToSrgb8KnownValues) {
  const std::pair<float, int> cases[] = {
      {-1.0f, 0},  {0.0f, 0},     {0.002f, 7},   {0.0031308f, 10}, {0.18f, 118},
      {0.5f, 188}, {0.214f, 127}, {0.999f, 255}, {1.0f, 255},      {12.5f, 255},  // highlights clip
  };
  for (const auto& [v, expected] : cases) {
    SCOPED_TRACE(v);
    EXPECT_EQ(LinearToSrgb8(v), expected);
  }
  EXPECT_EQ(LinearToSrgb8(std::nanf("")), 0);
}

TEST(PixelConvertTest, HalfRowBecomesBgraWithOpaqueAlpha) {
  // R = 1.0, G = 0.5, B = 0, A = 0.25 (alpha is ignored).
  const std::uint16_t row[4] = {0x3C00, 0x3800, 0x0000, 0x3400};
  std::uint8_t out[4] = {};
  HalfRowToBgra(row, out, 1);
  // Byte 0 is blue, taken from the third input half (0), because the output swaps red and blue.
  EXPECT_EQ(out[0], 0);
  // Green 0.5 gives 188, the same byte LinearToSrgb8 gives for 0.5 above.
  EXPECT_EQ(out[1], 188);
  EXPECT_EQ(out[2], 255);
  EXPECT_EQ(out[3], 255);
}

}  // namespace
