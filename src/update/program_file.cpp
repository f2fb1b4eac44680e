/*
 * Gives the launcher program file: the platform's own path unless a test has set another. One
 * mutex guards the override, so a test setting it never races a reader. The package share folder
 * is derived from that path.
 */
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

std::filesystem::path PackagedShareFolder() {
  const std::filesystem::path program_folder = LauncherProgramPath().parent_path();
  // A program outside a "bin" folder counts as unpackaged. For example "/usr/bin/x" yields
  // "/usr/share/quorvel-launcher", but only when that folder's ui/index.html exists.
  if (program_folder.filename() != "bin") return {};
  const std::filesystem::path share = program_folder.parent_path() / "share" / "quorvel-launcher";
  std::error_code ec;
  return std::filesystem::is_regular_file(share / "ui" / "index.html", ec) ? share : std::filesystem::path{};
}

void SetLauncherProgramPathForTest(const std::filesystem::path& program) {
  std::lock_guard guard(g_lock);
  g_override = program;
}
