#include "recorder/replay_save.h"

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <regex>
#include <set>
#include <thread>

#include "media/ffmpeg_loader.h"
#include "mp4_reader.h"
#include "platform/paths.h"
#include "recorder/h264_encoder.h"
#include "recorder/osd.h"
#include "recorder/recorder_settings.h"
#include "recorder/recorder_state.h"
#include "support/app_fixture.h"

namespace {
namespace fs = std::filesystem;

// Real H.264 packets: `frames` frames of a moving gradient at 25 fps, 854 x 480.
struct Recorded {
  std::vector<ReplayPacket> packets;
  CodecParametersPtr params;
  AVRational time_base{1, 25};

  // What a save of these packets is handed: a snapshot of a buffer holding them.
  [[nodiscard]] ReplaySaveJob Job(const fs::path& folder) const {
    ReplayBuffer buffer;
    for (const ReplayPacket& p : packets) buffer.Append(p, 1 << 20, ~0ull);
    ReplaySaveJob job;
    job.packets = buffer.Snapshot();
    job.params.reset(Ffmpeg().avcodec_parameters_alloc());
    EXPECT_GE(Ffmpeg().avcodec_parameters_copy(job.params.get(), params.get()), 0);
    job.time_base = time_base;
    job.save_folder = folder.string();
    return job;
  }
};

Recorded Synthetic(int frames) {
  const EncodeParams params = ComputeEncodeParams(854, 480, 25);
  std::unique_ptr<H264Encoder> enc = H264Encoder::Open(params);
  EXPECT_TRUE(enc);
  Recorded rec;
  if (!enc) return rec;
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
      rec.packets.push_back(std::move(rp));
    });
  }
  rec.params.reset(Ffmpeg().avcodec_parameters_alloc());
  EXPECT_GE(Ffmpeg().avcodec_parameters_copy(rec.params.get(), enc->Parameters()), 0);
  rec.time_base = enc->TimeBase();
  return rec;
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
  Recorded rec = Synthetic(250);  // 10 s, keyframes every 2 s
  ASSERT_EQ(rec.packets.size(), 250u);
  // The buffer was trimmed mid-picture-group: the file must still open on a keyframe.
  rec.packets.erase(rec.packets.begin(), rec.packets.begin() + 30);
  const SaveResult r = WriteReplayFile(rec.Job(Root() / "deep" / "replays"), 2);  // parents do not exist yet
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
  Recorded rec = Synthetic(100);
  // Keyframes are frames 0 and 50. Spread 3 s apart the packets span 297 s, and two minutes
  // before the newest is 177 s.
  for (std::size_t i = 0; i < rec.packets.size(); ++i) rec.packets[i].wallMs = static_cast<double>(i) * 3000;
  const SaveResult r = WriteReplayFile(rec.Job(Root()), 2);
  ASSERT_EQ(r.outcome, SaveOutcome::Written);
  const Mp4Info info = ReadMp4(r.file);
  // Frame 50 sits at 150 s, before the cut, so the save falls back to the first keyframe.
  EXPECT_EQ(info.packets, 100);
  rec.packets[50].wallMs = 180000;  // now the frame-50 keyframe lies after the cut
  for (std::size_t i = 51; i < rec.packets.size(); ++i) rec.packets[i].wallMs = 180000 + (i - 50) * 2400.0;
  const SaveResult r2 = WriteReplayFile(rec.Job(Root()), 2);
  ASSERT_EQ(r2.outcome, SaveOutcome::Written);
  const Mp4Info info2 = ReadMp4(r2.file);
  EXPECT_EQ(info2.packets, 50);
  EXPECT_TRUE(info2.first_packet_key);
  EXPECT_EQ(info2.first_pts, 0);
}

