#pragma once
#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "platform/event_loop.h"

namespace platform::linux_gtk {

// The main thread's queue on GLib's default main context. Messages travel as owned closures
// handed to g_idle_add_full, whose destroy-notify frees them even when the loop ends first.
class GtkLoop final : public EventLoop {
 public:
  GtkLoop();
  ~GtkLoop() override;
  void SetWindowProc(WindowProc proc) override;
  bool Post(Message m) override;
  std::int64_t Send(Message m) override;
  void SetTimer(std::uint32_t id, std::chrono::milliseconds interval) override;
  void KillTimer(std::uint32_t id) override;
  int Run() override;
  bool RunNested(const std::function<bool()>& done) override;
  void Quit(int exit_code) override;
  [[nodiscard]] bool IsMainThread() const override;
  [[nodiscard]] std::uint64_t TickCount() const override;

  // Runs the window procedure on one message (main thread).
  std::int64_t Dispatch(Message& m);
  [[nodiscard]] bool Ended() const { return quit_; }

 private:
  WindowProc proc_;
  std::thread::id main_;
  std::atomic<bool> quit_{false};
  int exit_code_ = 0;
  int nested_ = 0;
  std::map<std::uint32_t, unsigned> timers_;  // timer id -> GLib source id
};

}  // namespace platform::linux_gtk
