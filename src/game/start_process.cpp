/*
 * Starts game-side programs through the runner. StartProgram builds the command from
 * BuildProgramCommand and the current runner setting, then hands argv and the working folder to
 * the platform's child-process start. It records either a missing runner or an errno.
 * ShowStartFailure turns that record into a log line and an error box. StartProcess joins the two
 * for callers who need neither captured output nor a child that ends with the launcher.
 */
#include "game/start_process.h"

#include <cerrno>
#include <cstring>

#include "base/log.h"
#include "base/text.h"
#include "game/runner.h"
#include "platform/platform.h"

namespace fs = std::filesystem;

namespace {

void ShowError(const char* caption, const std::string& text) {
  platform::MessageBoxSpec box;
  box.caption = caption;
  box.text = text;
  box.icon = platform::Icon::Error;
  platform::Current().Dialogs().ShowMessageBox(box);
}

}  // namespace

StartedProgram StartProgram(const fs::path& program, std::string_view arguments, bool capture_output,
                            bool end_with_launcher) {
  StartedProgram result;
  CommandProblem problem;
  const auto cmd = BuildProgramCommand(program, arguments, RunnerSetting(), &problem);
  if (!cmd) {
    result.runner_missing = true;
    result.runner = problem.runner;
    // A missing runner also carries ENOENT, so a caller that reads only error still sees a failure
    // code.
    result.error = ENOENT;
    return result;
  }
  platform::ProcessStart start;
  start.argv = cmd->argv;
  start.working_dir = cmd->working_dir;
  start.capture_output = capture_output;
  start.end_with_launcher = end_with_launcher;
  // Start reports its failure through result.error; a null process means the start failed.
  result.process = platform::ChildProcess::Start(start, &result.error);
  return result;
}

std::string LaunchErrorText(const fs::path& program, int error) {
  std::string text =
      Format("Failed to launch:\n%s\n\nError code: %d (%s)\n\n", program.string().c_str(), error, std::strerror(error));
  // EACCES and EPERM get permission advice; any other code gets the generic hint.
  if (error == EACCES || error == EPERM) {
    text +=
        "Your user may not run this file. Check that you can read it, that a Linux program is marked "
        "executable (chmod +x), and that its drive is not mounted with noexec.";
  } else {
    text += "If this keeps happening, check that the file exists and is a complete copy of the program.";
  }
  return text;
}

void ShowStartFailure(const fs::path& program, const StartedProgram& failed) {
  // Checked first, because error is then the ENOENT set by StartProgram rather than a code from
  // the system.
  if (failed.runner_missing) {
    LogLine("StartProcess: runner '%s' for %s not found", failed.runner.c_str(), program.string().c_str());
    ShowError(kRunnerMissingCaption, RunnerMissingText(failed.runner, program));
    return;
  }
  LogLine("StartProcess: %s failed: %s", program.string().c_str(), std::strerror(failed.error));
  ShowError("Launch Error", LaunchErrorText(program, failed.error));
}

std::unique_ptr<platform::ChildProcess> StartProcess(const fs::path& program, std::string_view arguments) {
  StartedProgram started = StartProgram(program, arguments, false, false);
  // The box appears before the null pointer returns, so a caller only needs to test the pointer.
  if (!started.process) ShowStartFailure(program, started);
  return std::move(started.process);
}