TEST_F(ReplaySaveTest, ReorderedTimestampsKeepTheirDecodeDelay) {
  // An encoder with reordered frames: decode order I0 P3 B1 B2 P6 B4 B5 ..., dts two frames
  // behind. Rebasing must keep every pts at or after its dts, or the muxer drops those packets.
  Recorded rec = Synthetic(31);
  for (std::size_t k = 0; k < rec.packets.size(); ++k) {
    const std::int64_t g = (static_cast<std::int64_t>(k) - 1) / 3, r = (static_cast<std::int64_t>(k) - 1) % 3;
    rec.packets[k].pts = k == 0 ? 0 : r == 0 ? 3 * g + 3 : 3 * g + r;
    rec.packets[k].dts = static_cast<std::int64_t>(k) - 2;
  }
  const SaveResult r = WriteReplayFile(rec.Job(Root()), 2);
  ASSERT_EQ(r.outcome, SaveOutcome::Written);
  const Mp4Info info = ReadMp4(r.file);
  ASSERT_TRUE(info.opened);
  EXPECT_EQ(info.packets, 31);
  EXPECT_TRUE(info.first_packet_key);
}

TEST_F(ReplaySaveTest, TheFinalNameAppearsOnlyOnceTheFileIsWhole) {
  const Recorded rec = Synthetic(50);
  const fs::path folder = Root() / "watched";
  fs::create_directories(folder);
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, folder.c_str(), IN_CREATE | IN_MODIFY | IN_MOVED_TO), 0);
  const SaveResult r = WriteReplayFile(rec.Job(folder), 2);
  ASSERT_EQ(r.outcome, SaveOutcome::Written);
  const std::string final_name = r.file.filename().string();
  // Every write went to the working file; the final name only ever arrived by a rename.
  std::vector<char> buffer(1 << 16);
  int writes = 0, arrivals = 0;
  for (ssize_t n; (n = read(watch, buffer.data(), buffer.size())) > 0;) {
    for (char* p = buffer.data(); p < buffer.data() + n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(p);
      const std::string name = e->len ? e->name : "";
      if (name == final_name) {
        EXPECT_EQ(e->mask, static_cast<std::uint32_t>(IN_MOVED_TO));
        ++arrivals;
      } else {
        EXPECT_EQ(name, ReplayPartName(final_name));
        writes += (e->mask & IN_MODIFY) != 0;
      }
      p += sizeof(inotify_event) + e->len;
    }
  }
  close(watch);
  EXPECT_EQ(arrivals, 1);
  EXPECT_GT(writes, 0);
  EXPECT_EQ(Mp4Files(folder), std::vector<fs::path>{r.file});
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

TEST_F(ReplaySaveTest, FailuresAndTheVideosFallback) {
  ReplaySaveJob empty;
  EXPECT_EQ(WriteReplayFile(empty, 2).outcome, SaveOutcome::NothingToSave);

  const Recorded rec = Synthetic(5);
  testing_support::WriteFile(Root() / "blocker", "a file where a folder should go");
  ReplaySaveJob job = rec.Job(Root() / "blocker" / "replays");
  const SaveResult bad = WriteReplayFile(job, 2);
  EXPECT_EQ(bad.outcome, SaveOutcome::FolderFailed);
  EXPECT_EQ(bad.folder, Root() / "blocker" / "replays");

  job.save_folder.clear();  // not configured: the user's Videos folder
  const SaveResult r = WriteReplayFile(job, 2);
  ASSERT_EQ(r.outcome, SaveOutcome::Written);
  EXPECT_EQ(r.folder, platform::VideosFolder());
  EXPECT_EQ(Mp4Files(platform::VideosFolder()).size(), 1u);
}

TEST_F(ReplaySaveTest, SavesWithinOneSecondEachGetTheirOwnCompleteFile) {
  const Recorded rec = Synthetic(50);
  // A file that already carries this second's name is left alone, and saves running at once
  // never share one file.
  const fs::path earlier = Root() / ReplayFileName();
  testing_support::WriteFile(earlier, "an earlier replay");
  std::vector<SaveResult> results(3);
  {
    std::vector<std::jthread> savers;
    for (SaveResult& r : results) savers.emplace_back([&rec, &r, this] { r = WriteReplayFile(rec.Job(Root()), 2); });
  }
  std::set<fs::path> files;
  for (const SaveResult& r : results) {
    ASSERT_EQ(r.outcome, SaveOutcome::Written);
    files.insert(r.file);
    const Mp4Info info = ReadMp4(r.file);
    EXPECT_EQ(info.packets, 50) << r.file;
    EXPECT_EQ(info.decode_errors, 0) << r.file;
  }
  EXPECT_EQ(files.size(), 3u);
  EXPECT_EQ(Mp4Files(Root()).size(), 4u);
  EXPECT_EQ(testing_support::ReadFile(earlier), "an earlier replay");
}

