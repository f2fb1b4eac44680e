/*
 * Builds a short, solid-colour H.264 test video with the ffmpeg program; succeeds only when ffmpeg
 * exits with 0 and the file exists.
 */
#include "upload_video.h"

#include <cstdlib>

namespace testing_support {

bool MakeTestVideo(const std::filesystem::path& file, int seconds, const std::string& colour) {
  const std::string command = "ffmpeg -v error -y -f lavfi -i color=c=" + colour +
                              ":s=160x90:r=2:d=" + std::to_string(seconds) +
                              " -c:v libx264 -preset ultrafast -pix_fmt yuv420p '" + file.string() + "' </dev/null";
  return std::system(command.c_str()) == 0 && std::filesystem::exists(file);
}

}  // namespace testing_support
