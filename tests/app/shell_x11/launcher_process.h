#pragma once
#include <gtest/gtest.h>
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/xvfb.h"

// Runs the real launcher binary as a child process with its own data folder; `env` adds or
// replaces variables ("HOME=...").
class LauncherProcess {
 public:
  LauncherProcess(const std::filesystem::path& data_home, const std::vector<std::string>& args,
                  const std::vector<std::string>& env = {});
  ~LauncherProcess();
  // Waits up to `ms` for the exit; the exit code, or -1 when it still runs.
  int WaitExit(int ms);
  void Terminate();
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
