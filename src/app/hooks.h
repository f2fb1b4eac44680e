#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "platform/message.h"

// Where the shell meets the subsystems above it. The shell (start-up and the window procedure)
// links none of them: each subsystem's Install function fills the hooks it serves, and main.cpp
// calls those. A hook nobody filled logs that it is unavailable and does nothing, so a message
// that arrives before its subsystem exists is logged and ignored, never a crash.
struct AppHooks {
  // Web UI host and publisher.
  std::function<void()> InitWebView;
  std::function<void()> ReleaseWebView;
  std::function<void(bool force)> PostStateToWebView;
  std::function<void(const std::string& name)> ShowUiModal;
  std::function<void(const std::string& json)> PostUiJson;         // dropped while the page is not ready
  std::function<void(const std::string& json)> DeliverWebMessage;  // WM_APP_WEB_MESSAGE on the main thread
  std::function<void(const std::string& line)> PostHermesLine;
  // The general settings modal's state, posted after the page opened the modal.
  std::function<void()> PostGeneralSettingsState;

  // Start-up gates and the start-up check thread.
  std::function<bool()> WebRuntimePresent;         // step 17
  std::function<void()> BootstrapWebRuntime;       // step 17, when absent
  std::function<bool()> CheckAndBootstrapUiFiles;  // step 18
  std::function<void(bool at_startup)> EnsureDesktopShortcut;
  std::function<void()> RunLauncherUpdateCheck;
  std::function<void()> CheckAndBootstrapFFmpegDlls;
  // Component steps of the install worker and the daily pass (run on their threads).
  std::function<void()> RunHermesUpdateCheck;
  std::function<void()> RunThirdPartyAddonUpdates;

  // Recorder: start-up steps 13 (first_run: no launcher.ini existed) and 22, and shutdown.
  std::function<void(bool first_run)> RecorderLoadAtStartup;
  std::function<void()> RecorderAttachToWindow;
  std::function<void()> RecorderShutdown;

  // Game: HermesProxy child, realm, locale, install worker.
  std::function<bool()> HermesRunning;
  std::function<void()> TerminateHermes;
  // The feed's game-cache stamp for the play command's cache question; 0 = none arrived.
  std::function<std::int64_t()> CacheClearStamp;
  std::function<void(int realm)> ApplyRealm;
  std::function<void(const std::string& locale)> SetConfigLocale;
  std::function<void()> StartInstallWorker;
  std::function<void()> StartUpdatePass;
  std::function<void()> StartFeedFetch;
};

[[nodiscard]] AppHooks& Hooks();
// Puts every hook back to its unavailable default (start of the program, and tests).
void ResetHooks();

// Message handlers owned by subsystems above the shell. The window procedure handles its own
// messages first and hands every other message (or WM_COMMAND id) to the handler registered here.
using MessageHandler = std::function<std::int64_t(platform::Message&)>;
void RouteMessage(std::uint32_t message_id, MessageHandler handler);
void RouteCommand(std::uint32_t command_id, MessageHandler handler);
// The handler for a message or command, or nullptr.
[[nodiscard]] const MessageHandler* FindRoute(std::uint32_t message_id);
[[nodiscard]] const MessageHandler* FindCommandRoute(std::uint32_t command_id);
void ClearRoutes();

// The names every Part uses, forwarding to the hooks.
inline void PostStateToWebView(bool force) { Hooks().PostStateToWebView(force); }
inline void ShowUiModal(const std::string& name) { Hooks().ShowUiModal(name); }
inline void PostUiJson(const std::string& json) { Hooks().PostUiJson(json); }
