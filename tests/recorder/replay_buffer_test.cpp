#include "recorder/replay_buffer.h"

#include <gtest/gtest.h>

#include "recorder/memory_limit.h"

namespace {

ReplayPacket Packet(double wall_ms, std::size_t bytes, bool key = false, std::int64_t pts = 0) {
  ReplayPacket p;
  p.data.assign(bytes, 0x42);
  p.wallMs = wall_ms;
  p.key = key;
  p.pts = p.dts = pts;
  p.duration = 1;
  return p;
}

constexpr std::uint64_t kNoCap = ~0ull;

TEST(ReplayBufferTest, TimeTrimKeepsTheLastMinutes) {
  ReplayBuffer b;
  // One packet a second for five minutes with a one-minute window.
  for (int s = 0; s <= 300; ++s) b.Append(Packet(s * 1000.0, 10), 1, kNoCap);
  const auto snap = b.Snapshot();
  ASSERT_FALSE(snap.empty());
  EXPECT_DOUBLE_EQ(snap.front().wallMs, 240000);  // newest - oldest may equal the window
  EXPECT_DOUBLE_EQ(snap.back().wallMs, 300000);
  EXPECT_EQ(b.Bytes(), snap.size() * 10);
}

TEST(ReplayBufferTest, MemoryTrimDropsOldestButNeverTheNewest) {
  ReplayBuffer b;
  for (int i = 0; i < 10; ++i) b.Append(Packet(i, 100), 60, 350);
  EXPECT_EQ(b.PacketCount(), 3u);
  EXPECT_EQ(b.Bytes(), 300u);
  EXPECT_DOUBLE_EQ(b.Snapshot().front().wallMs, 7);
  // A single packet larger than the cap stays: the buffer never empties itself.
  b.Append(Packet(10, 1000), 60, 350);
  EXPECT_EQ(b.PacketCount(), 1u);
  EXPECT_EQ(b.Bytes(), 1000u);
  b.Clear();
  EXPECT_EQ(b.PacketCount(), 0u);
  EXPECT_EQ(b.Bytes(), 0u);
}

TEST(ReplayBufferTest, MemoryCapIsTheShareOfUsableMemory) {
  const std::uint64_t phys = UsableMemoryBytes();
  ASSERT_GT(phys, 0u);
  EXPECT_EQ(ReplayMemoryCap(15), 5 * phys / 100);
  EXPECT_EQ(ReplayMemoryCap(30), 8 * phys / 100);
  EXPECT_EQ(ReplayMemoryCap(60), 15 * phys / 100);
}

TEST(ReplayBufferTest, SnapshotSharesThePacketsAndOutlivesTrimsAndClear) {
  ReplayBuffer b;
  // Enough packets to span several chunks, with the oldest trimmed away mid-chunk.
  for (int i = 0; i < 1000; ++i) b.Append(Packet(i, 16, i % 100 == 0, i), 1, 16 * 700);
  ASSERT_EQ(b.PacketCount(), 700u);
  const ReplaySnapshot one = b.Snapshot();
  const ReplaySnapshot two = b.Snapshot();
  ASSERT_EQ(one.size(), 700u);
  for (std::size_t i = 0; i < one.size(); ++i) {
    ASSERT_EQ(one[i].pts, static_cast<std::int64_t>(300 + i));
    // The same bytes, not a copy of them.
    ASSERT_EQ(one[i].data.data(), two[i].data.data());
  }
  // Appends that trim everything the snapshot holds, then a clear, leave it as it was.
  for (int i = 1000; i < 3000; ++i) b.Append(Packet(i, 16, false, i), 1, 16 * 700);
  b.Clear();
  b.Append(Packet(0, 3, true, 7), 1, 16);
  ASSERT_EQ(one.size(), 700u);
  for (std::size_t i = 0; i < one.size(); ++i) {
    ASSERT_EQ(one[i].pts, static_cast<std::int64_t>(300 + i));
    ASSERT_EQ(one[i].data, std::vector<std::uint8_t>(16, 0x42));
  }
  EXPECT_EQ(SaveStartIndex(one, 1), 0u);  // wallMs 300..999 lies inside a minute; 300 is a key
  EXPECT_EQ(b.Snapshot().size(), 1u);
  EXPECT_EQ(b.Snapshot().front().pts, 7);
}

TEST(ReplayBufferTest, SaveStartSelection) {
  struct Case {
    const char* name;
    std::vector<std::pair<double, bool>> packets;  // wallMs, key
    int minutes;
    std::size_t start;
  };
  // Five minutes of packets every 10 s with a keyframe every 30 s, saving the last two minutes:
  // the newest is at 300 s, the cut at 180 s, the first keyframe at or after it is 180 s.
  std::vector<std::pair<double, bool>> five_minutes;
  for (int s = 0; s <= 300; s += 10) five_minutes.emplace_back(s * 1000.0, s % 30 == 0);
  std::vector<std::pair<double, bool>> shifted;  // keyframes at 5 s, 35 s, ...: cut at 180 s gives 185 s
  for (int s = 0; s <= 300; s += 5) shifted.emplace_back(s * 1000.0, s % 30 == 5);
  const Case cases[] = {
      {"two of five minutes", five_minutes, 2, 18},
      {"keyframe after the cut", shifted, 2, 37},
      {"shorter than the window starts at its first keyframe",
       {{0, false}, {1000, false}, {2000, true}, {3000, false}},
       2,
       2},
      {"no keyframe at all starts at the first packet", {{0, false}, {1000, false}}, 2, 0},
      {"no keyframe after the cut falls back to the first keyframe",
       {{0, true}, {100000, false}, {200000, false}},
       1,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReplayBuffer q;
    for (const auto& [ms, key] : c.packets) q.Append(Packet(ms, 1, key), 60, kNoCap);
    EXPECT_EQ(SaveStartIndex(q.Snapshot(), c.minutes), c.start);
  }
}

}  // namespace
