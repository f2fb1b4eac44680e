#pragma once
#include <chrono>
#include <cstdint>
#include <functional>

#include "platform/message.h"

namespace platform {

// Handles one message on the main thread; the result is what Send returns.
using WindowProc = std::function<std::int64_t(Message&)>;

// The main thread's message queue. Post and Send may be called from any thread; everything else
// belongs to the main thread.
class EventLoop {
 public:
  virtual ~EventLoop() = default;

  // Installs the procedure every message is handed to.
  virtual void SetWindowProc(WindowProc proc) = 0;

  // Queues a message; returns false once the loop has ended (the message is then dropped).
  virtual bool Post(Message m) = 0;

  // Hands the message to the window procedure and returns its result. From the main thread it
  // runs at once; from another thread it blocks until the main thread has handled it. Returns 0
  // when the loop has ended.
  virtual std::int64_t Send(Message m) = 0;

  // Repeating timer delivering kTimerMessage with wparam = id; setting an existing id restarts it.
  virtual void SetTimer(std::uint32_t id, std::chrono::milliseconds interval) = 0;
  virtual void KillTimer(std::uint32_t id) = 0;

  // Runs the loop until Quit; returns the exit code given to Quit.
  virtual int Run() = 0;

  // Pumps messages until done() is true after a handled message, or Quit was called (returns
  // false then; the outer Run ends too).
  virtual bool RunNested(const std::function<bool()>& done) = 0;

  // Ends Run (and any nested loop) with the exit code.
  virtual void Quit(int exit_code) = 0;

  [[nodiscard]] virtual bool IsMainThread() const = 0;

  // Milliseconds on a monotonic clock (the tick count); virtual in the headless backend.
  [[nodiscard]] virtual std::uint64_t TickCount() const = 0;
};

inline constexpr std::uint32_t kTimerMessage = 0x0113;  // WM_TIMER

}  // namespace platform
