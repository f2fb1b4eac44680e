#include "recorder/replay_save.h"

#include <gtest/gtest.h>

#include <regex>

#include "mp4_reader.h"
#include "platform/paths.h"
#include "recorder/ffmpeg_loader.h"
#include "recorder/h264_encoder.h"
#include "support/app_fixture.h"

namespace {
namespace fs = std::filesystem;

// A job of real H.264 packets: `frames` frames of a moving gradient at 25 fps, 854 x 480.
ReplaySaveJob SyntheticJob(int frames) {
  const EncodeParams params = ComputeEncodeParams(854, 480, 25);
  std::unique_ptr<H264Encoder> enc = H264Encoder::Open(params);
  EXPECT_TRUE(enc);
  ReplaySaveJob job;
  if (!enc) return job;
  for (int i = 0; i < frames; ++i) {
    AVFrame* f = enc->WritablePicture(i);
    for (int y = 0; y < f->height; ++y) {
      for (int x = 0; x < f->width; ++x) f->data[0][y * f->linesize[0] + x] = static_cast<std::uint8_t>(x + y + 4 * i);
    }
    for (int p = 1; p <= 2; ++p) {
      for (int y = 0; y < f->height / 2; ++y) std::fill_n(f->data[p] + y * f->linesize[p], f->width / 2, 128);
    }
    enc->Encode(f, i, i % params.gop == 0, [&](const AVPacket& p) {
      ReplayPacket rp;
      rp.data.assign(p.data, p.data + p.size);
      rp.pts = p.pts;
      rp.dts = p.dts;
      rp.duration = p.duration;
      rp.key = (p.flags & AV_PKT_FLAG_KEY) != 0;
      rp.wallMs = i * 40.0;
      job.packets.push_back(std::move(rp));
    });
  }
  job.params.reset(Ffmpeg().avcodec_parameters_alloc());
  EXPECT_GE(Ffmpeg().avcodec_parameters_copy(job.params.get(), enc->Parameters()), 0);
  job.time_base = enc->TimeBase();
  return job;
}

class ReplaySaveTest : public testing_support::AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    ASSERT_TRUE(LoadFFmpeg());
  }
  static std::vector<fs::path> Mp4Files(const fs::path& dir) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
      if (e.path().extension() == ".mp4") out.push_back(e.path());
    }
    return out;
  }
};

TEST_F(ReplaySaveTest, FileStartsAtAKeyframeWithRebasedTimestamps) {
  ReplaySaveJob job = SyntheticJob(250);  // 10 s, keyframes every 2 s
  ASSERT_EQ(job.packets.size(), 250u);
  // The buffer was trimmed mid-picture-group: the file must still open on a keyframe.
  job.packets.erase(job.packets.begin(), job.packets.begin() + 30);
  job.save_folder = (Root() / "deep" / "replays").string();  // parents do not exist yet
  const SaveResult r = WriteReplayFile(job, 2);
  ASSERT_EQ(r.outcome, SaveOutcome::Written);
  EXPECT_EQ(r.file.parent_path(), Root() / "deep" / "replays");
  EXPECT_TRUE(std::regex_match(r.file.filename().string(),
                               std::regex(R"(QUORVEL-Replay_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.mp4)")));

  const Mp4Info info = ReadMp4(r.file);
  ASSERT_TRUE(info.opened);
  EXPECT_EQ(info.width, 854);
  EXPECT_EQ(info.height, 480);
  EXPECT_TRUE(info.first_packet_key);
  EXPECT_EQ(info.first_pts, 0);
  EXPECT_EQ(info.packets, 200);  // from frame 50, the first keyframe left
  EXPECT_EQ(info.decoded_frames, 200);
  EXPECT_EQ(info.decode_errors, 0);
  EXPECT_NEAR(info.duration_s, 8.0, 0.1);
  // "faststart": the index sits before the media data, so a player can start before reading it all.
  const std::string bytes = testing_support::ReadFile(r.file);
  EXPECT_LT(bytes.find("moov"), bytes.find("mdat"));
}

TEST_F(ReplaySaveTest, WindowCutsTheStartAtTheMinutesBoundary) {
  ReplaySaveJob job = SyntheticJob(100);
  // Keyframes are frames 0 and 50. Spread 3 s apart the packets span 297 s, and two minutes
  // before the newest is 177 s.
  for (std::size_t i = 0; i < job.packets.size(); ++i) job.packets[i].wallMs = static_cast<double>(i) * 3000;
  job.save_folder = Root().string();
  const SaveResult r = WriteReplayFile(job, 2);
  ASSERT_EQ(r.outcome, SaveOutcome::Written);
  const Mp4Info info = ReadMp4(r.file);
  // Frame 50 sits at 150 s, before the cut, so the save falls back to the first keyframe.
  EXPECT_EQ(info.packets, 100);
  job.packets[50].wallMs = 180000;  // now the frame-50 keyframe lies after the cut
  for (std::size_t i = 51; i < job.packets.size(); ++i) job.packets[i].wallMs = 180000 + (i - 50) * 2400.0;
  const SaveResult r2 = WriteReplayFile(job, 2);
  ASSERT_EQ(r2.outcome, SaveOutcome::Written);
  const Mp4Info info2 = ReadMp4(r2.file);
  EXPECT_EQ(info2.packets, 50);
  EXPECT_TRUE(info2.first_packet_key);
  EXPECT_EQ(info2.first_pts, 0);
}

TEST_F(ReplaySaveTest, ReorderedTimestampsKeepTheirDecodeDelay) {
  // An encoder with reordered frames: decode order I0 P3 B1 B2 P6 B4 B5 ..., dts two frames
  // behind. Rebasing must keep every pts at or after its dts, or the muxer drops those packets.
  ReplaySaveJob job = SyntheticJob(31);
  for (std::size_t k = 0; k < job.packets.size(); ++k) {
    const std::int64_t g = (static_cast<std::int64_t>(k) - 1) / 3, r = (static_cast<std::int64_t>(k) - 1) % 3;
    job.packets[k].pts = k == 0 ? 0 : r == 0 ? 3 * g + 3 : 3 * g + r;
    job.packets[k].dts = static_cast<std::int64_t>(k) - 2;
  }
  job.save_folder = Root().string();
  const SaveResult r = WriteReplayFile(job, 2);
  ASSERT_EQ(r.outcome, SaveOutcome::Written);
  const Mp4Info info = ReadMp4(r.file);
  ASSERT_TRUE(info.opened);
  EXPECT_EQ(info.packets, 31);
  EXPECT_TRUE(info.first_packet_key);
}

TEST_F(ReplaySaveTest, FailuresAndTheVideosFallback) {
  ReplaySaveJob empty;
  EXPECT_EQ(WriteReplayFile(empty, 2).outcome, SaveOutcome::NothingToSave);

  ReplaySaveJob job = SyntheticJob(5);
  testing_support::WriteFile(Root() / "blocker", "a file where a folder should go");
  job.save_folder = (Root() / "blocker" / "replays").string();
  const SaveResult bad = WriteReplayFile(job, 2);
  EXPECT_EQ(bad.outcome, SaveOutcome::FolderFailed);
  EXPECT_EQ(bad.folder, Root() / "blocker" / "replays");

  job.save_folder.clear();  // not configured: the user's Videos folder
  const SaveResult r = WriteReplayFile(job, 2);
  ASSERT_EQ(r.outcome, SaveOutcome::Written);
  EXPECT_EQ(r.folder, platform::VideosFolder());
  EXPECT_EQ(Mp4Files(platform::VideosFolder()).size(), 1u);
}

}  // namespace
