#pragma once
#include <filesystem>

// The launcher program file the updaters replace and look around (the running program unless a
// test names a stand-in, so a test never renames its own binary).
[[nodiscard]] std::filesystem::path LauncherProgramPath();
void SetLauncherProgramPathForTest(const std::filesystem::path& program);
