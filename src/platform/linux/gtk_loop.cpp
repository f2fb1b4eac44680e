/*
 * Implements EventLoop on GLib's default main context for the thread that constructed it. Post and
 * Send wrap a message in a heap Posted handed to an idle source. RunPosted dispatches it to the
 * window procedure, and FreePosted, the destroy notify, deletes it and answers any Send still
 * waiting. Timers are repeating timeout sources recorded by id in timers_. Quit sets an atomic
 * flag; after it, queued messages are dropped instead of dispatched.
 */
#include "platform/linux/gtk_loop.h"

#include <glib.h>

#include <future>
#include <memory>

namespace platform::linux_gtk {
namespace {

struct Posted {
  GtkLoop* loop;
  Message message;
  std::shared_ptr<std::promise<std::int64_t>> reply;
};

gboolean RunPosted(gpointer data) noexcept {
  auto* p = static_cast<Posted*>(data);
  if (p->loop->Ended()) return G_SOURCE_REMOVE;  // after WM_QUIT nothing reaches the window procedure
  const std::int64_t result = p->loop->Dispatch(p->message);
  // The reply is reset after answering so FreePosted, which runs next, does not set the promise a
  // second time.
  if (p->reply) {
    p->reply->set_value(result);
    p->reply.reset();
  }
  return G_SOURCE_REMOVE;
}

void FreePosted(gpointer data) noexcept {
  auto* p = static_cast<Posted*>(data);
  // A Send whose message was never dispatched (the loop ended) still gets an answer.
  if (p->reply) p->reply->set_value(0);
  delete p;
}

struct TimerData {
  GtkLoop* loop;
  std::uint32_t id;
};

gboolean RunTimer(gpointer data) noexcept {
  auto* t = static_cast<TimerData*>(data);
  Message m = MakeMessage(kTimerMessage, t->id);
  t->loop->Dispatch(m);
  // Keeping the source makes the timer repeat until KillTimer or the destructor removes it; its
  // destroy notify then frees the TimerData.
  return G_SOURCE_CONTINUE;
}

void FreeTimer(gpointer data) noexcept { delete static_cast<TimerData*>(data); }

}  // namespace

GtkLoop::GtkLoop() : main_(std::this_thread::get_id()) {}

GtkLoop::~GtkLoop() {
  for (auto& [id, source] : timers_) g_source_remove(source);
}

void GtkLoop::SetWindowProc(WindowProc proc) { proc_ = std::move(proc); }

std::int64_t GtkLoop::Dispatch(Message& m) { return proc_ ? proc_(m) : 0; }

bool GtkLoop::Post(Message m) {
  if (quit_) return false;
  auto posted = std::make_unique<Posted>(Posted{this, std::move(m), nullptr});
  g_idle_add_full(G_PRIORITY_DEFAULT, RunPosted, posted.release(), FreePosted);
  return true;
}

std::int64_t GtkLoop::Send(Message m) {
  // On the main thread the message is dispatched directly, since only this thread runs the idle
  // and waiting on the future here would never return.
  if (IsMainThread()) return Dispatch(m);
  if (quit_) return 0;
  auto reply = std::make_shared<std::promise<std::int64_t>>();
  auto result = reply->get_future();
  auto posted = std::make_unique<Posted>(Posted{this, std::move(m), reply});
  g_idle_add_full(G_PRIORITY_DEFAULT, RunPosted, posted.release(), FreePosted);
  return result.get();
}

void GtkLoop::SetTimer(std::uint32_t id, std::chrono::milliseconds interval) {
  // An existing source for the same id is removed first, so one id never has two sources.
  KillTimer(id);
  auto data = std::make_unique<TimerData>(TimerData{this, id});
  timers_[id] =
      g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(interval.count()), RunTimer, data.release(), FreeTimer);
}

void GtkLoop::KillTimer(std::uint32_t id) {
  auto it = timers_.find(id);
  if (it == timers_.end()) return;
  g_source_remove(it->second);
  timers_.erase(it);
}

// Blocks in the context until Quit. Because RunPosted then returns at once, the drain that follows
// only frees queued messages, answering each waiting Send with 0.
int GtkLoop::Run() {
  while (!quit_) g_main_context_iteration(nullptr, TRUE);
  // Free what is still queued so no Send waits forever and no payload leaks.
  while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
  return exit_code_;
}

bool GtkLoop::RunNested(const std::function<bool()>& done) {
  ++nested_;
  bool finished = false;
  while (!quit_ && !(finished = done())) g_main_context_iteration(nullptr, TRUE);
  --nested_;
  return finished;
}

void GtkLoop::Quit(int exit_code) {
  // exchange keeps the first exit code: Quit(2) after Quit(1) still makes Run return 1. The wakeup
  // ends a blocked iteration so the loop sees quit_ even when Quit comes from another thread.
  if (!quit_.exchange(true)) exit_code_ = exit_code;
  g_main_context_wakeup(nullptr);
}

bool GtkLoop::IsMainThread() const { return std::this_thread::get_id() == main_; }

// GLib's monotonic microseconds divided by 1000 give milliseconds that ignore wall-clock changes.
std::uint64_t GtkLoop::TickCount() const { return static_cast<std::uint64_t>(g_get_monotonic_time() / 1000); }

}  // namespace platform::linux_gtk
