/*
 * Starts the game from the Play command. On the main thread, OnPlayCommand either begins an
 * install pass when the client is not ready or, once valid, marks the launch, arms a grace timer,
 * may start recording and hands off to a detached thread. LaunchVanilla runs its program directly.
 * LaunchClassic settles the proxy under a mutex, prepares the config files and starts either the
 * loader, watched by WatchClassicGame, or the nameplates program, followed by FollowGame. Each
 * path ends with WM_APP_WORKER_DONE 1 without a payload, which OnWorkerDone treats as a launch
 * ending.
 */
#include "game/launch.h"

#include <mutex>
#include <thread>

#include "app/app_state.h"
#include "app/config.h"
#include "app/messages.h"
#include "app/ports.h"
#include "app/status.h"
#include "base/log.h"
#include "base/thread.h"
#include "game/cache_ack.h"
#include "game/file_search.h"
#include "game/game_config_files.h"
#include "game/hermes_host.h"
#include "game/install_detect.h"
#include "game/nameplates_exe.h"
#include "game/port_check.h"
#include "game/start_process.h"
#include "platform/platform.h"
#include "recorder/recorder.h"
#include "recorder/recorder_settings.h"

namespace fs = std::filesystem;

namespace {

LaunchTiming& Timing() {
  // A function-local static that SetLaunchTimingForTest replaces as a whole.
  static LaunchTiming timing;
  return timing;
}

void Post(std::uint32_t id, std::uint64_t wparam = 0) {
  platform::Current().Loop().Post(platform::MakeMessage(id, wparam));
}

// Sets only caption, text and icon; no box here reads an answer.
void ShowBox(const char* caption, const std::string& text, platform::Icon icon) {
  platform::MessageBoxSpec box;
  box.caption = caption;
  box.text = text;
  box.icon = icon;
  platform::Current().Dialogs().ShowMessageBox(box);
}

// Runs on every Play with a configured folder, before the readiness checks.
void WarnAboutFolder(const std::string& client_path) {
  if (const std::string cloud = DetectCloudFolder(client_path); !cloud.empty()) {
    ShowBox("Cloud Folder Warning",
            "Your install folder is inside " + cloud +
                ".\r\n\r\nWoW is not meant to be installed or run from a cloud folder (OneDrive, Dropbox, Google "
                "Drive, iCloud, etc.). The sync client locks game files while they are in use, which can corrupt "
                "the installation and eventually break it.\r\n\r\nFor best results, use a normal local folder, "
                "such as your Desktop or Documents folder, outside of " +
                cloud + ".",
            platform::Icon::Warning);
  }
  if (const std::string prot = DetectProtectedFolder(client_path); !prot.empty()) {
    ShowBox("Protected Folder Warning",
            "Your install folder is inside " + prot +
                ".\r\n\r\nWoW is not meant to be installed or run there. This is a protected system "
                "location, and the game and its updates may not work correctly from it.\r\n\r\nFor best results, "
                "use a normal local folder, such as your Desktop or Documents folder, outside " +
                prot + ".",
            platform::Icon::Warning);
  }
}

// A game the launch thread started itself: counted while it runs. A Classic game was counted as
// a proxy user when its launch began.
void FollowGame(platform::ChildProcess& game, bool classic) {
  AppState& s = State();
  ++s.RunningGames;
  PostStatusText("Game is running");
  PostProgress(100);
  Post(WM_APP_GAME_LAUNCHED);
  game.Wait();
  --s.RunningGames;
  Post(WM_APP_GAME_EXITED);
  if (classic) ClassicGameEnded();
}

// The player learns why the game did not start: a refusal is never passed off as a network fault.
void ShowNameplatesFailure(NameplatesFailure failure) {
  // The defaults cover kNone and kUnreachable. kNotUnpacked keeps the caption and changes only the
  // text.
  const char* caption = "Download Error";
  const char* text = "Failed to download WowClassic41yd.exe.\r\nCheck your internet connection and try again.";
  switch (failure) {
    case NameplatesFailure::kNoKey:
      caption = "Download Refused";
      text =
          "WowClassic41yd.exe was not installed: this launcher build has no key to check downloads with, so it "
          "refuses them.\r\n\r\nPlease install an official QUORVEL Launcher release, or turn off the \"41-yard "
          "Nameplates\" option to play through the Arctium loader.";
      break;
    case NameplatesFailure::kNotSigned:
      caption = "Download Refused";
      text =
          "WowClassic41yd.exe was downloaded but not installed: it is not signed by QUORVEL, so it may have been "
          "altered on the way.\r\n\r\nNothing from the download was run. Please try again later; if this keeps "
          "happening, tell the QUORVEL team.";
      break;
    case NameplatesFailure::kNotUnpacked:
      text =
          "WowClassic41yd.exe was downloaded but could not be extracted into the game folder.\r\nCheck that the "
          "folder is writable and has free space, then try again.";
      break;
    case NameplatesFailure::kNone:
    case NameplatesFailure::kUnreachable:
      break;
  }
  ShowBox(caption, text, platform::Icon::Error);
}

// Order of preference: custom program, recorded path, default location, then a search three levels
// deep. A search hit is recorded and saved. An empty result makes LaunchVanilla show its error.
fs::path VanillaProgram() {
  ConfigGuard c;
  if (!c->CustomLaunchExe.empty()) return c->CustomLaunchExe;
  if (!c->WowTweakedExePath.empty()) return c->WowTweakedExePath;
  const fs::path beside = fs::path(c->ClientPath) / "_classic_era_" / "Wow_tweaked.exe";
  std::error_code ec;
  if (fs::exists(beside, ec)) return beside;
  const fs::path found = FindFileBelow(c->ClientPath, "Wow_tweaked.exe", 3);
  if (!found.empty()) {
    c->WowTweakedExePath = found.string();
    SaveConfig();
  }
  return found;
}

}  // namespace

