#include "app/shell/startup.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "app/app_state.h"
#include "app/config.h"
#include "app/endpoints.h"
#include "app/messages.h"
#include "app/ports.h"
#include "app/shell/window_proc.h"
#include "app/ui_failure_box.h"
#include "app/version.h"
#include "base/log.h"
#include "base/startup_clock.h"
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

}  // namespace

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
  LogStartupStage("display open");

  // 7-11. Data folder and log.
  std::error_code ec;
  fs::create_directories(data, ec);
  // Settings, tokens and the log are the player's alone.
  fs::permissions(data, fs::perms::owner_all, fs::perm_options::replace, ec);
  const bool first_run = !fs::exists(ConfigPath(), ec);
  StartLog(data / "launcher.log");
  LogLine("=== Launcher started (version %s)%s%s ===", kLauncherVersion, state.TestMode ? " [--test]" : "",
          state.DevMode ? " [--dev]" : "");
  LogStartupStage("log open");
  if (state.TestMode) platform::OpenInShell((data / "launcher.log").string());
  if (!instance) {
    // Also on stderr: when the data folder itself is the trouble, the log cannot hold this line.
    std::fprintf(stderr, "QUORVEL Launcher: single-instance lock unusable (%s); continuing without it\n",
                 lock_problem.c_str());
    LogLine("Single-instance lock unusable (%s); continuing without single-instance protection", lock_problem.c_str());
  }

  // 12-16. Settings and the installation's programs.
  LoadConfig();
  ports::Recorder().LoadAtStartup(first_run);
  ports::Update().EnsureDesktopShortcut(true);
  ports::Install().CheckClientProgramsAtStartup();
  LogStartupStage("settings loaded");

  // 18. The page's files (normally a look at the folder; a first start without them downloads).
  if (!ports::Update().CheckAndBootstrapUiFiles()) {
    desk.Dialogs().ShowMessageBox(UiFilesFailureBox());
    return 1;
  }
  LogStartupStage("page files checked");

  // 19-21, 24. The main window, on screen at once with the page's background colour: the web
  // runtime may still be loading, and the page's process takes longer still.
  desk.Loop().SetWindowProc(MainWindowProc);
  if (!desk.Window().Create(kWindowTitle, 875, 585)) return 1;
  state.Dpi = desk.Window().Dpi();
  desk.Window().Show();
  LogStartupStage("window shown");
  // 25. From now on a second start reaches this window through the instance socket (its request
  // waits in the queue until the loop runs).
  if (instance) {
    instance->Listen([](std::uint32_t timestamp) {
      platform::Current().Loop().Post(platform::MakeMessage(WM_APP_BRING_TO_FRONT, timestamp));
    });
  }

  // 17. The web runtime: loading WebKit is the longest step before the web view, so the window does
  // not wait for it. Without it the window goes before the runtime's own windows explain what to
  // install.
  if (!ports::Update().WebRuntimePresent()) {
    desk.Window().Destroy();
    ports::Update().BootstrapWebRuntime();
    return 1;
  }
  LogStartupStage("web runtime loaded");

  // WM_CREATE starts the web view and the start-up check thread.
  desk.Loop().Send(platform::MakeMessage(WM_CREATE));
  LogStartupStage("web view created");

  // 22. The recorder attaches to the window (hotkeys, indicator).
  ports::Recorder().AttachToWindow();
  LogStartupStage("recorder attached");

  const int exit_code = desk.Loop().Run();
  instance.reset();
  return exit_code;
}
