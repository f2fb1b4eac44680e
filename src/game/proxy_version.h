#pragma once
#include <filesystem>
#include <string>

#include "app/config.h"

// HermesProxy's installed version. A Windows build carries a version block; a native (Linux)
// build carries none, so the updater writes the release's version into a stamp file beside it
// when it installs one.

inline constexpr const char* kHermesStampFile = "HermesProxy.version";
inline constexpr const char* kHermesNativeName = "HermesProxy";
inline constexpr const char* kHermesWindowsName = "HermesProxy.exe";

// "v<major>.<minor>.<patch>" of one proxy program: the version block of a Windows program, the
// stamp beside a native one. Empty when the file is missing, unreadable or its major number is 0.
[[nodiscard]] std::string ProxyProgramVersion(const std::filesystem::path& program);

// The installed proxy's version: HermesExePath, else the client folder's native proxy, else its
// HermesProxy.exe. Empty when none gives one.
[[nodiscard]] std::string HermesLocalVersion(const LauncherConfig& config);
// The same for the current settings.
[[nodiscard]] std::string HermesLocalVersion();

// True when the file starts like a Windows program ("MZ").
[[nodiscard]] bool StartsLikePe(const std::filesystem::path& file);
