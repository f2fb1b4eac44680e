#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <random>

// How long the upload keeps trying after a break, a busy service or a rate limit: waits that
// double from `first_delay` up to `longest_delay`, each jittered, for as long as the waits since
// the last progress stay within `budget`.
struct RetryPolicy {
  std::chrono::milliseconds first_delay{1000};
  std::chrono::milliseconds longest_delay{32000};
  std::chrono::milliseconds budget{std::chrono::minutes(5)};
  // How a wait is spent; empty: the thread sleeps. Tests count the waits instead of sleeping.
  std::function<void(std::chrono::milliseconds)> wait;
  // Told of each wait before it begins (the upload window's status line); may be empty.
  std::function<void(std::chrono::milliseconds)> announce;
};

class Backoff {
 public:
  explicit Backoff(RetryPolicy policy);

  // Waits before the next try. False, without waiting, once the wait would overrun the budget.
  [[nodiscard]] bool WaitBeforeRetry();
  // The service confirmed more bytes than before: the next trouble starts from the first delay
  // and a fresh budget, so a long upload over a shaky line is not judged by its whole history.
  void Progressed();

 private:
  RetryPolicy policy_;
  int tries_ = 0;
  std::chrono::milliseconds spent_{0};
  std::mt19937_64 random_;
};
