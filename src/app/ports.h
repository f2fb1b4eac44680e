#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/message.h"

// Where the shell meets the subsystems above it, and where one subsystem asks another for work it
// cannot include: one small port per provider. Each subsystem's Install function registers the
// object that serves its port; main.cpp calls those. Until then (or in a build without the
// subsystem) the port is its null object, which fails safe: a required check fails, a pass that
// cannot run ends at once and says why, a modal without handlers closes. Nothing waits for a
// provider that is not there, and nothing reports work that did not happen.

// The page: the web view, its state and modals, and the server feed it shows.
class PagePort {
 public:
  virtual ~PagePort() = default;
  virtual void InitWebView() = 0;
  virtual void ReleaseWebView() = 0;
  virtual void PostStateToWebView(bool force) = 0;
  virtual void ShowUiModal(const std::string& name) = 0;
  virtual void PostUiJson(const std::string& json) = 0;         // dropped while the page is not ready
  virtual void DeliverWebMessage(const std::string& json) = 0;  // WM_APP_WEB_MESSAGE on the main thread
  virtual void PostHermesLine(const std::string& line) = 0;
  virtual void StartFeedFetch() = 0;
  // The feed's game-cache stamp for the play command's cache question; 0 = none arrived.
  [[nodiscard]] virtual std::int64_t CacheClearStamp() = 0;
};

// The installation: realm and locale of the game's files, the install pass, and the start-up
// check of the client's programs.
class InstallPort {
 public:
  virtual ~InstallPort() = default;
  virtual void ApplyRealm(int realm) = 0;
  virtual void SetConfigLocale(const std::string& locale) = 0;
  // The caller has set WorkerBusy; the pass clears it and posts WM_APP_WORKER_DONE.
  virtual void StartInstallWorker() = 0;
  // Start-up: is the configured client's program still there, and where did its companions go.
  virtual void CheckClientProgramsAtStartup() = 0;
};

// The updaters: the start-up gates, the component updates and the daily pass.
class UpdatePort {
 public:
  virtual ~UpdatePort() = default;
  [[nodiscard]] virtual bool WebRuntimePresent() = 0;
  virtual void BootstrapWebRuntime() = 0;  // when absent; start-up ends afterwards
  [[nodiscard]] virtual bool CheckAndBootstrapUiFiles() = 0;
  virtual void EnsureDesktopShortcut(bool at_startup) = 0;
  // The component steps below run on the caller's (background) thread.
  virtual void RunLauncherUpdateCheck() = 0;
  virtual void CheckAndBootstrapFFmpegDlls() = 0;
  virtual void RunHermesUpdateCheck() = 0;
  virtual void RunThirdPartyAddonUpdates() = 0;
  // The daily pass on its own thread (callers check WorkerBusy first).
  virtual void StartUpdatePass() = 0;
};

// The game's launch: the HermesProxy child it keeps.
class LaunchPort {
 public:
  virtual ~LaunchPort() = default;
  [[nodiscard]] virtual bool HermesRunning() = 0;
  virtual void TerminateHermes() = 0;
};

// The replay recorder: start-up (first_run: no launcher.ini existed), the window, shutdown.
class RecorderPort {
 public:
  virtual ~RecorderPort() = default;
  virtual void LoadAtStartup(bool first_run) = 0;
  virtual void AttachToWindow() = 0;
  virtual void Shutdown() = 0;
};

// The replay upload window.
class UploadPort {
 public:
  virtual ~UploadPort() = default;
  virtual void OpenUploadWindow() = 0;
};

// The null objects, public so a test can start from one and change a single operation.
class NullPagePort : public PagePort {
 public:
  void InitWebView() override;
  void ReleaseWebView() override {}
  void PostStateToWebView(bool) override {}  // no page yet: nothing to publish to
  void ShowUiModal(const std::string& name) override;
  void PostUiJson(const std::string&) override {}
  void DeliverWebMessage(const std::string&) override {}
  void PostHermesLine(const std::string&) override {}
  void StartFeedFetch() override;
  std::int64_t CacheClearStamp() override { return 0; }  // as before the feed arrives
};