// Files may grow to `bytes` while it lives (writes past it fail with "File too large").
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &old_);
    rlimit now = old_;
    now.rlim_cur = bytes;
    ok_ = setrlimit(RLIMIT_FSIZE, &now) == 0;
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, old_handler_);
  }
  [[nodiscard]] bool Ok() const { return ok_; }

 private:
  rlimit old_{};
  void (*old_handler_)(int) = nullptr;
  bool ok_ = false;
};

// A small tmpfs: a really full disk. Needs the right to mount (root outside a locked-down container).
class SmallTmpfs {
 public:
  SmallTmpfs(const fs::path& at, std::uint64_t bytes) : at_(at) {
    fs::create_directories(at);
    const std::string options = "size=" + std::to_string(bytes);
    ok_ = mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) == 0;
    if (!ok_) error_ = std::strerror(errno);
  }
  ~SmallTmpfs() {
    if (ok_) umount2(at_.c_str(), MNT_DETACH);
  }
  [[nodiscard]] bool Ok() const { return ok_; }
  [[nodiscard]] const std::string& Error() const { return error_; }

 private:
  fs::path at_;
  bool ok_ = false;
  std::string error_;
};

TEST_F(ReplaySaveTest, FullDiskRemovesThePartialFileSaysWhyAndKeepsTheSnapshot) {
  const Recorded rec = Synthetic(250);
  const ReplaySaveJob job = rec.Job(Root() / "sized");
  const SaveResult whole = WriteReplayFile(job, 2);
  ASSERT_EQ(whole.outcome, SaveOutcome::Written);
  const std::uintmax_t size = fs::file_size(whole.file);
  fs::remove(whole.file);
  ASSERT_GT(size, 64u * 1024);

  struct Case {
    const char* name;
    std::uintmax_t room;  // what fits
    bool tmpfs;
    const char* reason;
    const char* step;  // the step the log names
  };
  const Case cases[] = {
      {"runs out among the packets", size / 2, false, "File too large", "write"},
      {"runs out in the trailer (the index written last)", size - 512, false, "File too large", "trailer"},
      {"a full tmpfs", size / 2, true, "No space left on device", "write"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = Root() / ("case" + std::to_string(&c - cases));
    ReplaySaveJob full = rec.Job(folder);
    SaveResult r;
    if (c.tmpfs) {
      SmallTmpfs disk(folder, c.room);
      if (!disk.Ok()) {
        std::printf("skipped \"%s\": cannot mount a tmpfs here (%s)\n", c.name, disk.Error().c_str());
        continue;
      }
      r = WriteReplayFile(full, 2);
      EXPECT_TRUE(fs::is_empty(folder));  // not even an empty file is left
    } else {
      fs::create_directories(folder);
      FileSizeLimit limit(c.room);
      ASSERT_TRUE(limit.Ok());
      r = WriteReplayFile(full, 2);
    }
    EXPECT_EQ(r.outcome, SaveOutcome::WriteFailed);
    EXPECT_EQ(r.reason, c.reason);
    EXPECT_FALSE(fs::exists(r.file)) << r.file;
    EXPECT_NE(
        LogText().find(std::string("ReplaySave: ") + c.step + " failed for '" + r.file.string() + "': " + c.reason),
        std::string::npos)
        << LogText();
    EXPECT_EQ(SaveFailureText(r), "Cannot write to: " + folder.string() + " (" + c.reason + ")");
    EXPECT_TRUE(Mp4Files(folder).empty());
    EXPECT_TRUE(fs::is_empty(folder));  // nor the working file
    // The same snapshot saves completely once there is room again.
    const SaveResult again = WriteReplayFile(full, 2);
    ASSERT_EQ(again.outcome, SaveOutcome::Written);
    EXPECT_EQ(ReadMp4(again.file).packets, 250);
  }
}

TEST_F(ReplaySaveTest, SaveThreadTellsTheMainWindowHowItEnded) {
  const Recorded rec = Synthetic(100);
  std::vector<std::uint64_t> done;
  desk->loop.SetWindowProc([&done](platform::Message& m) -> std::int64_t {
    if (m.id == WM_APP_REPLAY_SAVE_DONE) done.push_back(m.wparam);
    return 0;
  });
  TheReplayBuffer().Clear();
  for (const ReplayPacket& p : rec.packets) TheReplayBuffer().Append(p, 2, ~0ull);
  RecorderSettings s;
  s.SaveFolder = (Root() / "saves").string();
  StoreLiveSettings(s);
  fs::create_directories(Root() / "saves");
  auto save = [&](bool tell_page) {
    StartReplaySave(rec.params.get(), rec.time_base, tell_page);
    while (ReplaySavesRunning() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    desk->loop.Drain();
  };
  {
    FileSizeLimit limit(16 * 1024);
    ASSERT_TRUE(limit.Ok());
    save(true);
  }
  save(false);  // nobody waits for this one
  save(true);
  EXPECT_EQ(done, (std::vector<std::uint64_t>{0, 1}));
  EXPECT_EQ(Mp4Files(Root() / "saves").size(), 2u);
  TheReplayBuffer().Clear();
}

// The save thread's notice names what it wrote: 4 s of a buffer that may hold 2 minutes.
TEST_F(ReplaySaveTest, SaveThreadNoticeNamesTheLengthWritten) {
  const Recorded rec = Synthetic(100);
  std::vector<std::string> notices;
  desk->loop.SetWindowProc([&notices](platform::Message& m) -> std::int64_t {
    if (m.id == WM_APP_OSD_NOTIFY) notices.push_back(*m.Get<std::string>());
    return 0;
  });
  TheReplayBuffer().Clear();
  for (const ReplayPacket& p : rec.packets) TheReplayBuffer().Append(p, 2, ~0ull);
  RecorderSettings s;
  s.Minutes = 2;
  s.SaveFolder = (Root() / "saves").string();
  StoreLiveSettings(s);
  const bool notifications_were_on = RecordingNotifications();
  SetRecordingNotifications(true);
  SetNotificationWindowExists(true);
  StartReplaySave(rec.params.get(), rec.time_base, false);
  while (ReplaySavesRunning() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  desk->loop.Drain();
  SetNotificationWindowExists(false);
  SetRecordingNotifications(notifications_were_on);
  TheReplayBuffer().Clear();
  EXPECT_EQ(notices, (std::vector<std::string>{"Last 4 seconds of gameplay saved to disk"}));
  const std::vector<fs::path> files = Mp4Files(Root() / "saves");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_NEAR(ReadMp4(files[0]).duration_s, 4.0, 1e-6);
}

}  // namespace

// A save cut off with an earlier run leaves its hidden working file: the next run removes it, and
// nothing else in the folder (whole replays, the player's own hidden files, a link named like ours).
TEST_F(ReplaySaveTest, LeftoverWorkingFilesOfAnEarlierRunAreRemovedAndNothingElse) {
  const fs::path folder = Root() / "leftovers";
  fs::create_directories(folder);
  const std::string cut = ReplayPartName("QUORVEL-Replay_2026-01-02_03-04-05.mp4");
  const std::vector<std::string> kept = {"QUORVEL-Replay_2026-01-02_03-04-05.mp4", ".mine.mp4.part",
                                         ".QUORVEL-Replay_notes.txt", "QUORVEL-Replay_x.mp4.part"};
  for (const std::string& name : kept) std::ofstream(folder / name) << "x";
  std::ofstream(folder / cut) << "half a file";
  const fs::path elsewhere = Root() / "elsewhere.mp4";
  std::ofstream(elsewhere) << "not ours to remove";
  fs::create_symlink(elsewhere, folder / ReplayPartName("QUORVEL-Replay_2026-01-02_03-04-06.mp4"));

  EXPECT_EQ(RemoveLeftoverReplayParts(folder), 1);
  EXPECT_FALSE(fs::exists(folder / cut));
  for (const std::string& name : kept) EXPECT_TRUE(fs::exists(folder / name)) << name;
  EXPECT_TRUE(fs::exists(elsewhere));
  EXPECT_EQ(RemoveLeftoverReplayParts(Root() / "no such folder"), 0);
}
