#pragma once
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

// The entries waiting for a writer, handed out in archive order.
class JobQueue {
 public:
  void Push(std::size_t job) {
    {
      std::lock_guard lock(lock_);
      jobs_.push_back(job);
    }
    ready_.notify_one();
  }
  void Close() {
    {
      std::lock_guard lock(lock_);
      closed_ = true;
    }
    ready_.notify_all();
  }
  // Nothing once the queue is closed and empty.
  std::optional<std::size_t> Pop() {
    std::unique_lock lock(lock_);
    ready_.wait(lock, [&] { return closed_ || !jobs_.empty(); });
    if (jobs_.empty()) return std::nullopt;
    const std::size_t job = jobs_.front();
    jobs_.pop_front();
    return job;
  }

 private:
  std::mutex lock_;
  std::condition_variable ready_;
  std::deque<std::size_t> jobs_;
  bool closed_ = false;
};
