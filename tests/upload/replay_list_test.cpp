// The upload list: which files, their order and labels, and what is read from the videos.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "media/ffmpeg_loader.h"
#include "recorder/replay_save.h"
#include "support/app_fixture.h"
#include "upload/replay_list.h"
#include "upload/video_probe.h"
#include "upload_video.h"

namespace {
namespace fs = std::filesystem;
using testing_support::WriteFile;

// Covers the upload list and what is read from each video: size and duration labels, the folder
// scan that keeps only finished .mp4 files with the newest first, and the probe that reads a
// video's length and a thumbnail through FFmpeg. The probe tests need the ffmpeg command and
// loadable FFmpeg libraries. Each test makes its fixtures in a temporary folder and removes it at
// the end.
TEST(ReplayListTest, SizeAndDurationLabels) {
  const std::pair<std::uint64_t, const char*> sizes[] = {
      {900ull << 20, "900 MB"}, {(3ull << 30) / 2, "1.5 GB"}, {1ull << 30, "1.0 GB"}, {0, "0 MB"}};
  for (const auto& [bytes, label] : sizes) EXPECT_EQ(FormatReplaySize(bytes), label) << bytes;
  // Hours appear only from 3600 seconds on, and then the minutes get two digits; zero seconds
  // gives an empty label.
  const std::pair<std::int64_t, const char*> durations[] = {{65, "1:05"},      {3725, "1:02:05"}, {3599, "59:59"},
                                                            {3600, "1:00:00"}, {5, "0:05"},       {0, ""}};
  for (const auto& [seconds, label] : durations) EXPECT_EQ(FormatReplayDuration(seconds), label) << seconds;
}

TEST(ReplayListTest, OnlyMp4FilesNewestFirst) {
  const fs::path folder = testing_support::MakeTempFolder("replays");
  const auto now = fs::file_time_type::clock::now();
  // A save still being written lives under its hidden working name and is not offered yet.
  const std::string in_progress = ReplayPartName("QUORVEL-Replay_2026-01-01_00-00-00.mp4");
  // Each file holds minutes + 400 bytes, so mid.mp4 at -120 is 280 bytes. Only old, new and mid
  // pass: notes.txt has the wrong extension, the in-progress save and .hidden.mp4 are hidden
  // names, and new.MP4 shows the extension is matched without regard to case.
  const std::pair<std::string, int> files[] = {{"old.mp4", -300}, {"new.MP4", 0},   {"mid.mp4", -120},
                                               {"notes.txt", 0},  {in_progress, 1}, {".hidden.mp4", 1}};
  for (const auto& [name, minutes] : files) {
    WriteFile(folder / name, std::string(static_cast<std::size_t>(minutes + 400), 'x'));
    fs::last_write_time(folder / name, now + std::chrono::minutes(minutes));
  }
  // A directory named like a video must not be listed.
  fs::create_directories(folder / "folder.mp4");
  const auto list = BuildReplayFileList(folder);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].name, "new.MP4");
  EXPECT_EQ(list[1].name, "mid.mp4");
  EXPECT_EQ(list[2].name, "old.mp4");
  EXPECT_EQ(list[1].size, 280u);
  EXPECT_EQ(list[0].dateLabel, ReplayDateLabel(now));
  EXPECT_EQ(list[0].dateLabel.size(), 17u);  // "YYYY-MM-DD  HH:MM"
  // Two spaces sit between the date and the time, starting at offset 10.
  EXPECT_EQ(list[0].dateLabel.substr(10, 2), "  ");

  // An empty or missing folder yields an empty list, not a failure.
  EXPECT_TRUE(BuildReplayFileList("").empty());
  EXPECT_TRUE(BuildReplayFileList(folder / "missing").empty());
  fs::remove_all(folder);
}

TEST(VideoProbeTest, DurationAndFirstPictureComeFromTheFile) {
  const fs::path folder = testing_support::MakeTempFolder("probe");
  const fs::path video = folder / "clip.mp4";
  ASSERT_TRUE(testing_support::MakeTestVideo(video, 65, "red")) << "ffmpeg could not make the fixture";
  ASSERT_TRUE(LoadFFmpeg());
  const VideoProbe probe = ProbeVideo(video);
  EXPECT_EQ(probe.seconds, 65);
  ASSERT_EQ(probe.thumbnail.width, kThumbnailWidth);
  ASSERT_EQ(probe.thumbnail.rgb.size(), static_cast<std::size_t>(kThumbnailWidth * kThumbnailHeight * 3));
  // Byte offset of the centre pixel: row height / 2, column width / 2, three bytes per pixel.
  const std::size_t middle = (kThumbnailHeight / 2 * kThumbnailWidth + kThumbnailWidth / 2) * 3;
  EXPECT_GT(probe.thumbnail.rgb[middle], 200);  // red
  EXPECT_LT(probe.thumbnail.rgb[middle + 1], 60);
  EXPECT_LT(probe.thumbnail.rgb[middle + 2], 60);

  // A file that is not a video gives zero seconds and no thumbnail rather than an error.
  WriteFile(folder / "broken.mp4", "not a video");
  const VideoProbe broken = ProbeVideo(folder / "broken.mp4");
  EXPECT_EQ(broken.seconds, 0);
  EXPECT_TRUE(broken.thumbnail.rgb.empty());
  fs::remove_all(folder);
}

TEST(VideoProbeTest, AFileNamedMp4IsReadOnlyAsMp4AndFollowsNoPathInside) {
  const fs::path folder = testing_support::MakeTempFolder("probe-disguise");
  // A video elsewhere, and in the save folder a playlist naming it, disguised as a replay. Left to
  // guess, FFmpeg would read the playlist and show the other video's length.
  const fs::path elsewhere = folder / "elsewhere.ts";
  // Makes a 7-second red MPEG-TS clip; the quotes keep the path as one argument and /dev/null
  // keeps ffmpeg off the terminal's input.
  const std::string make =
      "ffmpeg -v error -y -f lavfi -i color=c=red:s=160x90:r=2:d=7 -c:v libx264 -preset "
      "ultrafast -pix_fmt yuv420p -f mpegts '" +
      elsewhere.string() + "' </dev/null";
  ASSERT_EQ(std::system(make.c_str()), 0);
  WriteFile(folder / "disguised.mp4",
            "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:7,\n" + elsewhere.string() + "\n#EXT-X-ENDLIST\n");
  ASSERT_TRUE(LoadFFmpeg());
  const VideoProbe probe = ProbeVideo(folder / "disguised.mp4");
  // Zero, not 7, shows the playlist was not followed to the other file.
  EXPECT_EQ(probe.seconds, 0);
  EXPECT_TRUE(probe.thumbnail.rgb.empty());
  fs::remove_all(folder);
}

}  // namespace
