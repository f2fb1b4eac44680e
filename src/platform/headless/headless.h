#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"

namespace platform::headless {

// The event loop for tests: a real queue with a virtual clock. Timers fire only when the test
// advances the clock.
class Loop final : public EventLoop {
 public:
  Loop();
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

  // Handles every queued message without waiting; returns how many were handled.
  int Drain();
  // Handles messages (waiting for posts from other threads) until `done` or the real-time limit.
  bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit);
  // Moves the virtual clock and delivers the timers that came due, in order.
  void AdvanceTime(std::chrono::milliseconds ms);
  [[nodiscard]] bool TimerActive(std::uint32_t id) const;
  [[nodiscard]] bool QuitRequested() const;
  [[nodiscard]] int ExitCode() const;

 private:
  struct Item {
    Message message;
    std::shared_ptr<std::promise<std::int64_t>> reply;
  };
  bool HandleOne(std::unique_lock<std::mutex>& lock, bool wait, std::chrono::steady_clock::time_point until);
  mutable std::mutex lock_;
  std::condition_variable wake_;
  std::deque<Item> queue_;
  WindowProc proc_;
  std::thread::id main_;
  bool quit_ = false;
  int exit_code_ = 0;
  std::uint64_t now_ms_ = 1000000;
  struct Timer {
    std::uint64_t interval;
    std::uint64_t due;
  };
  std::map<std::uint32_t, Timer> timers_;
};

class Window final : public MainWindow {
 public:
  bool Create(const char* title, int width, int height) override;
  void Show() override { shown = true; }
  void Raise(std::uint32_t timestamp) override {
    ++raise_count;
    last_raise_timestamp = timestamp;
  }
  void Minimize() override { minimized = true; }
  void Restore() override { minimized = false; }
  [[nodiscard]] bool IsMinimized() const override { return minimized; }
  void BeginMoveDrag() override { ++move_drags; }
  void SetContent(void* widget) override { content = widget; }
  void SetSplashVisible(bool visible) override { splash = visible; }
  void Destroy() override { exists = false; }
  [[nodiscard]] bool Exists() const override { return exists; }
  [[nodiscard]] int Dpi() const override { return dpi; }
  [[nodiscard]] void* NativeHandle() const override { return nullptr; }

  std::string title;
  int width = 0, height = 0, dpi = 96;
  bool exists = false, shown = false, minimized = false, splash = true;
  int raise_count = 0, move_drags = 0;
  std::uint32_t last_raise_timestamp = 0;
  void* content = nullptr;
};

// Answers message boxes from a script and records every box it was asked to show.
class ScriptedDialogs final : public Dialogs {
 public:
  int ShowMessageBox(const MessageBoxSpec& spec) override;
  std::optional<std::filesystem::path> PickFolder(const std::string& title,
                                                  const std::filesystem::path& initial) override;
  std::optional<std::filesystem::path> PickFile(const std::string& title, const std::filesystem::path& initial_folder,
                                                const std::vector<FileFilter>& filters) override;

  // Answers are taken in order; with none left, the box's default button answers.
  void QueueAnswer(int answer);
  void QueueFolder(std::optional<std::filesystem::path> folder);
  // File pickers answer from their own queue (nothing chosen when it is empty) and are recorded.
  struct FilePick {
    std::string title;
    std::filesystem::path initial_folder;
    std::vector<FileFilter> filters;
  };
  void QueueFile(std::optional<std::filesystem::path> file);
  [[nodiscard]] std::vector<FilePick> FilePicks() const;
  [[nodiscard]] std::vector<MessageBoxSpec> Shown() const;
  [[nodiscard]] std::vector<std::string> FolderTitles() const;

 private:
  mutable std::mutex lock_;
  std::deque<int> answers_;
  std::deque<std::optional<std::filesystem::path>> folders_;
  std::deque<std::optional<std::filesystem::path>> files_;
  std::vector<FilePick> file_picks_;
  std::vector<MessageBoxSpec> shown_;
  std::vector<std::string> folder_titles_;
};

class RecordingTaskbar final : public Taskbar {
 public:
  void SetProgress(State s, int value) override {
    state = s;
    percent = value;
  }
  void SetRecordingOverlay(bool on) override { overlay = on; }
  State state = State::None;
  int percent = 0;
  bool overlay = false;
};

struct HeadlessBackend final : Backend {
  EventLoop& Loop() override { return loop; }
  MainWindow& Window() override { return window; }
  platform::Dialogs& Dialogs() override { return dialogs; }
  platform::Taskbar& Taskbar() override { return taskbar; }
  headless::Loop loop;
  headless::Window window;
  ScriptedDialogs dialogs;
  RecordingTaskbar taskbar;
};

// Installs a fresh headless backend and returns it (owned by the platform slot).
HeadlessBackend& InstallHeadless();

// The answer a box gives when nobody picks one: its default button.
[[nodiscard]] int DefaultAnswer(const MessageBoxSpec& spec);

}  // namespace platform::headless
