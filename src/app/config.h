#pragma once
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

struct RecentInstall {
  std::string Path;
  std::string Title;
  int Type = 0;
  std::int64_t CacheAck = 0;
};

// The launcher's settings record (section "Launcher" and "RecentPaths" of launcher.ini).
struct LauncherConfig {
  std::string InstallPath;
  std::string ClientPath;
  std::string HermesExePath;
  std::string ArctiumExePath;
  std::string WowTweakedExePath;
  std::string CustomLaunchExe;
  int ClientType = 0;
  int RealmIndex = 0;
  bool ShowRecordingNotifications = true;
  bool Use41ydNameplates = true;
  std::string GameLocale;
  int HermesServerSpellDelay = -1;
  int HermesClientSpellDelay = -1;
  int HermesSpellQueueWindow = 300;
  // Command that starts Windows programs (split as a shell would, never run by one); empty means
  // the endpoints' Runner.
  std::string Runner;
  // Download speed limit in KB/s (1024 bytes); 0 = none. Stored empty when there is none.
  int DownloadSpeedLimitKB = 0;
  std::vector<RecentInstall> Recent;
};

inline constexpr std::size_t kMaxRecentInstalls = 6;

// The one process-wide record lives behind one lock: the main thread and the install workers
// both change it. Read with ConfigSnapshot; change through the guard, which holds the lock for
// its lifetime (the lock is recursive, so SaveConfig may run while a guard is held).
class ConfigGuard {
 public:
  ConfigGuard();
  LauncherConfig* operator->() { return config_; }
  LauncherConfig& operator*() { return *config_; }

 private:
  std::unique_lock<std::recursive_mutex> lock_;
  LauncherConfig* config_;
};

[[nodiscard]] inline ConfigGuard LockConfig() { return ConfigGuard(); }
[[nodiscard]] LauncherConfig ConfigSnapshot();

[[nodiscard]] std::filesystem::path ConfigPath();         // data folder + "launcher.ini"
[[nodiscard]] std::filesystem::path InstallMarkerPath();  // ClientPath + ".launcher_installed"

void LoadConfig();
void SaveConfig();
// Adds or re-types an entry for `path`; true when the list changed (callers then SaveConfig).
bool AddRecentInstall(const std::string& path);
// Removes every entry with that path; true when any was removed. Paths are compared as the file
// system does: byte for byte, so "Games" and "games" are two installations.
bool RemoveRecentInstall(const std::string& path);
// The stored path of the recent entry the page means by `shown`: the entry with exactly that path,
// else the one that shows as `shown` once bytes that are no UTF-8 became U+FFFD (the only form
// the page can hold, with one U+FFFD per ill-formed part or per byte). Empty when there is none,
// or when two entries would show alike.
[[nodiscard]] std::string FindRecentPath(const std::string& shown);
void StampLastCheckTime();
void ResetLastCheckTime();

// Marker files in the data folder that carry one-shot requests across a restart.
inline constexpr const char* kUiResetMarker = "ui_reset_pending";
inline constexpr const char* kAddonResetMarker = "addon_reset_pending";
inline constexpr const char* kHermesResetMarker = "hermes_reset_pending";
inline constexpr const char* kFfmpegResetMarker = "ffmpeg_reset_pending";
bool CreateMarker(const char* name);
[[nodiscard]] bool MarkerExists(const char* name);
bool DeleteMarker(const char* name);

// Tests start from a fresh record.
void ResetConfigForTest();
