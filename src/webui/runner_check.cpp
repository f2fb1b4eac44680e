#include "webui/runner_check.h"

#include <string_view>

#include "app/endpoints.h"
#include "platform/process.h"

namespace {

// The first word of a command line with the quoting a shell applies: single quotes keep
// everything, double quotes and a backslash outside quotes escape the next character.
std::string FirstWord(std::string_view command) {
  std::size_t i = command.find_first_not_of(" \t");
  std::string word;
  char quote = 0;
  for (; i < command.size(); ++i) {
    const char c = command[i];
    if (quote == '\'') {
      if (c == '\'')
        quote = 0;
      else
        word += c;
    } else if (quote == '"') {
      if (c == '"')
        quote = 0;
      else if (c == '\\' && i + 1 < command.size())
        word += command[++i];
      else
        word += c;
    } else if (c == ' ' || c == '\t') {
      break;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == '\\' && i + 1 < command.size()) {
      word += command[++i];
    } else {
      word += c;
    }
  }
  return word;
}

}  // namespace

std::string RunnerProgramPath(const std::string& runner) {
  const std::string program = FirstWord(runner.empty() ? Endpoints().Runner : runner);
  if (program.empty()) return {};
  const auto found = platform::FindProgram(program);
  return found ? found->string() : std::string();
}
