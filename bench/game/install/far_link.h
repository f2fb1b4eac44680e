#pragma once
#include <atomic>
#include <chrono>
#include <thread>

namespace bench {

// Holds every packet of a netfilter queue for `delay` and drops a `loss` share of them, in user
// space: the stand-in for tc netem on kernels built without it. The queue is bound inside the
// calling thread's network namespace; iptables sends the packets there (see far_bench.cpp).
class DelayQueue {
 public:
  DelayQueue(int queue, std::chrono::microseconds delay, double loss);
  ~DelayQueue();
  DelayQueue(const DelayQueue&) = delete;
  DelayQueue& operator=(const DelayQueue&) = delete;

  // false when the queue could not be bound (no netlink queue support, queue taken).
  [[nodiscard]] bool Start();
  [[nodiscard]] unsigned long long Passed() const { return passed_; }
  [[nodiscard]] unsigned long long Dropped() const { return dropped_; }

 private:
  void Run();

  int queue_;
  std::chrono::microseconds delay_;
  double loss_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<unsigned long long> passed_{0};
  std::atomic<unsigned long long> dropped_{0};
  std::thread thread_;
};

}  // namespace bench
