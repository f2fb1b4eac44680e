#pragma once
#include <memory>

#include "platform/dialogs.h"
#include "platform/event_loop.h"
#include "platform/main_window.h"
#include "platform/taskbar.h"

namespace platform {

// The desktop backend the program runs on: the real one from main.cpp, the headless one in tests.
struct Backend {
  virtual ~Backend() = default;
  virtual ::platform::EventLoop& Loop() = 0;
  virtual ::platform::MainWindow& Window() = 0;
  virtual ::platform::Dialogs& Dialogs() = 0;
  virtual ::platform::Taskbar& Taskbar() = 0;
};

// Installs the backend for the rest of the process (tests may install a fresh one per test).
void InstallBackend(std::unique_ptr<Backend> backend);
[[nodiscard]] Backend& Current();
[[nodiscard]] bool HasBackend();

}  // namespace platform
