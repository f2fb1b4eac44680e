#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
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

// Packets are stored in fixed-size chunks. A slot, once filled, is never written again while
// anyone else can see it, so a snapshot shares the chunks with the buffer instead of copying the
// packets: taking one copies a few hundred pointers even for an hour of video.
struct ReplayChunk {
  static constexpr std::size_t kSlots = 256;
  std::array<ReplayPacket, kSlots> slots;
};

// The buffer's packets at one moment, oldest first. Later appends and trims do not change it.
class ReplaySnapshot {
 public:
  [[nodiscard]] std::size_t size() const { return count_; }
  [[nodiscard]] bool empty() const { return count_ == 0; }
  [[nodiscard]] const ReplayPacket& operator[](std::size_t i) const {
    const std::size_t slot = first_ + i;
    return chunks_[slot / ReplayChunk::kSlots]->slots[slot % ReplayChunk::kSlots];
  }
  [[nodiscard]] const ReplayPacket& front() const { return (*this)[0]; }
  [[nodiscard]] const ReplayPacket& back() const { return (*this)[count_ - 1]; }

 private:
  friend class ReplayBuffer;
  std::vector<std::shared_ptr<const ReplayChunk>> chunks_;
  std::size_t first_ = 0;  // slot of the oldest packet in the first chunk
  std::size_t count_ = 0;
};

// The rolling replay: encoded packets of the last Minutes, never more than a share of memory.
// The capture thread appends and snapshots; StartRecording clears. All under one lock.
class ReplayBuffer {
 public:
  // Appends and trims: first by time (newest - oldest wallMs <= minutes), then by bytes (total
  // <= cap_bytes). The newest packet is never dropped.
  void Append(ReplayPacket packet, int minutes, std::uint64_t cap_bytes);
  void Clear();
  // Shares the packets instead of copying them; its cost grows with the number of chunks only.
  [[nodiscard]] ReplaySnapshot Snapshot() const;
  [[nodiscard]] std::size_t PacketCount() const;
  [[nodiscard]] std::uint64_t Bytes() const;

 private:
  ReplayPacket& At(std::size_t i);
  void DropOldest();

  mutable std::mutex lock_;
  std::deque<std::shared_ptr<ReplayChunk>> chunks_;
  std::size_t first_ = 0;  // slot of the oldest packet in chunks_.front()
  std::size_t count_ = 0;
  std::uint64_t bytes_ = 0;  // running sum of the packets' data sizes
};

// The process-wide buffer.
[[nodiscard]] ReplayBuffer& TheReplayBuffer();

// The memory cap for a frame rate: MemoryCapPercent(fps) of the memory this process may use
// right now (see UsableMemoryBytes).
[[nodiscard]] std::uint64_t ReplayMemoryCap(int fps);

// The packet a saved file starts with: the first keyframe at or after newest - minutes; else the
// first keyframe; else the first packet. `packets` must not be empty.
[[nodiscard]] std::size_t SaveStartIndex(const ReplaySnapshot& packets, int minutes);
