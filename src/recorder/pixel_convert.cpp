#include "recorder/pixel_convert.h"

#include <bit>
#include <cmath>

float HalfToFloat(std::uint16_t h) {
  const std::uint32_t sign = static_cast<std::uint32_t>(h & 0x8000) << 16;
  const std::uint32_t exponent = (h >> 10) & 0x1F;
  const std::uint32_t mantissa = h & 0x3FF;
  std::uint32_t bits;
  if (exponent == 31) {
    bits = sign | 0x7F800000u | (mantissa << 13);  // infinity or NaN, payload kept
  } else if (exponent == 0) {
    // Zero and subnormal halves are copied without rebiasing: a float of at most ~1e-41, which
    // is zero for every purpose here.
    bits = sign | (mantissa << 13);
  } else {
    bits = sign | ((exponent + 112) << 23) | (mantissa << 13);
  }
  return std::bit_cast<float>(bits);
}

std::uint8_t LinearToSrgb8(float v) {
  if (!(v > 0.0f)) return 0;  // also NaN
  if (v >= 1.0f) return 255;
  const float s = v < 0.0031308f ? v * 12.92f : 1.055f * std::pow(v, 0.41666666f) - 0.055f;
  return static_cast<std::uint8_t>(static_cast<int>(s * 255.0f + 0.5f));
}

void HalfRowToBgra(const std::uint16_t* src, std::uint8_t* dst, int pixels) {
  for (int i = 0; i < pixels; ++i, src += 4, dst += 4) {
    dst[0] = LinearToSrgb8(HalfToFloat(src[2]));
    dst[1] = LinearToSrgb8(HalfToFloat(src[1]));
    dst[2] = LinearToSrgb8(HalfToFloat(src[0]));
    dst[3] = 255;
  }
}
