#pragma once
#include <filesystem>
#include <string>

namespace testing_support {

// A small H.264 MP4 of one solid colour, `seconds` long, made by the ffmpeg program.
[[nodiscard]] bool MakeTestVideo(const std::filesystem::path& file, int seconds, const std::string& colour);

}  // namespace testing_support
