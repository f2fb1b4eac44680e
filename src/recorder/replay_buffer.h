#pragma once
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

// One encoded packet as the encoder produced it (timestamps in the encoder's 1/fps time base).
struct ReplayPacket {
  std::vector<std::uint8_t> data;
  std::int64_t pts = 0;
  std::int64_t dts = 0;
  std::int64_t duration = 0;
  bool key = false;
  double wallMs = 0;  // from the start of the capture run to the capture of the packet's frame
};

// The rolling replay: encoded packets of the last Minutes, never more than a share of memory.
// The capture thread appends and snapshots; StartRecording clears. All under one lock.
class ReplayBuffer {
 public:
  // Appends and trims: first by time (newest - oldest wallMs <= minutes), then by bytes (total
  // <= cap_bytes). The newest packet is never dropped.
  void Append(ReplayPacket packet, int minutes, std::uint64_t cap_bytes);
  void Clear();
  [[nodiscard]] std::deque<ReplayPacket> Snapshot() const;
  [[nodiscard]] std::size_t PacketCount() const;
  [[nodiscard]] std::uint64_t Bytes() const;

 private:
  mutable std::mutex lock_;
  std::deque<ReplayPacket> packets_;
  std::uint64_t bytes_ = 0;  // running sum of the packets' data sizes
};

// The process-wide buffer.
[[nodiscard]] ReplayBuffer& TheReplayBuffer();

// The memory cap for a frame rate: MemoryCapPercent(fps) of the physical memory right now.
[[nodiscard]] std::uint64_t ReplayMemoryCap(int fps);
[[nodiscard]] std::uint64_t PhysicalMemoryBytes();

// The packet a saved file starts with: the first keyframe at or after newest - minutes; else the
// first keyframe; else the first packet. `packets` must not be empty.
[[nodiscard]] std::size_t SaveStartIndex(const std::deque<ReplayPacket>& packets, int minutes);
