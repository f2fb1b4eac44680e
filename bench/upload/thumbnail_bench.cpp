// Durations and thumbnails for a folder of replays, read on as many workers as the upload window
// uses (the machine's cores, at most four). Prints the wall time for the whole list.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "media/ffmpeg_loader.h"
#include "support/app_fixture.h"
#include "upload/video_probe.h"

int main(int argc, char** argv) {
  // The first argument sets how many replays are made, raised to at least one; atoi gives 0 for
  // text that is not a number, so such text also means one. Without an argument the list holds
  // 100.
  const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
  const auto folder = testing_support::MakeTempFolder("thumb-bench");
  const auto first = folder / "replay-0.mp4";
  // A single 20-second, 1280x720, 30 fps test pattern is encoded once, and every other replay is a
  // copy of it.
  const std::string make =
      "ffmpeg -v error -y -f lavfi -i testsrc=s=1280x720:r=30:d=20 -c:v libx264 -preset ultrafast "
      "-pix_fmt yuv420p '" +
      first.string() + "' </dev/null";
  if (std::system(make.c_str()) != 0) {
    std::fprintf(stderr, "thumbnail_bench: ffmpeg could not make the replay\n");
    return 1;
  }
  std::vector<std::filesystem::path> files{first};
  for (int i = 1; i < count; ++i) {
    files.push_back(folder / ("replay-" + std::to_string(i) + ".mp4"));
    std::filesystem::copy_file(first, files.back());
  }
  if (!LoadFFmpeg()) {
    std::fprintf(stderr, "thumbnail_bench: FFmpeg not loaded\n");
    return 1;
  }
  // hardware_concurrency may report 0, so the clamp turns that into one worker and caps larger
  // machines at four.
  const unsigned workers = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
  std::atomic<std::size_t> next{0};
  std::atomic<int> pictures{0};
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> pool;
  for (unsigned w = 0; w < workers; ++w) {
    pool.emplace_back([&] {
      // Each worker claims the next index with an atomic increment, so every file is probed
      // exactly once. The pictures counter grows only for probes whose thumbnail has RGB data.
      for (std::size_t i; (i = next++) < files.size();) pictures += !ProbeVideo(files[i]).thumbnail.rgb.empty();
    });
  }
  for (auto& t : pool) t.join();
  // The timed span runs from before the first worker starts to after the last join, so making and
  // copying the files is not counted.
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("thumbnails: %d replays (720p H.264), %u workers, %.2f s, %d pictures\n", count, workers, seconds,
              pictures.load());
  std::filesystem::remove_all(folder);
  return 0;
}
