#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

// Process-wide state shared by the main window, the publisher and the background threads.
// Atomics are what background threads touch; the rest belongs to the main thread.
struct AppState {
  // Start-up switches.
  std::atomic<bool> TestMode{false};
  std::atomic<bool> DevMode{false};

  // Main window.
  std::atomic<int> Progress{0};
  std::atomic<bool> WorkerBusy{false};
  // An installation was chosen while other work held WorkerBusy: its pass runs when that work ends
  // (EndBusyWork).
  std::atomic<bool> InstallPassWanted{false};
  std::atomic<bool> PlayReady{false};
  std::atomic<bool> InstallValid{false};
  std::atomic<bool> Launching{false};
  std::atomic<bool> StartupCheckPending{true};
  std::atomic<bool> FreshInstall{false};
  bool GameLaunchSeen = false;
  std::uint64_t LaunchTick = 0;
  bool HermesActive = false;
  int HermesLineCount = 0;
  bool TaskbarProgressActive = false;
  int Dpi = 96;

  // Web view (owned by the web UI host).
  std::atomic<bool> WebViewCreated{false};
  std::atomic<bool> UiReady{false};
  // A settings reset asked for the installed UI files at this start (the UI-files bootstrap sets
  // it); the web view host then ignores the development folder.
  std::atomic<bool> UiResetPending{false};
  int ModalResult = 0;
  bool ModalAnswered = false;

  // Game and recorder (owned by their subsystems, read here).
  std::atomic<int> RunningGames{0};
  std::atomic<int> LaunchedClassicGames{0};
  std::atomic<bool> RecordingActive{false};
  std::atomic<bool> SaveAtStop{false};
  std::atomic<bool> FfmpegBootstrapBusy{false};
  // A replay upload is on its way (owned by the upload window); quitting asks first.
  std::atomic<bool> UploadRunning{false};

  // The status line. SetStatus writes it from any thread, hence the lock.
  void SetStatusText(std::string text);
  [[nodiscard]] std::string StatusText() const;

 private:
  mutable std::mutex status_lock_;
  std::string status_text_;
};

[[nodiscard]] AppState& State();
// Tests start every case from a fresh state.
void ResetStateForTest();
