#pragma once
#include <string>

// Where the program of a runner command (the first word, as a shell would split it) is found on
// PATH; empty when it is not found or the command is blank. An empty `runner` means the built-in
// default runner.
[[nodiscard]] std::string RunnerProgramPath(const std::string& runner);
