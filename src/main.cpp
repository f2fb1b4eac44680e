// Wires the desktop backend and the subsystems to the shell, then runs start-up.
#include <string>
#include <vector>

#include "app/endpoints.h"
#include "app/shell/startup.h"
#include "base/startup_clock.h"
#include "game/install_game.h"
#include "game/install_launch.h"
#include "platform/backends.h"
#include "platform/curl/curl_backend.h"
#include "platform/linux/gtk_boot_window.h"
#include "platform/linux/linux_backend.h"
#include "platform/pipewire/pipewire_backend.h"
#include "platform/portal/portal_backend.h"
#include "platform/web_view_module.h"
#include "platform/x11/x11_backend.h"
#include "recorder/recorder.h"
#include "update/launcher_update.h"
#include "update/program_file.h"
#include "update/self_test.h"
#include "update/updaters.h"
#include "upload/upload.h"
#include "webui/webui.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

int main(int argc, char** argv) {
  // An update checking this program before it is put in place: nothing else of the launcher runs.
  if (const auto code = RunSelfTestIfAsked(argc, argv)) return *code;
  LogStartupStage("main entered");
  // The backends this program runs on, chosen here and nowhere else: HTTP through libcurl, the
  // recorder's desktop through X11 (a Wayland desktop's screens through the portal and PipeWire), the
  // upload window and the secret service through GTK.
  platform::Backends backends;
  platform::curl::AddTo(backends);
  platform::x11::AddTo(backends);
  platform::linux_gtk::AddTo(backends);
  platform::portal::AddTo(backends);
  platform::pipewire::AddTo(backends);
  platform::InstallBackends(std::move(backends));

  std::string command_line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) command_line += ' ';
    command_line += argv[i];
    const std::string arg = argv[i];
    if (arg.rfind("--endpoints=", 0) == 0) LoadEndpointsFile(arg.substr(12));
  }
  if (const char* file = std::getenv("QUORVEL_ENDPOINTS"); file && *file) LoadEndpointsFile(file);

  // Each subsystem registers its port and the message routes it serves before start-up runs.
  // The page's browser is WebKitGTK from the web view module, loaded on first use; without it
  // start-up never gets this far (it explains what to install and ends).
  InstallWebUiWith([]() -> std::unique_ptr<platform::WebView> {
    const auto factory = platform::LoadWebViewModule();
    return factory ? (*factory)() : nullptr;
  });
  InstallRecorder();
  InstallUpdaters(std::vector<std::string>(argv + 1, argv + argc), platform::linux_gtk::CreateBootWindow);
  InstallUpload();
  InstallGame();
  InstallLaunch();

  // The last update's program never said "ready" and nobody stayed to put the previous one back:
  // do it now and start that one instead.
  const std::filesystem::path program = LauncherProgramPath();
  if (RollBackUnconfirmedUpdate()) execv(program.c_str(), argv);

  const int code =
      RunLauncher(command_line, [&argc, &argv] { return platform::linux_gtk::CreateBackend(&argc, &argv); });
  // A swapped program file starts only now, after the normal shutdown has run.
  FinishLauncherUpdate();
  EndLauncherProcess(code);
}
