/*
 * Keeps one process-wide LauncherConfig behind a recursive mutex and moves it to and from
 * launcher.ini in the data folder through IniFile. Readers take copies with ConfigSnapshot, and
 * writers hold a ConfigGuard. LoadConfig resets the record and reads every key. It then derives
 * missing paths and the client type, may import spell delays from HermesProxy.config, and rebuilds
 * the recent list. It saves only when it imported something. The recent list is capped at
 * kMaxRecentInstalls. Marker files are separate empty files whose presence alone carries meaning.
 */
#include "app/config.h"

#include <algorithm>
#include <ctime>
#include <fstream>
#include <sstream>

#include "app/app_state.h"
#include "app/hermes_config.h"
#include "app/ini_file.h"
#include "base/log.h"
#include "base/text.h"
#include "app/version.h"
#include "platform/paths.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kLauncher = "Launcher";
constexpr const char* kRecentPaths = "RecentPaths";
// Buffer sizes count UTF-16 units including a terminator, since GetString keeps buffer-1 units. A
// path therefore keeps at most 259 units.
constexpr std::size_t kPathBuffer = 260;

// The lock is recursive because LoadConfig calls AddRecentInstall and SaveConfig while holding it,
// and because a held ConfigGuard may call SaveConfig.
std::recursive_mutex& Lock() {
  static std::recursive_mutex lock;
  return lock;
}

LauncherConfig& Config() {
  static LauncherConfig config;
  return config;
}

// A missing key parses the fallback text instead.
int ReadDecimal(const IniFile& ini, const char* key, const char* fallback, std::size_t buffer) {
  return ParseDecimalInt(ini.GetString(kLauncher, key, fallback, buffer));
}

// A missing key reads as on, because "1" parses to 1. Only a stored 0 turns the setting off.
bool ReadBool(const IniFile& ini, const char* key) { return ReadDecimal(ini, key, "1", 8) != 0; }

// -1 means "never set", so ImportSpellDelays can tell it apart from a stored 0. A missing or empty
// value gives -1.
int ReadSpellDelay(const IniFile& ini, const char* key) {
  const std::string v = ini.GetString(kLauncher, key, "", 16);
  return v.empty() ? -1 : ParseDecimalInt(v);
}

// Fills missing spell delays from HermesProxy's own settings the first time the launcher sees them.
bool ImportSpellDelays(LauncherConfig& c) {
  if (c.ClientType != 1 || c.HermesExePath.empty()) return false;
  // Returns false when both delays are already known. While either is still -1, the file is read
  // again on every load.
  if (c.HermesServerSpellDelay != -1 && c.HermesClientSpellDelay != -1) return false;
  const fs::path folder = fs::path(c.HermesExePath).parent_path();
  if (folder.empty()) return false;
  std::ifstream in(folder / "HermesProxy.config", std::ios::binary);
  // A missing or unreadable HermesProxy.config imports nothing and causes no save.
  if (!in) return false;
  std::ostringstream text;
  text << in.rdbuf();
  if (c.HermesServerSpellDelay == -1)
    c.HermesServerSpellDelay = ReadHermesConfigInt(text.str(), "ServerSpellDelay", -1);
  if (c.HermesClientSpellDelay == -1)
    c.HermesClientSpellDelay = ReadHermesConfigInt(text.str(), "ClientSpellDelay", -1);
  // Returns true whenever the file was read, even if neither key was found, so LoadConfig then
  // saves.
  return true;
}

void WriteLastCheckTime(std::int64_t value) {
  // UpdateIni loads the current file, so every other key survives this one-key write.
  UpdateIni(ConfigPath(), [value](IniFile& ini) { ini.Set(kLauncher, "LastCheckTime", std::to_string(value)); });
}

}  // namespace

// The lock is taken in the initializer, before the pointer is handed out, and is held until the
// guard is destroyed.
ConfigGuard::ConfigGuard() : lock_(Lock()), config_(&Config()) {}

// The copy is made under the lock, so the caller gets a consistent record without holding the
// lock.
LauncherConfig ConfigSnapshot() {
  std::lock_guard guard(Lock());
  return Config();
}

fs::path ConfigPath() { return platform::DataFolder() / "launcher.ini"; }

fs::path InstallMarkerPath() {
  std::lock_guard guard(Lock());
  return fs::path(Config().ClientPath) / ".launcher_installed";
}

