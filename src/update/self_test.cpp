/*
 * Both ends of the update self-test. The updating launcher starts a staged program with the
 * switch, then reads its exit code within a limit. In main, the staged program checks the page
 * folder named after "=", if one is named. It then loads the web view module when one sits beside
 * it.
 */
#include "update/self_test.h"

#include <cstdio>
#include <string>
#include <string_view>

#include "base/log.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/web_view_module.h"

namespace fs = std::filesystem;

std::optional<int> RunSelfTestIfAsked(int argc, char** argv) {
  if (argc < 2) return std::nullopt;
  const std::string_view arg = argv[1];
  const std::string_view name = kSelfTestSwitch;
  // Only the bare switch or the switch followed by "=" matches. "--self-testx" is refused because
  // the character after the name is not '='.
  if (arg.substr(0, name.size()) != name || (arg.size() > name.size() && arg[name.size()] != '=')) return std::nullopt;
  if (arg.size() > name.size()) {
    const fs::path page(std::string(arg.substr(name.size() + 1)));
    std::error_code ec;
    if (!fs::is_regular_file(page / "index.html", ec)) {
      std::fprintf(stderr, "self-test: no page at '%s'\n", page.c_str());
      return 2;
    }
  }
  // The module a release ships sits beside its program; the staging step required it whenever the
  // installed program has one.
  if (platform::FindWebViewModule(platform::ProgramPath())) {
    std::string problem;
    if (!platform::LoadWebViewModule(&problem)) {
      std::fprintf(stderr, "self-test: the web view module does not load: %s\n", problem.c_str());
      return 3;
    }
  }
  return 0;
}

bool PassesSelfTest(const fs::path& program, const fs::path& page, std::chrono::milliseconds limit) {
  platform::ProcessStart start;
  start.argv = {program.string(),
                page.empty() ? std::string(kSelfTestSwitch) : std::string(kSelfTestSwitch) + "=" + page.string()};
  start.working_dir = program.parent_path();
  start.end_with_launcher = true;
  int error = 0;
  const auto child = platform::ChildProcess::Start(start, &error);
  if (!child) {
    LogLine("Update: the new program could not be started for its self-test (errno %d)", error);
    return false;
  }
  const std::optional<int> code = child->Wait(limit);
  // An empty result means the limit passed first. The child is then ended rather than left
  // running.
  if (!code) {
    child->Terminate();
    LogLine("Update: the new program's self-test did not end in time");
    return false;
  }
  if (*code != 0) LogLine("Update: the new program failed its self-test (exit %d)", *code);
  // Codes 2 (no page) and 3 (module did not load) both fail here, like any other non-zero exit.
  return *code == 0;
}
