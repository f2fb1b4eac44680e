#include "update/program_file.h"

#include <mutex>

#include "platform/paths.h"

namespace {
std::mutex g_lock;
std::filesystem::path g_override;
}  // namespace

std::filesystem::path LauncherProgramPath() {
  std::lock_guard guard(g_lock);
  return g_override.empty() ? platform::ProgramPath() : g_override;
}

void SetLauncherProgramPathForTest(const std::filesystem::path& program) {
  std::lock_guard guard(g_lock);
  g_override = program;
}
