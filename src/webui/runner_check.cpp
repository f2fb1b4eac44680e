/*
 * Splits the runner command, or the default one when it is empty, and looks up its first word as a
 * program.
 */
#include "webui/runner_check.h"

#include "app/endpoints.h"
#include "game/runner.h"
#include "platform/process.h"

std::string RunnerProgramPath(const std::string& runner) {
  const auto words = SplitCommandLine(runner.empty() ? Endpoints().Runner : runner);
  if (!words || words->empty()) return {};
  const auto found = platform::FindProgram(words->front());
  return found ? found->string() : std::string();
}
