#pragma once
#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/xvfb.h"

// Runs the real launcher binary (or `program`, a copy of it) as a child process with its own data
// folder; `env` adds or replaces variables ("HOME=...").
class LauncherProcess {
 public:
  LauncherProcess(const std::filesystem::path& data_home, const std::vector<std::string>& args,
                  const std::vector<std::string>& env = {}, const std::filesystem::path& program = LAUNCHER_BINARY);
  ~LauncherProcess();
  // Waits up to `ms` for the exit; the exit code, or -1 when it still runs.
  int WaitExit(int ms);
  void Terminate();
  // Ends it at once, as a power cut or `kill -9` would.
  void Kill();
  [[nodiscard]] pid_t Pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int status_ = -1;
};

// Xlib's types, without its macros in every test that includes this.
struct _XDisplay;
using XWindowId = unsigned long;

// The first viewable window titled `name` on `display`, looked for until `ms` have passed; 0 when
// none showed.
[[nodiscard]] XWindowId WaitForWindow(_XDisplay* display, const char* name, int ms);
// Asks the window to close, as a desktop's close button does (WM_DELETE_WINDOW).
void AskToClose(_XDisplay* display, XWindowId window);
// Whether `window` is still on screen.
[[nodiscard]] bool StillOnScreen(_XDisplay* display, XWindowId window);
// Gives `window` the keyboard and types one key (an X keysym) with Alt held when `alt` is set, as a
// player does: Return for a box's default button, Alt+N for its "_No".
void PressKey(_XDisplay* display, XWindowId window, unsigned long keysym, bool alt = false);

// Whether launcher.log came to hold `line` within `limit`.
[[nodiscard]] bool WaitForLog(const std::filesystem::path& log, const std::string& line, std::chrono::seconds limit);

// A Yes/No question on screen stays there until it is answered: through the page's start (its
// commit is in the log by the end), and when something asks it to close.
void ExpectTheQuestionWaitsForAnAnswer(_XDisplay* display, XWindowId question, const std::filesystem::path& log);

// A private Xvfb display, this process's connection to it, and a fresh folder for the launcher's
// data, for one test.
class LauncherDisplayTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  testing_support::XvfbDisplay xvfb_{1280, 800};
  _XDisplay* display_ = nullptr;
  std::filesystem::path home_;
};
