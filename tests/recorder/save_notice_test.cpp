#include "recorder/save_notice.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(SaveNoticeTextTest, NamesTheLengthReallySaved) {
  const struct {
    SavedLength saved;
    int minutes;
    const char* text;
  } cases[] = {
      // The buffer held the whole configured time: the configured minutes, though the cut at a
      // keyframe left the file a little shorter.
      {{118.4, true}, 2, "Last 2 minutes of gameplay saved to disk"},
      {{58.5, true}, 1, "Last 1 minute of gameplay saved to disk"},
      {{3598.0, true}, 60, "Last 60 minutes of gameplay saved to disk"},
      // Less than asked for: what the file holds.
      {{18.0, false}, 2, "Last 18 seconds of gameplay saved to disk"},
      {{16.4, false}, 2, "Last 16 seconds of gameplay saved to disk"},
      {{90.0, false}, 3, "Last 90 seconds of gameplay saved to disk"},
      {{1.0, false}, 2, "Last 1 second of gameplay saved to disk"},
      {{0.2, false}, 2, "Last 1 second of gameplay saved to disk"},
      {{60.2, false}, 2, "Last 1 minute of gameplay saved to disk"},
      {{179.6, false}, 5, "Last 3 minutes of gameplay saved to disk"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SaveNoticeText(c.saved, c.minutes), c.text) << c.saved.seconds << " s of " << c.minutes << " min";
  }
}

// Timestamp-only packets as the encoder makes them at 25 fps (a keyframe every 50 frames), each
// `bytes` long, through a real buffer with its time and memory trims. `stall_at` frames on come
// `stall_ms` late, as after a hitch of the capture.
ReplaySnapshot Buffered(int frames, int minutes, std::uint64_t cap, int stall_at = -1, double stall_ms = 0) {
  ReplayBuffer buffer;
  for (int i = 0; i < frames; ++i) {
    ReplayPacket p;
    p.data.resize(1000);
    p.wallMs = i * 40.0 + (stall_at >= 0 && i >= stall_at ? stall_ms : 0);
    p.pts = p.dts = std::lround(p.wallMs * 25 / 1000);
    p.key = i % 50 == 0;
    buffer.Append(std::move(p), minutes, cap);
  }
  return buffer.Snapshot();
}

TEST(SaveNoticeTextTest, MeasuresWhatTheSaveWritesFromTheBuffer) {
  constexpr std::uint64_t kNoCap = ~0ull;
  const struct {
    const char* what;
    ReplaySnapshot packets;
    int minutes;
    double seconds;
    const char* text;
  } cases[] = {
      {"18 s recorded", Buffered(450, 2, kNoCap), 2, 18.0, "Last 18 seconds of gameplay saved to disk"},
      {"a minute recorded", Buffered(1500, 2, kNoCap), 2, 60.0, "Last 1 minute of gameplay saved to disk"},
      // 180.4 s recorded: the save starts at the keyframe at 62 s.
      {"3 minutes recorded", Buffered(4510, 2, kNoCap), 2, 118.4, "Last 2 minutes of gameplay saved to disk"},
      // Memory for 95 s only: the oldest packet held is at 85.4 s, the first keyframe at 86 s.
      {"memory full", Buffered(4510, 2, 95 * 25 * 1000), 2, 94.4, "Last 94 seconds of gameplay saved to disk"},
      // The frame just before the window's edge was dropped, the next came 400 ms late: the buffer
      // is 240 ms short of the minute, and still holds all there is of it.
      {"a hitch at the edge", Buffered(3000, 1, kNoCap, 1505, 400), 1, 58.0, "Last 1 minute of gameplay saved to disk"},
  };
  for (const auto& c : cases) {
    const SavedLength saved = MeasureSavedLength(c.packets, AVRational{1, 25}, c.minutes);
    EXPECT_NEAR(saved.seconds, c.seconds, 1e-9) << c.what;
    EXPECT_EQ(SaveNoticeText(saved, c.minutes), c.text) << c.what;
  }
}

}  // namespace
