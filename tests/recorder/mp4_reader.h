#pragma once
#include <cstdint>
#include <filesystem>

// Reads an MP4 back through the FFmpeg libraries the recorder loaded (LoadFFmpeg must have
// succeeded), decoding every frame.
struct Mp4Info {
  bool opened = false;
  int width = 0;
  int height = 0;
  int packets = 0;
  bool first_packet_key = false;
  std::int64_t first_pts = -1;  // in the stream's time base
  double duration_s = 0;
  int decoded_frames = 0;
  int decode_errors = 0;
};

[[nodiscard]] Mp4Info ReadMp4(const std::filesystem::path& file);
