#pragma once
#include <cstdint>
#include <filesystem>
#include <vector>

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
  // Every packet in file order: its presentation time (s) and whether the file flags it a key.
  struct Packet {
    double time_s = 0;
    bool key = false;
  };
  std::vector<Packet> packet_list;
  int decoded_frames = 0;
  int decode_errors = 0;
  // How each decoded frame looks: luma from 0 (black) to 1 (white) over the whole picture and
  // over its left half, and the mean luma of an 8 x 8 grid of blocks (row by row), for telling
  // frames apart.
  struct Look {
    double luma = 0;
    double left_luma = 0;
    std::vector<double> grid;
  };
  std::vector<Look> looks;
};

// How far apart two looks are: the mean difference of their grid blocks, 0..1.
[[nodiscard]] double LookDistance(const Mp4Info::Look& a, const Mp4Info::Look& b);

[[nodiscard]] Mp4Info ReadMp4(const std::filesystem::path& file);
