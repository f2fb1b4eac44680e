#include "upload/upload_backoff.h"

#include <algorithm>
#include <thread>

Backoff::Backoff(RetryPolicy policy) : policy_(std::move(policy)), random_(std::random_device{}()) {}

bool Backoff::WaitBeforeRetry() {
  auto delay = policy_.first_delay;
  for (int i = 0; i < tries_ && delay < policy_.longest_delay; ++i) delay *= 2;
  delay = std::min(delay, policy_.longest_delay);
  // Half the delay is fixed, the other half random: clients cut off by the same outage do not
  // all come back in the same instant.
  const auto half = delay.count() / 2;
  std::uniform_int_distribution<std::int64_t> spread(0, delay.count() - half);
  const std::chrono::milliseconds wait{half + spread(random_)};
  if (spent_ + wait > policy_.budget) return false;
  spent_ += wait;
  ++tries_;
  if (policy_.announce) policy_.announce(wait);
  if (policy_.wait) {
    policy_.wait(wait);
  } else {
    std::this_thread::sleep_for(wait);
  }
  return true;
}

void Backoff::Progressed() {
  tries_ = 0;
  spent_ = std::chrono::milliseconds{0};
}
