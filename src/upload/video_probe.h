#pragma once
#include <cstdint>
#include <filesystem>
#include <vector>

// What the upload list shows of a video file, read with the FFmpeg libraries media/ loads.
struct VideoThumbnail {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;  // width x height x 3, rows packed
};

struct VideoProbe {
  std::int64_t seconds = 0;  // 0 when unknown
  VideoThumbnail thumbnail;  // empty when no picture could be decoded
};

inline constexpr int kThumbnailWidth = 256;  // twice the row's 128 x 72, sharp on scaled displays
inline constexpr int kThumbnailHeight = 144;

// Any thread, once LoadFFmpeg succeeded; an empty probe without FFmpeg.
[[nodiscard]] VideoProbe ProbeVideo(const std::filesystem::path& file);
