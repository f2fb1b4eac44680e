#pragma once
#include <filesystem>
#include <memory>
#include <string_view>

#include "platform/process.h"

// Starts a game program (through the runner when it is a Windows program) with the argument text
// `arguments`, in the program's own folder, and returns it; nullptr after telling the player why
// it could not start ("Runner Not Found", or "Launch Error" naming the program and the error).
// Any thread: the boxes are owned by the main window.
[[nodiscard]] std::unique_ptr<platform::ChildProcess> StartProcess(const std::filesystem::path& program,
                                                                   std::string_view arguments = {});

// The same without any box: `error` gets the errno value, `runner_missing` and `runner` name a
// runner that could not be found. `capture_output` and `end_with_launcher` as in platform::ProcessStart.
struct StartedProgram {
  std::unique_ptr<platform::ChildProcess> process;
  int error = 0;
  bool runner_missing = false;
  std::string runner;
};
[[nodiscard]] StartedProgram StartProgram(const std::filesystem::path& program, std::string_view arguments,
                                          bool capture_output, bool end_with_launcher);

// Shows the failure box for a program StartProgram could not start.
void ShowStartFailure(const std::filesystem::path& program, const StartedProgram& failed);

// "Failed to launch:" text for an errno value.
[[nodiscard]] std::string LaunchErrorText(const std::filesystem::path& program, int error);
