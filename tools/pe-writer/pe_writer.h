#pragma once
#include <cstdint>
#include <filesystem>
#include <vector>

// Small but well-formed Windows program images (PE/COFF) that carry a chosen fixed version block
// and nothing else: what the launcher reads of the game programs, HermesProxy and the loader. The
// demo world ships them as its client's programs; tests write them where a real file is needed.
struct PeImageSpec {
  int major = 1;
  int minor = 14;
  int patch = 2;
  int build = 0;
  bool pe32_plus = true;            // false: a 32-bit (PE32) optional header
  bool with_version = true;         // false: resources without RT_VERSION
  bool icon_before_version = true;  // an RT_ICON type precedes RT_VERSION in the directory
};

[[nodiscard]] std::vector<std::uint8_t> BuildPe(const PeImageSpec& spec);
// Writes the image to `file` (parent folders are created); false on failure.
bool WritePe(const std::filesystem::path& file, const PeImageSpec& spec);