void SetLaunchTimingForTest(const LaunchTiming& timing) { Timing() = timing; }

std::int64_t OnPlayCommand(platform::Message&) {
  AppState& s = State();
  // Play is ignored while a pass runs.
  if (s.WorkerBusy) return 0;
  const LauncherConfig c = ConfigSnapshot();
  if (!c.ClientPath.empty()) WarnAboutFolder(c.ClientPath);
  if (!s.PlayReady) {
    bool idle = false;
    // The compare-and-swap guards against a worker starting between the check above and here;
    // StartInstallWorker expects busy already set.
    if (!c.ClientPath.empty() && s.WorkerBusy.compare_exchange_strong(idle, true)) {
      s.InstallValid = false;
      PostStateToWebView(false);
      ports::Install().StartInstallWorker();
    }
    return 0;
  }
  // Ready but not yet valid: Play waits for the pass's result.
  if (!s.InstallValid) return 0;
  // A true result from the cache check ends this Play before any launch state is set.
  if (CheckGameCache(ports::Page().CacheClearStamp())) return 0;

  platform::EventLoop& loop = platform::Current().Loop();
  s.Launching = true;
  s.LaunchTick = loop.TickCount();
  s.GameLaunchSeen = false;
  // LaunchTick and GameLaunchSeen serve this timer; they are set before any launch thread starts.
  loop.SetTimer(TIMER_LAUNCH_GRACE, std::chrono::milliseconds(3000));

  // Recording starts only with auto-start on, no recording running and a realm index other than 2.
  if (LiveSettings().AutoStartOnPlay && !s.RecordingActive && c.RealmIndex != 2) {
    if (EnsureReplaySaveFolder() && !StartRecording()) LogLine("Play: the recorder did not start");
  }
  SetStatus(StatusLine::Launching);

  if (c.ClientType == 2) {
    // VanillaProgram is evaluated in the capture, on this thread, before the thread starts.
    if (!StartDetachedThread("LaunchVanilla", [program = VanillaProgram()] { LaunchVanilla(program); }))
      Post(WM_APP_WORKER_DONE, 1);
    return 0;
  }
  LaunchRequest r;
  r.HermesExePath = c.HermesExePath;
  r.LaunchProgram = c.CustomLaunchExe.empty() ? c.ArctiumExePath : c.CustomLaunchExe;
  r.ClientPath = c.ClientPath;
  r.Use41ydNameplates = c.Use41ydNameplates;
  r.Loader = c.CustomLaunchExe.empty() || c.CustomLaunchExe == c.ArctiumExePath;
  r.GameLocale = c.GameLocale;
  if (!StartDetachedThread("LaunchClassic", [r = std::move(r)]() mutable { LaunchClassic(std::move(r)); }))
    Post(WM_APP_WORKER_DONE, 1);
  return 0;
}

