/*
 * Keeps one provider slot per port type, with a null object handed out while the slot is empty,
 * and the mutex-guarded tables of message and command handlers. ports::Page() and its siblings
 * read the slot on every call, so a provider registered with ports::Set serves the next call. Null
 * operations log through Unavailable. Those that would leave WorkerBusy set or the status busy end
 * that state through EndInstallPassNotRun or SetStatus.
 */
#include "app/ports.h"

#include <cstdio>
#include <map>
#include <mutex>
#include <utility>

#include "app/app_state.h"
#include "app/messages.h"
#include "app/status.h"
#include "base/log.h"
#include "platform/platform.h"

namespace {

void Unavailable(const char* name) { LogLine("%s: not available in this build", name); }

// A function-local static per Port type, created on first use; Set and Provider for the same type
// share it.
template <class Port>
std::unique_ptr<Port>& Slot() {
  static std::unique_ptr<Port> port;
  return port;
}

template <class Port, class Null>
Port& Provider() {
  // One null instance per Port type lives for the whole program, so the reference returned is
  // valid even with no provider registered.
  static Null null;
  Port* port = Slot<Port>().get();
  return port ? *port : null;
}

// Separate maps, so a message id and a WM_COMMAND id with the same number never collide.
struct Routes {
  std::mutex lock;
  std::map<std::uint32_t, MessageHandler> messages;
  std::map<std::uint32_t, MessageHandler> commands;
};
Routes& TheRoutes() {
  static Routes routes;
  return routes;
}

}  // namespace

void EndBusyWork() {
  AppState& s = State();
  // exchange reads and clears the request in one step, so of two callers ending work only one
  // starts the pass. WorkerBusy stays set because the install worker expects its caller to have
  // set it.
  if (s.InstallPassWanted.exchange(false)) {
    LogLine("EndBusyWork: the installation chosen meanwhile gets its pass now");
    ports::Install().StartInstallWorker();
    return;
  }
  s.WorkerBusy = false;
}

void EndInstallPassNotRun(const char* why) {
  LogLine("%s", why);
  State().WorkerBusy = false;
  // Without a backend only the flag is cleared; the status and the posted WM_APP_WORKER_DONE both
  // need platform::Current().
  if (!platform::HasBackend()) return;
  SetStatus(StatusLine::Error);
  platform::Current().Loop().Post(platform::MakeMessage(WM_APP_WORKER_DONE, 0));
}

void NullPagePort::InitWebView() { Unavailable("InitWebView2"); }
void NullPagePort::ShowUiModal(const std::string&) { Unavailable("ShowUiModal"); }
void NullPagePort::StartFeedFetch() { Unavailable("FetchServerFeed"); }

void NullInstallPort::ApplyRealm(int) { Unavailable("ApplyRealm"); }
void NullInstallPort::SetConfigLocale(const std::string&) { Unavailable("SetConfigLocale"); }
// Goes through EndInstallPassNotRun so the WorkerBusy flag the caller set is released and the page
// receives WM_APP_WORKER_DONE.
void NullInstallPort::StartInstallWorker() { EndInstallPassNotRun("Worker: not available in this build"); }
void NullInstallPort::CheckClientProgramsAtStartup() { Unavailable("StartupExecutableCheck"); }

// WebKitGTK comes with the web view module; without an updater to look for it, the page cannot
// be promised, so start-up must stop here.
bool NullUpdatePort::WebRuntimePresent() {
  Unavailable("WebRuntimePresent");
  // RunLauncher reads false as a missing runtime: it destroys the window, calls
  // BootstrapWebRuntime and returns 1.
  return false;
}
void NullUpdatePort::BootstrapWebRuntime() {
  Unavailable("BootstrapWebRuntime");
  std::fprintf(stderr, "QUORVEL Launcher: this build cannot check for its web runtime; it cannot start.\n");
}
bool NullUpdatePort::CheckAndBootstrapUiFiles() {
  Unavailable("CheckAndBootstrapUiFiles");
  // False makes RunLauncher show UiFilesFailureBox and return 1 before any window exists.
  return false;
}
void NullUpdatePort::EnsureDesktopShortcut(bool) { Unavailable("EnsureDesktopShortcut"); }
void NullUpdatePort::RunLauncherUpdateCheck() { Unavailable("RunLauncherUpdateCheck"); }
void NullUpdatePort::CheckAndBootstrapFFmpegDlls() { Unavailable("CheckAndBootstrapFFmpegDlls"); }
// Doing nothing is safe for the two below: the install pass's final check then reports the
// component missing.
void NullUpdatePort::RunHermesUpdateCheck() { Unavailable("RunHermesUpdateCheck"); }
void NullUpdatePort::RunThirdPartyAddonUpdates() { Unavailable("RunThirdPartyAddonUpdates"); }
// The pass leaves WorkerBusy to its callers; the status says it did not run, not "Ready".
void NullUpdatePort::StartUpdatePass() {
  Unavailable("PeriodicUpdatePass");
  if (platform::HasBackend()) SetStatus(StatusLine::Error);
}

