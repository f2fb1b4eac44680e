#include "game/install_launch.h"

#include "app/hooks.h"
#include "app/messages.h"
#include "game/hermes_host.h"
#include "game/launch.h"

void InstallLaunch() {
  AppHooks& hooks = Hooks();
  hooks.HermesRunning = [] { return HermesStillRunning(); };
  hooks.TerminateHermes = [] { TerminateHermesProcess(); };
  RouteCommand(CMD_PLAY, OnPlayCommand);
  RouteMessage(WM_APP_HERMES_LINE, OnHermesLine);
  RouteMessage(WM_APP_HERMES_EXITED, OnHermesExited);
}