void LoadConfig() {
  std::lock_guard guard(Lock());
  const IniFile ini = IniFile::Load(ConfigPath());
  LauncherConfig& c = Config();
  // The reset means a key missing from the file takes the struct default, not the value from an
  // earlier load.
  c = LauncherConfig{};
  c.InstallPath = ini.GetString(kLauncher, "InstallPath", "", kPathBuffer);
  c.ClientPath = ini.GetString(kLauncher, "ClientPath", "", kPathBuffer);
  c.HermesExePath = ini.GetString(kLauncher, "HermesExePath", "", kPathBuffer);
  c.ArctiumExePath = ini.GetString(kLauncher, "ArticulumExePath", "", kPathBuffer);
  c.WowTweakedExePath = ini.GetString(kLauncher, "WowTweakedExePath", "", kPathBuffer);
  c.CustomLaunchExe = ini.GetString(kLauncher, "CustomLaunchExe", "", kPathBuffer);

  const int type = ReadDecimal(ini, "ClientType", "0", 8);
  // Any stored value other than 1 or 2 becomes 0.
  c.ClientType = (type == 1 || type == 2) ? type : 0;

  // A file with only InstallPath "/g" gets ClientPath "/g/client". A file with only ClientPath
  // copies it into InstallPath.
  if (c.ClientPath.empty() && !c.InstallPath.empty()) c.ClientPath = (fs::path(c.InstallPath) / "client").string();
  if (c.InstallPath.empty() && !c.ClientPath.empty()) c.InstallPath = c.ClientPath;
  // A known HermesProxy path with no client type implies Classic Era.
  if (c.ClientType == 0 && !c.HermesExePath.empty()) c.ClientType = 1;

  // The unsigned cast turns a negative value into a huge one, so "-1" fails the range check and
  // becomes 0.
  const auto realm = static_cast<unsigned>(ReadDecimal(ini, "RealmIndex", "0", 8));
  const bool dev = State().DevMode || std::string_view(kLauncherVersion).find("-dev") != std::string_view::npos;
  // Realm 2 survives only in dev mode or a "-dev" build. For example, a stored 2 in a release
  // build becomes 0.
  c.RealmIndex = realm > 2 || (realm == 2 && !dev) ? 0 : static_cast<int>(realm);

  c.ShowRecordingNotifications = ReadBool(ini, "ShowRecordingNotifications");
  c.Use41ydNameplates = ReadBool(ini, "Use41ydNameplates");
  c.GameLocale = ini.GetString(kLauncher, "GameLocale", "", 16);
  c.HermesServerSpellDelay = ReadSpellDelay(ini, "HermesServerSpellDelay");
  c.HermesClientSpellDelay = ReadSpellDelay(ini, "HermesClientSpellDelay");
  c.HermesSpellQueueWindow = ParseDecimalInt(ini.GetString(kLauncher, "HermesSpellQueueWindow", "300", 16));
  // A negative window falls back to 300.
  if (c.HermesSpellQueueWindow < 0) c.HermesSpellQueueWindow = 300;
  c.Runner = ini.GetString(kLauncher, "Runner", "", 1024);
  // A negative limit clamps to 0, meaning no limit.
  c.DownloadSpeedLimitKB = std::max(0, ParseDecimalInt(ini.GetString(kLauncher, "DownloadSpeedLimit", "", 16)));

  // The import's save waits until the recent list is in memory.
  const bool imported = ImportSpellDelays(c);

  c.Recent.clear();
  // Slots 0 through 5 are read. Empty slots are skipped, so gaps close up and the next save
  // renumbers entries from 0.
  for (int i = 0; i < static_cast<int>(kMaxRecentInstalls); ++i) {
    RecentInstall r;
    r.Path = ini.GetString(kRecentPaths, "Path" + std::to_string(i), "", kPathBuffer);
    if (r.Path.empty()) continue;
    r.Title = ini.GetString(kRecentPaths, "Title" + std::to_string(i), "", kPathBuffer);
    r.Type = ini.GetInt(kRecentPaths, "Type" + std::to_string(i), 0);
    r.CacheAck = ParseDecimal(ini.GetString(kRecentPaths, "CacheAck" + std::to_string(i), "0", 32));
    c.Recent.push_back(std::move(r));
  }
  // The current installation may be added or re-typed here, possibly evicting the oldest entry.
  // That change reaches the file only with a save.
  if (!c.InstallPath.empty()) AddRecentInstall(c.InstallPath);
  // Saved only now that the recent list is in memory: saving rewrites "RecentPaths" whole, so an
  // earlier save would drop the player's recent installations from the file.
  if (imported) SaveConfig();

  LogLine(
      "Config loaded: installPath='%s' clientPath='%s' clientType=%d hermesExePath='%s' arctiumExePath='%s' "
      "wowTweakedExePath='%s' realmIndex=%d",
      c.InstallPath.c_str(), c.ClientPath.c_str(), c.ClientType, c.HermesExePath.c_str(), c.ArctiumExePath.c_str(),
      c.WowTweakedExePath.c_str(), c.RealmIndex);
}

