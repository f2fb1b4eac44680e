/*
 * Start-up checks on the configured game installation. StartupExecutableCheck looks for the client
 * program that ClientType selects. If it is missing, the check either keeps an interrupted
 * download for resuming, or clears every stored path and the type and saves the config.
 * RecoverProgramPaths then searches the client folder for companion programs whose stored paths no
 * longer exist, and changes the config without saving it.
 */
#include "game/startup_checks.h"

#include <filesystem>

#include "app/config.h"
#include "app/message_box.h"
#include "base/log.h"
#include "base/path_checks.h"
#include "game/file_search.h"
#include "platform/platform.h"

namespace fs = std::filesystem;

namespace {

// Shared log line for each failed check; the flags print as 0 or 1, and `action` says what happens
// next.
void LogExeCheckFailed(bool was_installed, bool has_partial, const char* action) {
  LogLine("Startup exe check FAILED (wasInstalled=%d, hasPartialDownload=%d) \xE2\x80\x94 %s", was_installed ? 1 : 0,
          has_partial ? 1 : 0, action);
}

}  // namespace

void StartupExecutableCheck() {
  LauncherConfig c = ConfigSnapshot();
  if (c.ClientPath.empty()) return;
  const fs::path classic = fs::path(c.ClientPath) / "_classic_era_";
  // ClientType 2 checks WowTweakedExePath, or Wow_tweaked.exe under _classic_era_ when that path
  // is unset; any other type checks WowClassic.exe there, e.g. ClientPath "/g" gives
  // "/g/_classic_era_/WowClassic.exe".
  const fs::path exe = c.ClientType == 2
                           ? (c.WowTweakedExePath.empty() ? classic / "Wow_tweaked.exe" : fs::path(c.WowTweakedExePath))
                           : classic / "WowClassic.exe";
  LogLine("Startup exe check: '%s'", exe.c_str());
  if (PathExists(exe)) {
    LogLine("Startup exe check OK");
    return;
  }

  const bool was_installed = PathExists(InstallMarkerPath());
  const fs::path part = fs::path(c.InstallPath) / "wowclient_dl.zip.part";
  const fs::path zip = fs::path(c.InstallPath) / "wowclient_dl.zip";
  // The question is asked only when no install marker exists, InstallPath is set and a partial or
  // finished archive remains; a missing program in a finished installation goes straight to
  // clearing.
  if (!was_installed && !c.InstallPath.empty() && (PathExists(part) || PathExists(zip))) {
    const int answer = ShowBoxWithoutOwner("Interrupted Download",
                                           "A previous WoW client download was interrupted.\r\n\r\nResume where it "
                                           "stopped, or restart from the beginning?",
                                           platform::Buttons::YesNoCancel, platform::Icon::Question);
    // Unanswered (the launcher closed under the question) keeps the download for the next start's question.
    if (answer == platform::IdYes || answer == platform::IdNone) {
      LogExeCheckFailed(false, true, answer == platform::IdYes ? "resuming download" : "not answered, kept for later");
      return;
    }
    // No or Cancel deletes both archives; the error_code overload keeps a missing file from
    // throwing.
    std::error_code ec;
    fs::remove(part, ec);
    fs::remove(zip, ec);
    LogExeCheckFailed(false, false, "clearing all paths");
  } else {
    LogExeCheckFailed(was_installed, false, "clearing all paths");
  }

  {
    ConfigGuard cfg;
    // Clearing ClientPath makes the next start return at once at the empty-path test.
    cfg->InstallPath.clear();
    cfg->ClientPath.clear();
    cfg->HermesExePath.clear();
    cfg->ArctiumExePath.clear();
    cfg->WowTweakedExePath.clear();
    cfg->ClientType = 0;
  }
  SaveConfig();
  // Only a finished installation gets this warning; an abandoned download is forgotten silently.
  if (was_installed) {
    (void)ShowBoxWithoutOwner("Installation Not Found",
                              "The previously configured WoW installation could not be found.\r\nPlease select your "
                              "installation folder again.",
                              platform::Buttons::Ok, platform::Icon::Warning);
  }
}

void RecoverProgramPaths() {
  ConfigGuard cfg;
  if (cfg->ClientPath.empty()) return;
  const fs::path root = cfg->ClientPath;
  // A field that is set and exists is left alone; when nothing is found nearby, the stale value
  // stays.
  const auto recover = [&root](std::string& field, const char* file, const char* name) {
    if (!field.empty() && PathExists(field)) return;
    const fs::path hit = FindFileNear(root, file);
    if (!hit.empty()) {
      field = hit.string();
      LogLine("Recovered %s: '%s'", name, field.c_str());
    } else {
      LogLine("Could not recover %s", name);
    }
  };
  if (cfg->ClientType != 2) {
    recover(cfg->HermesExePath, "HermesProxy.exe", "hermesExePath");
    recover(cfg->ArctiumExePath, "Arctium WoW Launcher.exe", "arctiumExePath");
    return;
  }
  if (!cfg->WowTweakedExePath.empty() && PathExists(cfg->WowTweakedExePath)) return;
  const fs::path fallback = root / "_classic_era_" / "Wow_tweaked.exe";
  if (PathExists(fallback)) {
    cfg->WowTweakedExePath = fallback.string();
    LogLine("Recovered wowTweakedExePath from default: '%s'", cfg->WowTweakedExePath.c_str());
    return;
  }
  // Tried only after the default location fails, searching at most 3 levels below the client
  // folder.
  const fs::path hit = FindFileBelow(root, "Wow_tweaked.exe", 3);
  if (!hit.empty()) {
    cfg->WowTweakedExePath = hit.string();
    LogLine("Recovered wowTweakedExePath via scan: '%s'", cfg->WowTweakedExePath.c_str());
  } else {
    LogLine("Could not recover wowTweakedExePath");
  }
}

void CheckClientProgramsAtStartup() {
  // Order matters: if this clears ClientPath, recovery returns immediately.
  StartupExecutableCheck();
  RecoverProgramPaths();
}
