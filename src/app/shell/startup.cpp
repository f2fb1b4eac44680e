#include "app/shell/startup.h"
#include "base/path_checks.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "app/app_state.h"
#include "app/config.h"
#include "app/endpoints.h"
#include "app/hooks.h"
#include "app/messages.h"
#include "app/shell/window_proc.h"
#include "app/ui_failure_box.h"
#include "app/version.h"
#include "base/log.h"
#include "game/file_search.h"
#include "platform/paths.h"
#include "platform/shell_open.h"
#include "platform/single_instance.h"

namespace fs = std::filesystem;

namespace {

// The user timestamp a desktop hands a launched program, so the running window may take focus.
std::uint32_t StartupTimestamp() {
  const char* id = std::getenv("DESKTOP_STARTUP_ID");
  if (!id) return 0;
  const std::string_view s(id);
  const std::size_t at = s.rfind("_TIME");
  return at == std::string_view::npos ? 0 : static_cast<std::uint32_t>(std::strtoul(id + at + 5, nullptr, 10));
}

void LogExeCheckFailed(bool was_installed, bool has_partial, const char* action) {
  LogLine("Startup exe check FAILED (wasInstalled=%d, hasPartialDownload=%d) \xE2\x80\x94 %s", was_installed ? 1 : 0,
          has_partial ? 1 : 0, action);
}

}  // namespace

void StartupExecutableCheck() {
  LauncherConfig c = ConfigSnapshot();
  if (c.ClientPath.empty()) return;
  const fs::path classic = fs::path(c.ClientPath) / "_classic_era_";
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
  if (!was_installed && !c.InstallPath.empty() && (PathExists(part) || PathExists(zip))) {
    platform::MessageBoxSpec box;
    box.caption = "Interrupted Download";
    box.text =
        "A previous WoW client download was interrupted.\r\n\r\nResume where it stopped, or restart from the "
        "beginning?";
    box.buttons = platform::Buttons::YesNoCancel;
    box.icon = platform::Icon::Question;
    box.owned = false;
    if (platform::Current().Dialogs().ShowMessageBox(box) == platform::IdYes) {
      LogExeCheckFailed(false, true, "resuming download");
      return;
    }
    std::error_code ec;
    fs::remove(part, ec);
    fs::remove(zip, ec);
    LogExeCheckFailed(false, false, "clearing all paths");
  } else {
    LogExeCheckFailed(was_installed, false, "clearing all paths");
  }

  {
    ConfigGuard cfg;
    cfg->InstallPath.clear();
    cfg->ClientPath.clear();
    cfg->HermesExePath.clear();
    cfg->ArctiumExePath.clear();
    cfg->WowTweakedExePath.clear();
    cfg->ClientType = 0;
  }
  SaveConfig();
  if (was_installed) {
    platform::MessageBoxSpec box;
    box.caption = "Installation Not Found";
    box.text =
        "The previously configured WoW installation could not be found.\r\nPlease select your installation folder "
        "again.";
    box.icon = platform::Icon::Warning;
    box.owned = false;
    platform::Current().Dialogs().ShowMessageBox(box);
  }
}

void RecoverProgramPaths() {
  ConfigGuard cfg;
  if (cfg->ClientPath.empty()) return;
  const fs::path root = cfg->ClientPath;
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
  const fs::path hit = FindFileBelow(root, "Wow_tweaked.exe", 3);
  if (!hit.empty()) {
    cfg->WowTweakedExePath = hit.string();
    LogLine("Recovered wowTweakedExePath via scan: '%s'", cfg->WowTweakedExePath.c_str());
  } else {
    LogLine("Could not recover wowTweakedExePath");
  }
}

void EndLauncherProcess(int exit_code) {
  std::fflush(nullptr);
  std::_Exit(exit_code);
}

int RunLauncher(const std::string& command_line,
                const std::function<std::unique_ptr<platform::Backend>()>& make_backend) {
  // 1. Switches are found anywhere in the command line, as substrings.
  AppState& state = State();
  state.TestMode = command_line.find("--test") != std::string::npos;
  state.DevMode = command_line.find("--dev") != std::string::npos;
  const bool relaunch = command_line.find("--relaunch") != std::string::npos;

  // 3. One instance per user: a second start asks the first to come forward and leaves.
  const fs::path data = platform::DataFolder();
  // Only a lock another instance holds means "already running"; a lock file that cannot be used
  // at all is reported once the log exists, and this start goes on unprotected.
  auto [instance, busy, lock_problem] =
      platform::SingleInstance::Acquire(kMutexName, data, std::chrono::milliseconds(relaunch ? 10000 : 0));
  if (busy) {
    platform::SingleInstance::AskToComeForward(kMutexName, data, StartupTimestamp());
    return 0;
  }

  // 2, 5, 6. The desktop: display, DPI, icons.
  std::unique_ptr<platform::Backend> backend = make_backend();
  if (!backend) {
    const char* display = std::getenv("DISPLAY");
    std::fprintf(stderr,
                 "QUORVEL Launcher: cannot open a display (DISPLAY=%s). Start the launcher from a desktop session.\n",
                 display && *display ? display : "not set");
    return 1;
  }
  platform::InstallBackend(std::move(backend));
  platform::Backend& desk = platform::Current();

  // 7-11. Data folder and log.
  std::error_code ec;
  fs::create_directories(data, ec);
  // Settings, tokens and the log are the player's alone.
  fs::permissions(data, fs::perms::owner_all, fs::perm_options::replace, ec);
  const bool first_run = !fs::exists(ConfigPath(), ec);
  StartLog(data / "launcher.log");
  LogLine("=== Launcher started (version %s)%s%s ===", kLauncherVersion, state.TestMode ? " [--test]" : "",
          state.DevMode ? " [--dev]" : "");
  if (state.TestMode) platform::OpenInShell((data / "launcher.log").string());
  if (!instance) {
    // Also on stderr: when the data folder itself is the trouble, the log cannot hold this line.
    std::fprintf(stderr, "QUORVEL Launcher: single-instance lock unusable (%s); continuing without it\n",
                 lock_problem.c_str());
    LogLine("Single-instance lock unusable (%s); continuing without single-instance protection", lock_problem.c_str());
  }

  // 12-16. Settings and the installation's programs.
  LoadConfig();
  Hooks().RecorderLoadAtStartup(first_run);
  Hooks().EnsureDesktopShortcut(true);
  StartupExecutableCheck();
  RecoverProgramPaths();

  // 17-18. The web runtime and the page's files.
  if (!Hooks().WebRuntimePresent()) {
    Hooks().BootstrapWebRuntime();
    return 1;
  }
  if (!Hooks().CheckAndBootstrapUiFiles()) {
    desk.Dialogs().ShowMessageBox(UiFilesFailureBox());
    return 1;
  }

  // 19-21. The main window; its WM_CREATE starts the web view and the start-up check thread.
  desk.Loop().SetWindowProc(MainWindowProc);
  if (!desk.Window().Create(kWindowTitle, 875, 585)) return 1;
  state.Dpi = desk.Window().Dpi();
  desk.Loop().Send(platform::MakeMessage(WM_CREATE));

  // 22. The recorder attaches to the window (hotkeys, indicator).
  Hooks().RecorderAttachToWindow();

  // 24-25. Show and run; a second start now reaches us through the instance socket.
  desk.Window().Show();
  if (instance) {
    instance->Listen([](std::uint32_t timestamp) {
      platform::Current().Loop().Post(platform::MakeMessage(WM_APP_BRING_TO_FRONT, timestamp));
    });
  }
  const int exit_code = desk.Loop().Run();
  instance.reset();
  return exit_code;
}
