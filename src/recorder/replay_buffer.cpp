#include "recorder/replay_buffer.h"

#include <unistd.h>

#include "recorder/encode_params.h"

void ReplayBuffer::Append(ReplayPacket packet, int minutes, std::uint64_t cap_bytes) {
  std::lock_guard lock(lock_);
  bytes_ += packet.data.size();
  packets_.push_back(std::move(packet));
  const double window_ms = static_cast<double>(minutes) * 60 * 1000;
  auto drop_oldest = [this] {
    bytes_ -= packets_.front().data.size();
    packets_.pop_front();
  };
  while (packets_.size() > 1 && packets_.back().wallMs - packets_.front().wallMs > window_ms) drop_oldest();
  while (packets_.size() > 1 && bytes_ > cap_bytes) drop_oldest();
}

void ReplayBuffer::Clear() {
  std::lock_guard lock(lock_);
  packets_.clear();
  bytes_ = 0;
}

std::deque<ReplayPacket> ReplayBuffer::Snapshot() const {
  std::lock_guard lock(lock_);
  return packets_;
}

std::size_t ReplayBuffer::PacketCount() const {
  std::lock_guard lock(lock_);
  return packets_.size();
}

std::uint64_t ReplayBuffer::Bytes() const {
  std::lock_guard lock(lock_);
  return bytes_;
}

ReplayBuffer& TheReplayBuffer() {
  static ReplayBuffer buffer;
  return buffer;
}

std::uint64_t PhysicalMemoryBytes() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page = sysconf(_SC_PAGE_SIZE);
  return pages > 0 && page > 0 ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page) : 0;
}

std::uint64_t ReplayMemoryCap(int fps) {
  return static_cast<std::uint64_t>(MemoryCapPercent(fps)) * PhysicalMemoryBytes() / 100;
}

std::size_t SaveStartIndex(const std::deque<ReplayPacket>& packets, int minutes) {
  const double cutoff = packets.back().wallMs - static_cast<double>(minutes) * 60 * 1000;
  for (std::size_t i = 0; i < packets.size(); ++i) {
    if (packets[i].key && packets[i].wallMs >= cutoff) return i;
  }
  for (std::size_t i = 0; i < packets.size(); ++i) {
    if (packets[i].key) return i;
  }
  return 0;
}
