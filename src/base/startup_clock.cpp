#include "base/startup_clock.h"

#include <chrono>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/log.h"

namespace {

using Clock = std::chrono::steady_clock;

// Taken during static initialisation, before main, so the stages before main are counted too.
const Clock::time_point kProgramStart = Clock::now();

struct Stages {
  std::mutex lock;
  std::vector<std::string> written;
  // Stages reached before the log was open; written with the first stage after it.
  std::vector<std::pair<std::string, long>> waiting;
};

Stages& TheStages() {
  static Stages stages;
  return stages;
}

}  // namespace

long StartupElapsedMs() {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - kProgramStart).count());
}

void LogStartupStage(const char* stage) {
  const long ms = StartupElapsedMs();
  Stages& stages = TheStages();
  std::lock_guard guard(stages.lock);
  for (const std::string& seen : stages.written) {
    if (seen == stage) return;
  }
  stages.written.emplace_back(stage);
  if (LogPath().empty()) {
    stages.waiting.emplace_back(stage, ms);
    return;
  }
  for (const auto& [name, at] : stages.waiting) LogLine("startup: %s after %ld ms", name.c_str(), at);
  stages.waiting.clear();
  LogLine("startup: %s after %ld ms", stage, ms);
}
