/*
 * Implements the test backend: a message loop with a real, thread-safe queue and a virtual clock,
 * a window that only records calls, and dialogs answered from queues. Post and Send append to
 * `queue_` under `lock_` and wake a waiter; Run, RunNested, Drain and PumpUntil all take items
 * through HandleOne, which releases the lock while the window procedure runs. Timers never fire on
 * their own: only AdvanceTime delivers them, stepping `now_ms_` from one due time to the next.
 * Quit empties the queue and answers each waiting Send with 0.
 */
#include "platform/headless/headless.h"

#include <algorithm>
#include <map>
#include <vector>

namespace platform::headless {

Loop::Loop() : main_(std::this_thread::get_id()) {}

void Loop::SetWindowProc(WindowProc proc) {
  std::lock_guard guard(lock_);
  proc_ = std::move(proc);
}

bool Loop::Post(Message m) {
  {
    std::lock_guard guard(lock_);
    if (quit_) return false;
    queue_.push_back({std::move(m), nullptr});
  }
  wake_.notify_all();
  return true;
}

// On the main thread the procedure is called directly, because queueing would wait on a loop that
// only this thread pumps. Another thread queues the message with a promise and blocks on it; once
// the loop has quit it gets 0 without queueing.
std::int64_t Loop::Send(Message m) {
  if (IsMainThread()) {
    WindowProc proc;
    {
      std::lock_guard guard(lock_);
      proc = proc_;
    }
    return proc ? proc(m) : 0;
  }
  auto reply = std::make_shared<std::promise<std::int64_t>>();
  auto result = reply->get_future();
  {
    std::lock_guard guard(lock_);
    if (quit_) return 0;
    queue_.push_back({std::move(m), reply});
  }
  wake_.notify_all();
  return result.get();
}

void Loop::SetTimer(std::uint32_t id, std::chrono::milliseconds interval) {
  std::lock_guard guard(lock_);
  const auto ms = static_cast<std::uint64_t>(interval.count());
  // The first firing is one interval after the current virtual time, so with `now_ms_` at 1000000
  // and 16 ms it is due at 1000016. Setting an id that already exists restarts it from now.
  timers_[id] = {ms, now_ms_ + ms};
}

void Loop::KillTimer(std::uint32_t id) {
  std::lock_guard guard(lock_);
  timers_.erase(id);
}

// Returns false when nothing was handled: the queue was empty and `wait` was false, or the wait
// ended at `until` or on quit with the queue still empty. The lock is held on entry and on return.
// It is released while the procedure runs, so the procedure may Post, Send or set timers, and any
// Send reply is fulfilled after the procedure returns.
bool Loop::HandleOne(std::unique_lock<std::mutex>& lock, bool wait, std::chrono::steady_clock::time_point until) {
  if (queue_.empty()) {
    if (!wait) return false;
    wake_.wait_until(lock, until, [this] { return !queue_.empty() || quit_; });
    if (queue_.empty()) return false;
  }
  Item item = std::move(queue_.front());
  queue_.pop_front();
  WindowProc proc = proc_;
  lock.unlock();
  const std::int64_t result = proc ? proc(item.message) : 0;
  if (item.reply) item.reply->set_value(result);
  lock.lock();
  return true;
}

int Loop::Run() {
  std::unique_lock lock(lock_);
  while (!quit_) HandleOne(lock, true, std::chrono::steady_clock::now() + std::chrono::hours(1));
  return exit_code_;
}

bool Loop::RunNested(const std::function<bool()>& done) {
  std::unique_lock lock(lock_);
  while (!quit_) {
    // `done` is consulted only after a message was handled. Thirty seconds with no message returns
    // false.
    if (HandleOne(lock, true, std::chrono::steady_clock::now() + std::chrono::seconds(30))) {
      lock.unlock();
      const bool finished = done();
      lock.lock();
      if (finished) return true;
    } else {
      return false;  // nothing arrives in a test: give up rather than hang the suite
    }
  }
  return false;
}

void Loop::Quit(int exit_code) {
  std::deque<Item> pending;
  {
    std::lock_guard guard(lock_);
    quit_ = true;
    exit_code_ = exit_code;
    // Queued posts are dropped here, not handled.
    pending.swap(queue_);
  }
  // A background thread blocked in Send must not wait forever on a loop that has ended.
  for (Item& item : pending)
    if (item.reply) item.reply->set_value(0);
  wake_.notify_all();
}

bool Loop::IsMainThread() const { return std::this_thread::get_id() == main_; }

std::uint64_t Loop::TickCount() const {
  std::lock_guard guard(lock_);
  return now_ms_;
}

int Loop::Drain() {
  std::unique_lock lock(lock_);
  int n = 0;
  while (HandleOne(lock, false, {})) ++n;
  return n;
}

bool Loop::PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  std::unique_lock lock(lock_);
  while (std::chrono::steady_clock::now() < until) {
    lock.unlock();
    if (done()) return true;
    lock.lock();
    // Each wait is capped at 20 ms, so `done` is checked again even when no message arrives.
    HandleOne(lock, true, std::min(until, std::chrono::steady_clock::now() + std::chrono::milliseconds(20)));
  }
  lock.unlock();
  return done();
}

