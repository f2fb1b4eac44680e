#pragma once
#include <filesystem>
#include <string>
#include <string_view>

#include "app/config.h"

// The values of the state message that come from files and settings rather than from flags.

// "v1.2.3" of a Windows program's version block; empty when unreadable or major 0.
[[nodiscard]] std::string ProgramVersionText(const std::filesystem::path& program);

// HermesProxy's version: the configured program first, then HermesProxy.exe in the client
// folder; empty when neither gives one.
[[nodiscard]] std::string HermesVersionText(const LauncherConfig& config);

// The "## Version:" line of an addon's .toc text, with "v" put in front when missing.
[[nodiscard]] std::string TocVersion(std::string_view toc_bytes);
// The installed QUORVEL addon's version; empty without a client folder or .toc.
[[nodiscard]] std::string AddonVersionText(const LauncherConfig& config);

// The file name of the program a Play would start.
[[nodiscard]] std::string LaunchExeName(const LauncherConfig& config);

// "v1.14.2" or "v1.12.1" by client type; empty for none.
[[nodiscard]] std::string ClientVersionText(int client_type);
