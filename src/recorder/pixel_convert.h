#pragma once
#include <cstdint>

// Conversions for captures that arrive as linear half floats (an HDR desktop): IEEE half to
// single precision, and linear light to an 8-bit sRGB value with highlights above 1.0 clipped.
[[nodiscard]] float HalfToFloat(std::uint16_t half);
[[nodiscard]] std::uint8_t LinearToSrgb8(float v);

// One row of R, G, B, A half floats to B, G, R, 255 bytes.
void HalfRowToBgra(const std::uint16_t* src, std::uint8_t* dst, int pixels);