void Loop::AdvanceTime(std::chrono::milliseconds ms) {
  std::unique_lock lock(lock_);
  // Example: at 1000000 with a 16 ms timer due at 1000016, advancing 40 fires at 1000016 and
  // 1000032 and leaves the clock at 1000040, with the next firing due at 1000048.
  const std::uint64_t target = now_ms_ + static_cast<std::uint64_t>(ms.count());
  for (;;) {
    // The earliest due timer at or before the target fires next.
    auto next = timers_.end();
    for (auto it = timers_.begin(); it != timers_.end(); ++it)
      if (it->second.due <= target && (next == timers_.end() || it->second.due < next->second.due)) next = it;
    if (next == timers_.end()) break;
    now_ms_ = next->second.due;
    // An interval of 0 still steps by 1 ms, so the loop ends at the target.
    next->second.due += std::max<std::uint64_t>(next->second.interval, 1);
    const std::uint32_t id = next->first;
    WindowProc proc = proc_;
    lock.unlock();
    Message m = MakeMessage(kTimerMessage, id);
    if (proc) proc(m);
    lock.lock();
  }
  now_ms_ = target;
}

bool Loop::TimerActive(std::uint32_t id) const {
  std::lock_guard guard(lock_);
  return timers_.count(id) != 0;
}

bool Loop::QuitRequested() const {
  std::lock_guard guard(lock_);
  return quit_;
}

int Loop::ExitCode() const {
  std::lock_guard guard(lock_);
  return exit_code_;
}

bool Window::Create(const char* t, int w, int h) {
  title = t;
  // Sizes scale with `dpi` in integer arithmetic: 800 at 144 DPI gives 1200.
  width = w * dpi / 96;
  height = h * dpi / 96;
  exists = true;
  return true;
}

// `default_button` indexes the box's buttons in order: YesNoCancel with index 2 answers IdCancel.
// An index past the end falls back to the first button.
int DefaultAnswer(const MessageBoxSpec& spec) {
  static const std::map<Buttons, std::vector<int>> kButtons = {
      {Buttons::Ok, {IdOk}},
      {Buttons::OkCancel, {IdOk, IdCancel}},
      {Buttons::YesNo, {IdYes, IdNo}},
      {Buttons::YesNoCancel, {IdYes, IdNo, IdCancel}},
      {Buttons::RetryCancel, {IdRetry, IdCancel}},
  };
  const std::vector<int>& ids = kButtons.at(spec.buttons);
  const auto index = static_cast<std::size_t>(spec.default_button);
  return index < ids.size() ? ids[index] : ids.front();
}

int ScriptedDialogs::ShowMessageBox(const MessageBoxSpec& spec) {
  std::lock_guard guard(lock_);
  shown_.push_back(spec);
  if (answers_.empty()) return DefaultAnswer(spec);
  const int answer = answers_.front();
  answers_.pop_front();
  return answer;
}

std::optional<std::filesystem::path> ScriptedDialogs::PickFolder(const std::string& title,
                                                                 const std::filesystem::path&) {
  std::lock_guard guard(lock_);
  folder_titles_.push_back(title);
  // A queued empty entry answers as a cancelled picker, and so does an empty queue.
  if (folders_.empty()) return std::nullopt;
  auto folder = folders_.front();
  folders_.pop_front();
  return folder;
}

void ScriptedDialogs::QueueAnswer(int answer) {
  std::lock_guard guard(lock_);
  answers_.push_back(answer);
}

void ScriptedDialogs::QueueFolder(std::optional<std::filesystem::path> folder) {
  std::lock_guard guard(lock_);
  folders_.push_back(std::move(folder));
}

std::optional<std::filesystem::path> ScriptedDialogs::PickFile(const std::string& title,
                                                               const std::filesystem::path& initial_folder,
                                                               const std::vector<FileFilter>& filters) {
  std::lock_guard guard(lock_);
  file_picks_.push_back({title, initial_folder, filters});
  if (files_.empty()) return std::nullopt;
  auto file = files_.front();
  files_.pop_front();
  return file;
}

void ScriptedDialogs::QueueFile(std::optional<std::filesystem::path> file) {
  std::lock_guard guard(lock_);
  files_.push_back(std::move(file));
}

std::vector<ScriptedDialogs::FilePick> ScriptedDialogs::FilePicks() const {
  std::lock_guard guard(lock_);
  return file_picks_;
}

std::vector<MessageBoxSpec> ScriptedDialogs::Shown() const {
  std::lock_guard guard(lock_);
  return shown_;
}

std::vector<std::string> ScriptedDialogs::FolderTitles() const {
  std::lock_guard guard(lock_);
  return folder_titles_;
}

HeadlessBackend& InstallHeadless() {
  // The returned reference points into the backend object handed to InstallBackend.
  auto backend = std::make_unique<HeadlessBackend>();
  HeadlessBackend& ref = *backend;
  InstallBackend(std::move(backend));
  return ref;
}

}  // namespace platform::headless
