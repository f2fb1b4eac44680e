#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

// An Xvfb of the benchmark's own; DISPLAY points at it while it lives.
class BenchXvfb {
 public:
  BenchXvfb(int width, int height);
  ~BenchXvfb();
  [[nodiscard]] bool Ok() const { return !name_.empty(); }
  [[nodiscard]] const std::string& Name() const { return name_; }

 private:
  pid_t pid_ = -1;
  std::string name_;
};

// A child process sliding a full-screen pattern across the screen at about 60 Hz, so every
// frame changes everywhere. Pause() freezes it (a still screen), Resume() restarts it.
class MovingPatternProcess {
 public:
  MovingPatternProcess(int width, int height);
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