// Writes every field, changed or not. Keys this function does not name stay as they were, because
// UpdateIni starts from the file's current text.
void SaveConfig() {
  std::lock_guard guard(Lock());
  const LauncherConfig& c = Config();
  // One atomic rewrite instead of one write per key; a failed write keeps the old file whole.
  UpdateIni(ConfigPath(), [&c](IniFile& ini) {
    ini.Set(kLauncher, "InstallPath", c.InstallPath);
    ini.Set(kLauncher, "ClientPath", c.ClientPath);
    ini.Set(kLauncher, "HermesExePath", c.HermesExePath);
    ini.Set(kLauncher, "ArticulumExePath", c.ArctiumExePath);
    ini.Set(kLauncher, "ClientType", std::to_string(c.ClientType));
    ini.Set(kLauncher, "WowTweakedExePath", c.WowTweakedExePath);
    ini.Set(kLauncher, "RealmIndex", std::to_string(c.RealmIndex));
    ini.Set(kLauncher, "ShowRecordingNotifications", c.ShowRecordingNotifications ? "1" : "0");
    ini.Set(kLauncher, "Use41ydNameplates", c.Use41ydNameplates ? "1" : "0");
    ini.Set(kLauncher, "GameLocale", c.GameLocale);
    ini.Set(kLauncher, "HermesServerSpellDelay", std::to_string(c.HermesServerSpellDelay));
    ini.Set(kLauncher, "HermesClientSpellDelay", std::to_string(c.HermesClientSpellDelay));
    ini.Set(kLauncher, "HermesSpellQueueWindow", std::to_string(c.HermesSpellQueueWindow));
    ini.Set(kLauncher, "CustomLaunchExe", c.CustomLaunchExe);
    ini.Set(kLauncher, "Runner", c.Runner);
    ini.Set(kLauncher, "DownloadSpeedLimit", c.DownloadSpeedLimitKB > 0 ? std::to_string(c.DownloadSpeedLimitKB) : "");
    // The whole section is dropped and rewritten from index 0, so removed or shifted entries leave
    // no stale keys behind.
    ini.DeleteSection(kRecentPaths);
    for (std::size_t i = 0; i < c.Recent.size(); ++i) {
      const RecentInstall& r = c.Recent[i];
      const std::string n = std::to_string(i);
      ini.Set(kRecentPaths, "Path" + n, r.Path);
      ini.Set(kRecentPaths, "Title" + n, r.Title);
      ini.Set(kRecentPaths, "Type" + n, std::to_string(r.Type));
      ini.Set(kRecentPaths, "CacheAck" + n, std::to_string(r.CacheAck));
    }
  });
}

// For a known path, only Type is updated to the current ClientType, and the result is false if it
// already matched. A new path is appended with an empty title and CacheAck 0. A seventh entry then
// pushes out the front entry, which is the oldest.
bool AddRecentInstall(const std::string& path) {
  if (path.empty()) return false;
  std::lock_guard guard(Lock());
  LauncherConfig& c = Config();
  for (RecentInstall& r : c.Recent) {
    if (r.Path == path) {
      if (r.Type == c.ClientType) return false;
      r.Type = c.ClientType;
      return true;
    }
  }
  c.Recent.push_back({path, "", c.ClientType, 0});
  if (c.Recent.size() > kMaxRecentInstalls) c.Recent.erase(c.Recent.begin());
  return true;
}

bool RemoveRecentInstall(const std::string& path) {
  std::lock_guard guard(Lock());
  // std::erase_if returns the number of entries removed.
  return std::erase_if(Config().Recent, [&](const RecentInstall& r) { return r.Path == path; }) > 0;
}

std::string FindRecentPath(const std::string& shown) {
  std::lock_guard guard(Lock());
  std::string found;
  int alike = 0;
  for (const RecentInstall& r : Config().Recent) {
    // An exact match returns at once, even after lossy matches were found.
    if (r.Path == shown) return r.Path;
    // An entry matching both lossy forms counts once. Two paths that differ only in ill-formed
    // bytes show alike, so alike reaches 2 and the result is empty.
    if (ReplaceMalformedUtf8(r.Path) == shown || ReplaceEachMalformedByte(r.Path) == shown) {
      found = r.Path;
      ++alike;
    }
  }
  return alike == 1 ? found : std::string();
}

// Stores std::time's current value as a 64-bit number.
void StampLastCheckTime() { WriteLastCheckTime(static_cast<std::int64_t>(std::time(nullptr))); }

void ResetLastCheckTime() { WriteLastCheckTime(0); }

bool CreateMarker(const char* name) {
  // Opening for output creates the file, or empties an existing one. The result is true when the
  // open succeeded.
  std::ofstream out(platform::DataFolder() / name, std::ios::binary);
  return static_cast<bool>(out);
}

bool MarkerExists(const char* name) {
  std::error_code ec;
  // With the error_code overload, a failed check reads as absent instead of throwing.
  return fs::exists(platform::DataFolder() / name, ec);
}

bool DeleteMarker(const char* name) {
  std::error_code ec;
  // False when there was no file to remove or the removal failed.
  return fs::remove(platform::DataFolder() / name, ec);
}

void ResetConfigForTest() {
  std::lock_guard guard(Lock());
  // Only the in-memory record is reset; launcher.ini is not touched.
  Config() = LauncherConfig{};
}
