#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Windows programs (the game clients, the loader, a Windows build of HermesProxy) run on Linux
// through a runner: Wine by default, or a Proton/umu-style command the player sets. The runner
// setting is a command line; it is split as a shell would split it but never run by one, so no
// text of a setting or a path can become a command of its own.

// Words of `text` split as a POSIX shell splits them (blanks, single quotes, double quotes with
// backslash escapes, backslash outside quotes); no expansion of any kind. Nothing when a quote is
// left open or the text ends in a lone backslash.
[[nodiscard]] std::optional<std::vector<std::string>> SplitCommandLine(std::string_view text);

// True when the file is a Windows program image ("MZ" header pointing at a "PE\0\0" signature),
// whatever its name.
[[nodiscard]] bool IsPeFile(const std::filesystem::path& file);

// The runner in force: the "Runner" setting, else the endpoints' default.
[[nodiscard]] std::string RunnerSetting();

// What to start for `program` with `arguments` (an argument text, split like the runner).
struct ProgramCommand {
  std::vector<std::string> argv;
  std::filesystem::path working_dir;  // the program's own folder
};
struct CommandProblem {
  bool runner_missing = false;
  std::string runner;  // the runner's program (or the raw setting) that cannot be started
};
// A PE file becomes `<runner words...> <program> <arguments...>`, any other file starts itself.
// Nothing (and `problem` filled) when the program needs a runner that cannot be found.
[[nodiscard]] std::optional<ProgramCommand> BuildProgramCommand(const std::filesystem::path& program,
                                                                std::string_view arguments, std::string_view runner,
                                                                CommandProblem* problem = nullptr);

// The box for a missing runner, naming it, the program, and how to install or change it.
[[nodiscard]] std::string RunnerMissingText(const std::string& runner, const std::filesystem::path& program);
inline constexpr const char* kRunnerMissingCaption = "Runner Not Found";
