/*
 * Registers a Launcher as the launch port, forwarding the proxy queries to hermes_host, and routes
 * the play command and the proxy's line and exit messages to the launch handlers.
 */
#include "game/install_launch.h"

#include <memory>

#include "app/messages.h"
#include "app/ports.h"
#include "game/hermes_host.h"
#include "game/launch.h"

namespace {

class Launcher : public LaunchPort {
 public:
  bool HermesRunning() override { return HermesStillRunning(); }
  void TerminateHermes() override { TerminateHermesProcess(); }
};

}  // namespace

void InstallLaunch() {
  ports::Set(std::make_unique<Launcher>());
  RouteCommand(CMD_PLAY, OnPlayCommand);
  RouteMessage(WM_APP_HERMES_LINE, OnHermesLine);
  RouteMessage(WM_APP_HERMES_EXITED, OnHermesExited);
}