class NullInstallPort : public InstallPort {
 public:
  void ApplyRealm(int realm) override;
  void SetConfigLocale(const std::string& locale) override;
  void StartInstallWorker() override;
  void CheckClientProgramsAtStartup() override;
};

class NullUpdatePort : public UpdatePort {
 public:
  bool WebRuntimePresent() override;
  void BootstrapWebRuntime() override;
  bool CheckAndBootstrapUiFiles() override;
  void EnsureDesktopShortcut(bool at_startup) override;
  void RunLauncherUpdateCheck() override;
  void CheckAndBootstrapFFmpegDlls() override;
  void RunHermesUpdateCheck() override;
  void RunThirdPartyAddonUpdates() override;
  void StartUpdatePass() override;
};

class NullLaunchPort : public LaunchPort {
 public:
  bool HermesRunning() override { return false; }  // nobody could have started it
  void TerminateHermes() override {}
};

class NullRecorderPort : public RecorderPort {
 public:
  void LoadAtStartup(bool first_run) override;
  void AttachToWindow() override;
  void Shutdown() override {}
};

class NullUploadPort : public UploadPort {
 public:
  void OpenUploadWindow() override;
};

namespace ports {
// The registered provider, or the null object.
[[nodiscard]] PagePort& Page();
[[nodiscard]] InstallPort& Install();
[[nodiscard]] UpdatePort& Update();
[[nodiscard]] LaunchPort& Launch();
[[nodiscard]] RecorderPort& Recorder();
[[nodiscard]] UploadPort& Upload();

// Registers a provider (nullptr: back to the null object) and hands back the one it replaces,
// so a test can wrap the provider it found.
std::unique_ptr<PagePort> Set(std::unique_ptr<PagePort> port);
std::unique_ptr<InstallPort> Set(std::unique_ptr<InstallPort> port);
std::unique_ptr<UpdatePort> Set(std::unique_ptr<UpdatePort> port);
std::unique_ptr<LaunchPort> Set(std::unique_ptr<LaunchPort> port);
std::unique_ptr<RecorderPort> Set(std::unique_ptr<RecorderPort> port);
std::unique_ptr<UploadPort> Set(std::unique_ptr<UploadPort> port);
// Every port back to its null object (tests).
void Reset();
}  // namespace ports

// An install pass that cannot run ends here: WorkerBusy cleared, the error status, and
// WM_APP_WORKER_DONE 0, so the page is never left showing it busy. `why` goes to the log.
void EndInstallPassNotRun(const char* why);
// Ends work that held WorkerBusy (a settings transfer, the daily pass's component steps): an
// installation chosen meanwhile gets its pass now, keeping the flag; otherwise the flag is cleared.
void EndBusyWork();

// Message handlers owned by subsystems above the shell. The window procedure handles its own
// messages first and hands every other message (or WM_COMMAND id) to the handler registered here.
using MessageHandler = std::function<std::int64_t(platform::Message&)>;
void RouteMessage(std::uint32_t message_id, MessageHandler handler);
void RouteCommand(std::uint32_t command_id, MessageHandler handler);
// The handler for a message or command, or nullptr.
[[nodiscard]] const MessageHandler* FindRoute(std::uint32_t message_id);
[[nodiscard]] const MessageHandler* FindCommandRoute(std::uint32_t command_id);
void ClearRoutes();

// The names the program uses for the page's operations, forwarding to its port.
inline void PostStateToWebView(bool force) { ports::Page().PostStateToWebView(force); }
inline void ShowUiModal(const std::string& name) { ports::Page().ShowUiModal(name); }
inline void PostUiJson(const std::string& json) { ports::Page().PostUiJson(json); }