void LaunchVanilla(fs::path program) {
  // A StartProcess failure shows nothing, but the end is still posted.
  if (program.empty()) {
    ShowBox("Launch Error",
            "Wow_tweaked.exe was not found in the client folder.\r\nPlease re-select your installation path.",
            platform::Icon::Error);
  } else if (auto game = StartProcess(program)) {
    FollowGame(*game, false);
  }
  Post(WM_APP_WORKER_DONE, 1);
}

void LaunchClassic(LaunchRequest request) {
  AppState& s = State();
  // This launch uses the proxy from now on, not only once its game is found: a game of an earlier
  // launch that ends while this one still starts through the loader must not take the proxy along.
  ++s.LaunchedClassicGames;
  // Whatever this launch started for its game ends with it: a proxy nobody else uses goes too.
  const auto give_up = [] {
    ClassicLaunchAbandoned();
    Post(WM_APP_WORKER_DONE, 1);
  };
  {
    // One launch at a time decides whether the proxy runs: two quick Plays must not both start one.
    static std::mutex proxy_phase;
    std::lock_guard guard(proxy_phase);
    // A proxy the launcher started for an earlier game still runs: it is reused as it is, and its
    // ports are of course taken by itself.
    const bool proxy_running = HermesStillRunning();
    if (!proxy_running) {
      // Ports are checked only when a new proxy must start.
      const auto taken = CheckPorts(HermesPorts(request.HermesExePath));
      if (!taken.empty()) {
        ShowBox(kPortsUnavailableCaption, PortsUnavailableText(taken), platform::Icon::Warning);
        give_up();
        return;
      }
    }
    PrepareConfigWtf(request.ClientPath, request.GameLocale, request.Use41ydNameplates);
    MarkBuildFilesReadOnly(request.ClientPath);
    if (!proxy_running) {
      MarkHermesStarting(platform::Current().Loop().TickCount());
      if (!StartHermesProxy(request.HermesExePath)) {
        give_up();
        return;
      }
      // Sleeping inside the lock makes a waiting launch also wait out the proxy's start.
      std::this_thread::sleep_for(Timing().proxy_wait);
    }
  }

  if (!request.Use41ydNameplates) {
    auto loader = StartProcess(request.LaunchProgram, request.Loader ? "--staticseed --version=ClassicEra" : "");
    const WatchTiming timing = Timing().watch;
    // The loader moves into the watch thread; if either it or the thread fails, give_up runs.
    if (loader && StartDetachedThread("WatchClassicGame", [loader = std::move(loader), timing]() mutable {
          WatchClassicGame(std::move(loader), timing);
        })) {
      return;  // the watch posts WM_APP_WORKER_DONE
    }
    give_up();
    return;
  }
  // The nameplates program lives in the client's "_classic_era_" folder.
  const NameplatesExe program = CheckAndEnsure41ydNameplatesExe(request.ClientPath / "_classic_era_");
  // Without a path the reason is shown. A StartProcess failure is silent; both fall through to
  // give_up.
  if (program.path.empty()) {
    ShowNameplatesFailure(program.failure);
  } else if (auto game = StartProcess(program.path)) {
    FollowGame(*game, true);
    Post(WM_APP_WORKER_DONE, 1);
    return;
  }
  give_up();
}
