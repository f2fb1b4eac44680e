#pragma once
#include <cstdint>
#include <filesystem>
#include <vector>

// Small but well-formed Windows program images with a chosen version block, for tests that need
// game programs, HermesProxy or the loader to carry a real file version.
struct PeFixture {
  int major = 1;
  int minor = 14;
  int patch = 2;
  int build = 0;
  bool pe32_plus = true;            // false: a 32-bit (PE32) optional header
  bool with_version = true;         // false: resources without RT_VERSION
  bool icon_before_version = true;  // an RT_ICON type precedes RT_VERSION in the directory
};

[[nodiscard]] std::vector<std::uint8_t> BuildPe(const PeFixture& spec);
// Writes the image to `file` (parent folders are created); false on failure.
bool WritePe(const std::filesystem::path& file, const PeFixture& spec);
