#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

#include "support/xvfb.h"

// The benchmark's private X screen: the same Xvfb helper the tests use.
using BenchXvfb = testing_support::XvfbDisplay;

// A child process sliding a full-screen pattern across the screen at about 60 Hz, so every
// frame changes everywhere. Pause() freezes it (a still screen), Resume() restarts it. With
// `in_window` it draws into a window of its own of that size, titled like the game, instead of
// onto the root window.
class MovingPatternProcess {
 public:
  MovingPatternProcess(int width, int height, bool in_window = false);
  ~MovingPatternProcess();
  void Pause();
  void Resume();

 private:
  pid_t pid_ = -1;
};

// CPU seconds (user + system) of this process so far.
[[nodiscard]] double SelfCpuSeconds();

// Runs a command to its end; its CPU seconds and its standard error text come back.
struct ChildRun {
  int exit_code = -1;
  double cpu_seconds = 0;
  double wall_seconds = 0;
  std::string stderr_text;
};
[[nodiscard]] ChildRun RunChild(const std::vector<std::string>& argv);

[[nodiscard]] double Percentile(std::vector<float> values, double p);
