/*
 * Keeps a rolling store of encoded packets, guarded by one mutex, in shared fixed-size chunks, and
 * trims the oldest packets by a time window and a byte cap. Append writes each packet into the
 * next slot, adding a chunk when needed, and then calls DropOldest until both limits hold.
 * DropOldest releases the front chunk once its last slot is used. Snapshot copies only the chunk
 * pointers, first_ and count_, so readers see the same slots. SaveStartIndex picks the packet a
 * save begins at.
 */
#include "recorder/replay_buffer.h"

#include "recorder/encode_params.h"
#include "recorder/memory_limit.h"

ReplayPacket& ReplayBuffer::At(std::size_t i) {
  // The caller holds lock_ and i < count_. Example: first_=250, i=10 gives slot 260, which is
  // chunk 1, slot 4.
  const std::size_t slot = first_ + i;
  return chunks_[slot / ReplayChunk::kSlots]->slots[slot % ReplayChunk::kSlots];
}

void ReplayBuffer::DropOldest() {
  ReplayPacket& oldest = At(0);
  bytes_ -= oldest.data.size();
  // Nobody else holds the chunk (a snapshot is only taken under our lock, so the count cannot
  // grow meanwhile): the memory goes back now rather than when the whole chunk is dropped.
  if (chunks_.front().use_count() == 1) std::vector<std::uint8_t>().swap(oldest.data);
  ++first_;
  --count_;
  // The whole front chunk has been consumed. Popping it drops only the buffer's reference, so
  // snapshots still holding it keep their packets.
  if (first_ == ReplayChunk::kSlots) {
    chunks_.pop_front();
    first_ = 0;
  }
}

void ReplayBuffer::Append(ReplayPacket packet, int minutes, std::uint64_t cap_bytes) {
  std::lock_guard lock(lock_);
  // Example: first_=0 and count_=256 give 256/256=1, which equals one chunk in the deque, so the
  // next packet needs a new chunk.
  if ((first_ + count_) / ReplayChunk::kSlots == chunks_.size()) chunks_.push_back(std::make_shared<ReplayChunk>());
  bytes_ += packet.data.size();
  ++count_;
  At(count_ - 1) = std::move(packet);
  // Both trim loops stop at one packet, so a packet larger than cap_bytes still stays.
  const double window_ms = static_cast<double>(minutes) * 60 * 1000;
  while (count_ > 1 && At(count_ - 1).wallMs - At(0).wallMs > window_ms) DropOldest();
  while (count_ > 1 && bytes_ > cap_bytes) DropOldest();
}

void ReplayBuffer::Clear() {
  std::lock_guard lock(lock_);
  chunks_.clear();
  first_ = count_ = 0;
  bytes_ = 0;
}

ReplaySnapshot ReplayBuffer::Snapshot() const {
  ReplaySnapshot snap;
  std::lock_guard lock(lock_);
  snap.chunks_.assign(chunks_.begin(), chunks_.end());
  snap.first_ = first_;
  snap.count_ = count_;
  return snap;
}

std::size_t ReplayBuffer::PacketCount() const {
  std::lock_guard lock(lock_);
  return count_;
}

std::uint64_t ReplayBuffer::Bytes() const {
  std::lock_guard lock(lock_);
  return bytes_;
}

ReplayBuffer& TheReplayBuffer() {
  static ReplayBuffer buffer;
  return buffer;
}

std::uint64_t ReplayMemoryCap(int fps) {
  return static_cast<std::uint64_t>(MemoryCapPercent(fps)) * UsableMemoryBytes() / 100;
}

std::size_t SaveStartIndex(const ReplaySnapshot& packets, int minutes) {
  // Calls back(), so the snapshot must not be empty.
  const double cutoff = packets.back().wallMs - static_cast<double>(minutes) * 60 * 1000;
  for (std::size_t i = 0; i < packets.size(); ++i) {
    if (packets[i].key && packets[i].wallMs >= cutoff) return i;
  }
  // There is no keyframe inside the window, so the first keyframe anywhere is used.
  for (std::size_t i = 0; i < packets.size(); ++i) {
    if (packets[i].key) return i;
  }
  return 0;
}
