#pragma once
#include <filesystem>

// The launcher program file the updaters replace and look around (the running program unless a
// test names a stand-in, so a test never renames its own binary).
[[nodiscard]] std::filesystem::path LauncherProgramPath();
void SetLauncherProgramPathForTest(const std::filesystem::path& program);

// The shared-data folder of a distribution package ("<prefix>/share/quorvel-launcher" beside
// "<prefix>/bin"), or empty when the program was not installed by one. A packaged program is
// updated by the package manager; its page files are seeded from here.
[[nodiscard]] std::filesystem::path PackagedShareFolder();