void NullRecorderPort::LoadAtStartup(bool) { Unavailable("LoadRecorderSettings"); }
void NullRecorderPort::AttachToWindow() { Unavailable("RecorderInit"); }

void NullUploadPort::OpenUploadWindow() { Unavailable("OpenUploadWindow"); }

namespace ports {

PagePort& Page() { return Provider<PagePort, NullPagePort>(); }
InstallPort& Install() { return Provider<InstallPort, NullInstallPort>(); }
UpdatePort& Update() { return Provider<UpdatePort, NullUpdatePort>(); }
LaunchPort& Launch() { return Provider<LaunchPort, NullLaunchPort>(); }
RecorderPort& Recorder() { return Provider<RecorderPort, NullRecorderPort>(); }
UploadPort& Upload() { return Provider<UploadPort, NullUploadPort>(); }

std::unique_ptr<PagePort> Set(std::unique_ptr<PagePort> port) {
  // std::exchange installs the new provider and returns the previous one; if the caller drops it,
  // the old provider is destroyed, and references taken earlier from ports::Page() no longer refer
  // to a live object.
  return std::exchange(Slot<PagePort>(), std::move(port));
}
std::unique_ptr<InstallPort> Set(std::unique_ptr<InstallPort> port) {
  return std::exchange(Slot<InstallPort>(), std::move(port));
}
std::unique_ptr<UpdatePort> Set(std::unique_ptr<UpdatePort> port) {
  return std::exchange(Slot<UpdatePort>(), std::move(port));
}
std::unique_ptr<LaunchPort> Set(std::unique_ptr<LaunchPort> port) {
  return std::exchange(Slot<LaunchPort>(), std::move(port));
}
std::unique_ptr<RecorderPort> Set(std::unique_ptr<RecorderPort> port) {
  return std::exchange(Slot<RecorderPort>(), std::move(port));
}
std::unique_ptr<UploadPort> Set(std::unique_ptr<UploadPort> port) {
  return std::exchange(Slot<UploadPort>(), std::move(port));
}

// Each returned previous provider is discarded, which destroys it.
void Reset() {
  (void)Set(std::unique_ptr<PagePort>());
  (void)Set(std::unique_ptr<InstallPort>());
  (void)Set(std::unique_ptr<UpdatePort>());
  (void)Set(std::unique_ptr<LaunchPort>());
  (void)Set(std::unique_ptr<RecorderPort>());
  (void)Set(std::unique_ptr<UploadPort>());
}

}  // namespace ports

void RouteMessage(std::uint32_t message_id, MessageHandler handler) {
  std::lock_guard lock(TheRoutes().lock);
  TheRoutes().messages[message_id] = std::move(handler);
}

void RouteCommand(std::uint32_t command_id, MessageHandler handler) {
  std::lock_guard lock(TheRoutes().lock);
  TheRoutes().commands[command_id] = std::move(handler);
}

const MessageHandler* FindRoute(std::uint32_t message_id) {
  std::lock_guard lock(TheRoutes().lock);
  auto it = TheRoutes().messages.find(message_id);
  // std::map keeps element addresses across other insertions, so the pointer stays usable until
  // ClearRoutes runs; registering the same id again replaces the handler in that element. The lock
  // is already released when the caller invokes it.
  return it == TheRoutes().messages.end() ? nullptr : &it->second;
}

const MessageHandler* FindCommandRoute(std::uint32_t command_id) {
  std::lock_guard lock(TheRoutes().lock);
  auto it = TheRoutes().commands.find(command_id);
  return it == TheRoutes().commands.end() ? nullptr : &it->second;
}

void ClearRoutes() {
  std::lock_guard lock(TheRoutes().lock);
  TheRoutes().messages.clear();
  TheRoutes().commands.clear();
}
