#pragma once
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// The page's runtime on Linux is WebKitGTK, reached through the web view module. Without it the
// launcher explains which package to install on this distribution and, where it knows the
// package manager and pkexec exists, offers to run it.

// True when the web view module loads.
[[nodiscard]] bool WebRuntimePresent();

struct RuntimeAdvice {
  std::string distribution;          // "Debian/Ubuntu", ...; empty when not recognised
  std::string package;               // the WebKitGTK 4.1 package there
  std::vector<std::string> command;  // the package manager's install command, run as root
};
// The advice for the system described by an os-release text (ID and ID_LIKE).
[[nodiscard]] RuntimeAdvice AdviceFor(std::string_view os_release);

// Main thread, before any other window: explains, may install, and returns; start-up then ends
// with exit code 1.
void BootstrapWebRuntime(const std::filesystem::path& os_release = "/etc/os-release");
