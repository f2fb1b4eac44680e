#pragma once
#include <filesystem>
#include <string>

// HermesProxy in the client folder: its installed version and the updater that replaces it with
// the newest release from the update servers.

// A native (Linux) proxy carries no Windows version block, so the updater writes the release's
// version into this file beside it when it installs one.
inline constexpr const char* kHermesStampFile = "HermesProxy.version";
inline constexpr const char* kHermesNativeName = "HermesProxy";
inline constexpr const char* kHermesWindowsName = "HermesProxy.exe";

// "v<major>.<minor>.<patch>" of one proxy program: the version block of a Windows program, the
// stamp beside a native one. Empty when the file is missing, unreadable or its major number is 0.
[[nodiscard]] std::string ProxyProgramVersion(const std::filesystem::path& program);

// The installed proxy's version: HermesExePath, else the client folder's native proxy, else its
// HermesProxy.exe. Empty when none gives one.
[[nodiscard]] std::string HermesLocalVersion();

// Compares with the newest release and installs it when it is newer, the local version is
// unknown, or a reset asked for it. Background thread; outcomes go to the status line and the log.
void RunHermesUpdateCheck();
