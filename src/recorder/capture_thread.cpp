#include "recorder/capture_thread.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "app/app_state.h"
#include "app/config.h"
#include "base/log.h"
#include "platform/pipewire_capture.h"
#include "platform/screen_capture.h"
#include "platform/screencast_portal.h"
#include "platform/window_capture.h"
#include "recorder/black_screen.h"
#include "recorder/capture_stats.h"
#include "recorder/encode_stage.h"
#include "recorder/frame_converter.h"
#include "recorder/game_window.h"
#include "recorder/h264_encoder.h"
#include "recorder/monitor_list.h"
#include "recorder/osd.h"
#include "recorder/recorder_settings.h"
#include "recorder/recorder_state.h"
#include "recorder/replay_buffer.h"
#include "recorder/replay_save.h"

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<CaptureStats*>& StatsSlot() {
  static std::atomic<CaptureStats*> slot{nullptr};
  return slot;
}

double MsSince(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// A still screen sends no frames; a keyframe is repeated this long after the last one.
constexpr double kMaxKeyframeGapMs = 2000;
constexpr const char* kMonitorNeedsPortalText =
    "Recording a monitor on Wayland needs the screen-sharing portal: choose the game window as source";
constexpr const char* kScreenShareRefusedText = "Screen sharing was cancelled or refused: recording did not start";
// A portal's stream sends its first picture as soon as it runs; longer means it never will.
constexpr int kFirstPortalPictureMs = 5000;
// How often a run whose game window is gone looks for a new one.
constexpr auto kWindowLookInterval = std::chrono::milliseconds(250);

// No WM_APP_RECORDER_STATE on this path, so nothing else would take down the red indicator.
void EndWithoutStarting(const char* text) {
  PostOsdNotification(text, OSD_RED);
  State().RecordingActive.store(false);
  PostToMainWindow(WM_APP_REC_REFRESH_INDICATOR, 0);
}

struct Run {
  CaptureSource source = CaptureSource::Monitor;
  // A Wayland monitor's screen-cast session; it outlives the capture reading its stream.
  std::unique_ptr<platform::ScreenCastSession> portal;
  std::unique_ptr<platform::ScreenCapture> capture;  // none while the game's window is being looked for
  std::uint64_t window = 0;                          // the game window captured now
  bool change_driven = false;
  std::string monitor_name;   // how the monitor is found again after a layout change
  int output_index = 0;       // ... when the server gives no names
  platform::ScreenRect area;  // where the captured monitor sits now
  int src_w = 0, src_h = 0;
  EncodeParams enc;
  std::unique_ptr<H264Encoder> encoder;
  std::unique_ptr<FrameConverter> converter;
  std::unique_ptr<EncodeStage> stage;
  Clock::time_point start;
  std::int64_t last_slot = -1;  // the frame interval (counted from the start) last captured in
  Clock::time_point next_look;  // when a run without its window looks again
  BlackScreenWatch black{0};
};

// The frame interval a moment falls in, counted from the start of the run.
std::int64_t SlotAt(const Run& run, double elapsed_ms) {
  return static_cast<std::int64_t>(elapsed_ms * run.enc.fps / 1000.0);
}

// Milliseconds until the next interval opens; 0 or less when a capture is allowed now.
double MsUntilNextSlot(const Run& run) {
  const double elapsed = MsSince(run.start);
  if (SlotAt(run, elapsed) > run.last_slot) return 0;
  return static_cast<double>(run.last_slot + 1) * 1000.0 / run.enc.fps - elapsed;
}

// Copies the screen into a free picture and hands it to the encoder.
void CaptureAndEncode(Run& run, CaptureStats* stats) {
  const auto t0 = Clock::now();
  const double elapsed = std::chrono::duration<double, std::milli>(t0 - run.start).count();
  run.last_slot = SlotAt(run, elapsed);
  platform::CapturedImage image;
  if (!run.capture->Grab(image)) return;
  // A window may have changed its size since the last picture: the encode size stays, the new
  // picture is scaled into it.
  const int w = image.width & ~1, h = image.height & ~1;
  if (w < 2 || h < 2) return;
  if (w != run.src_w || h != run.src_h) {
    LogLineShort("CaptureThread: the picture is now %dx%d; it is scaled into %dx%d", w, h, run.enc.width,
                 run.enc.height);
    run.src_w = w;
    run.src_h = h;
    run.converter = std::make_unique<FrameConverter>(w, h, run.enc.width, run.enc.height);
  }
  run.black.Picture(IsBlackPicture(image.pixels, image.stride, w, h), elapsed);
  const auto t1 = Clock::now();
  AVFrame* picture = run.stage->TakePicture();
  run.converter->Convert(image.pixels, image.stride, picture);
  run.stage->Submit(picture, elapsed);
  if (stats) {
    std::lock_guard lock(stats->lock);
    stats->grab_ms.push_back(static_cast<float>(std::chrono::duration<double, std::milli>(t1 - t0).count()));
    stats->convert_ms.push_back(static_cast<float>(MsSince(t1)));
  }
}

// The monitor this run captures, in a fresh list: by its name, or by its place in the list when
// the server names none.
const platform::Monitor* FindMonitor(const std::vector<platform::Monitor>& monitors, const Run& run) {
  if (!run.monitor_name.empty()) {
    for (const platform::Monitor& m : monitors) {
      if (m.name == run.monitor_name) return &m;
    }
    return nullptr;
  }
  const auto index = static_cast<std::size_t>(run.output_index);
  return index < monitors.size() ? &monitors[index] : nullptr;
}

// The screen's layout changed (a monitor moved, was added, removed or resized, or the screen
// itself). The run follows its monitor to a new place; a monitor that is gone or has another size
// ends it, since a replay keeps one picture size. Each way out says why in the log.
bool FollowMonitor(Run& run) {
  const std::optional<std::vector<platform::Monitor>> monitors = platform::ListMonitors();
  if (!monitors) {
    LogLineShort("CaptureThread: the display cannot be reached after a layout change; recording ends");
    return false;
  }
  const platform::Monitor* mon = FindMonitor(*monitors, run);
  if (!mon) {
    LogLineShort("CaptureThread: monitor '%s' is gone; recording ends", run.monitor_name.c_str());
    return false;
  }
  const int w = mon->rect.Width() & ~1, h = mon->rect.Height() & ~1;
  if (w != run.src_w || h != run.src_h) {
    LogLineShort(
        "CaptureThread: monitor '%s' is now %dx%d instead of %dx%d; recording ends (a replay keeps one "
        "picture size)",
        run.monitor_name.c_str(), w, h, run.src_w, run.src_h);
    return false;
  }
  const bool moved = mon->rect.left != run.area.left || mon->rect.top != run.area.top;
  if (!run.capture->Reopen(mon->rect.left, mon->rect.top)) {
    LogLineShort("CaptureThread: monitor '%s' at %d,%d cannot be captured on the new screen; recording ends",
                 run.monitor_name.c_str(), mon->rect.left, mon->rect.top);
    return false;
  }
  if (moved) {
    LogLineShort("CaptureThread: monitor '%s' moved from %d,%d to %d,%d; the capture follows it",
                 run.monitor_name.c_str(), run.area.left, run.area.top, mon->rect.left, mon->rect.top);
  }
  run.area = mon->rect;
  return true;
}

// A capture of `window` for this run, or nothing (the log says why).
std::unique_ptr<platform::ScreenCapture> OpenWindow(Run& run, const platform::TopLevelWindow& window) {
  std::unique_ptr<platform::ScreenCapture> capture = platform::CreateWindowCapture(window.id);
  const auto id = static_cast<unsigned long long>(window.id);
  if (!capture) {
    LogLineShort("CaptureThread: the game window 0x%llx ('%s') cannot be captured", id, window.title.c_str());
    return nullptr;
  }
  LogLineShort("CaptureThread: game window 0x%llx ('%s', process %d) %dx%d", id, window.title.c_str(), window.pid,
               window.width, window.height);
  run.window = window.id;
  return capture;
}

// Nothing new to encode: only the still-screen keyframe is due now and then.
void KeepKeyframeRecent(Run& run, CaptureStats* stats) {
  const double now = MsSince(run.start);
  if (run.stage->Frames() > 0 && now - run.stage->LastKeyMs() >= kMaxKeyframeGapMs && run.stage->Repeat(now)) {
    run.last_slot = SlotAt(run, now);
    if (stats) {
      std::lock_guard lock(stats->lock);
      ++stats->keyframe_refreshes;
    }
  }
}

void WatchForBlack(Run& run) {
  if (!run.black.Due(MsSince(run.start), State().RunningGames.load() > 0)) return;
  LogLineShort("CaptureThread: only black pictures for %d s while the game runs (source: %s)",
               static_cast<int>(BlackScreenWatch::kReportAfterMs / 1000),
               run.source == CaptureSource::GameWindow ? "game window" : "monitor");
  PostOsdNotification(kBlackScreenText, OSD_AMBER);
  PostToMainWindow(WM_APP_REC_BLACK_SCREEN, 0);
}

// One pass of the loop; false leaves the loop.
//
// At most one frame is taken per frame interval. The intervals are fixed slots counted from the
// start rather than "one interval since the last capture": a late frame then does not push every
// later one back, which would leave a gap in the timestamps whenever the delays add up to a slot.
// Starts the save the player asked for, if one waits.
void TakeSaveRequest(const Run& run, CaptureStats* stats) {
  if (!Runtime().SaveRequested.exchange(false)) return;
  const auto t0 = Clock::now();
  StartReplaySave(run.encoder->Parameters(), run.encoder->TimeBase(), Runtime().PageAwaitsSave.exchange(false));
  if (stats) {
    std::lock_guard lock(stats->lock);
    stats->saves.push_back(
        {std::chrono::duration<double, std::milli>(t0 - run.start).count(), static_cast<float>(MsSince(t0))});
  }
}

bool LoopPass(Run& run, int interval_ms) {
  CaptureStats* stats = StatsSlot().load();
  TakeSaveRequest(run, stats);
  WatchForBlack(run);

  if (!run.capture) {
    // The game's window went away (the game recreates it when it changes its display mode, or
    // restarts): the run goes on and takes the next one.
    if (Clock::now() >= run.next_look) {
      if (const std::optional<platform::TopLevelWindow> found = FindGameWindow()) run.capture = OpenWindow(run, *found);
      run.next_look = Clock::now() + kWindowLookInterval;
    }
    if (!run.capture) {
      KeepKeyframeRecent(run, stats);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      return true;
    }
  }

  if (!run.change_driven) {
    if (MsUntilNextSlot(run) > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return true;
    }
    // This path says "changed" every time, except after a new layout.
    if (run.capture->WaitForChange(0) == platform::WaitResult::AccessLost && !FollowMonitor(run)) return false;
    CaptureAndEncode(run, stats);
    return true;
  }

  switch (run.capture->WaitForChange(interval_ms + 5)) {
    case platform::WaitResult::Timeout:
      KeepKeyframeRecent(run, stats);
      return true;
    case platform::WaitResult::AccessLost:
      if (run.source == CaptureSource::GameWindow) {
        LogLineShort("CaptureThread: the game window 0x%llx is gone; looking for the next one",
                     static_cast<unsigned long long>(run.window));
        run.capture.reset();
        run.window = 0;
        return true;
      }
      if (!FollowMonitor(run)) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      return true;
    case platform::WaitResult::Failed:
      return false;
    case platform::WaitResult::Changed:
      break;
  }
  // The change stays pending until the next grab, so waiting for the next slot here keeps the
  // pace without losing it.
  const double early = MsUntilNextSlot(run);
  if (early > 0) std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(early));
  CaptureAndEncode(run, stats);
  return true;
}

}  // namespace

void SetCaptureStats(CaptureStats* stats) { StatsSlot().store(stats); }
CaptureStats* CurrentCaptureStats() { return StatsSlot().load(); }

namespace {

// The encode size and rate for the run's source size, at the live frame rate.
void ChooseEncodeParams(Run& run) {
  run.enc = ComputeEncodeParams(run.src_w, run.src_h, std::clamp(LiveSettings().Fps, 15, 60));
}

// Set-up of a monitor run on a Wayland desktop, where XWayland's root window holds no picture:
// the desktop's screen-cast portal lets the user pick a monitor (once: the choice is restored from
// the token it hands back) and streams it through PipeWire. The settings' monitor index has no say
// here; the portal's chooser has. False (after its notice) when it cannot start.
bool OpenPortalMonitor(Run& run) {
  if (!platform::ProbePortal(2000).screencast_monitors) {
    LogLineShort(
        "CaptureThread: a monitor cannot be captured on a Wayland desktop without the ScreenCast portal, which "
        "this desktop does not offer; choose the game window as source");
    EndWithoutStarting(kMonitorNeedsPortalText);
    return false;
  }
  platform::ScreenCastRequest request;
  request.restore_token = LoadPortalRestoreToken(ConfigPath());
  request.keep_waiting = [] { return State().RecordingActive.load(); };
  LogLineShort("CaptureThread: asking the ScreenCast portal for a monitor (%s)",
               request.restore_token.empty() ? "the user chooses" : "restoring the last choice");
  std::string failure;
  run.portal = platform::StartScreenCast(request, failure);
  if (!run.portal) {
    LogLineShort("CaptureThread: the ScreenCast portal gave no monitor: %s", failure.c_str());
    if (State().RecordingActive.load()) {
      EndWithoutStarting(kScreenShareRefusedText);
    } else {
      PostToMainWindow(WM_APP_REC_REFRESH_INDICATOR, 0);  // stopped while the chooser was open
    }
    return false;
  }
  // Each session hands out the token for the next; the one just used is spent.
  (void)SavePortalRestoreToken(ConfigPath(), run.portal->RestoreToken());
  const int remote = run.portal->OpenPipeWireRemote();
  platform::PipeWireCaptureOpen open;
  if (remote >= 0) open = platform::CreatePipeWireCapture(remote, run.portal->NodeId(), kFirstPortalPictureMs);
  if (!open.capture) {
    LogLineShort("CaptureThread: the portal's PipeWire stream (node %u) cannot be read", run.portal->NodeId());
    run.portal.reset();
    EndWithoutStarting("Failed to start screen capture (GDI init failed).");
    return false;
  }
  run.capture = std::move(open.capture);
  run.change_driven = true;
  run.monitor_name = "portal";
  run.src_w = std::max(2, open.width & ~1);
  run.src_h = std::max(2, open.height & ~1);
  ChooseEncodeParams(run);
  LogLineShort("CaptureThread: ScreenCast portal node %u res=%dx%d; PipeWire started encRes=%dx%d",
               run.portal->NodeId(), run.src_w, run.src_h, run.enc.width, run.enc.height);
  return true;
}

// Set-up of a monitor run; false (after its notice) when it cannot start.
bool OpenMonitor(Run& run, int adapter_index, int output_index) {
  if (platform::WaylandSession()) return OpenPortalMonitor(run);
  // The display server plays the part of the adapter: without it there is nothing to capture.
  const std::optional<std::vector<platform::Monitor>> monitors = platform::ListMonitors();
  if (!monitors) {
    EndWithoutStarting("Failed to create DXGI factory.");
    return false;
  }
  const std::vector<MonitorEntry> list = BuildMonitorList(*monitors);
  const std::optional<MonitorEntry> entry = MonitorAt(list, output_index);
  if (!entry) {
    EndWithoutStarting("Failed to create D3D11 device.");
    return false;
  }
  const platform::Monitor& mon = (*monitors)[static_cast<std::size_t>(entry->outputIndex)];
  run.monitor_name = mon.name;
  run.output_index = entry->outputIndex;
  run.area = entry->monitor;
  run.src_w = entry->monitor.Width() & ~1;
  run.src_h = entry->monitor.Height() & ~1;
  LogLineShort("CaptureThread: adapter=%d output=%d monitor='%s' res=%dx%d", adapter_index, entry->outputIndex,
               mon.name.c_str(), run.src_w, run.src_h);
  ChooseEncodeParams(run);

  const int left = entry->monitor.left, top = entry->monitor.top;
  run.capture = platform::CreateChangeDrivenCapture(left, top, run.src_w, run.src_h);
  LogLineShort("CaptureThread: XShm+XDamage capture dupl=%s", run.capture ? "ok" : "null");
  if (run.capture) {
    run.change_driven = true;
  } else {
    LogLineShort("CaptureThread: XShm unavailable on all adapters, falling back to XGetImage");
    run.capture = platform::CreatePollingCapture(left, top, run.src_w, run.src_h);
    if (!run.capture) {
      LogLineShort("CaptureThread: XGetImage fallback setup failed");
      EndWithoutStarting("Failed to start screen capture (GDI init failed).");
      return false;
    }
  }
  if (run.change_driven) {
    LogLineShort("CaptureThread: XShm started hdr=%d encRes=%dx%d", 0, run.enc.width, run.enc.height);
  } else {
    LogLineShort("CaptureThread: XGetImage capture started encRes=%dx%d", run.enc.width, run.enc.height);
  }
  return true;
}

// Set-up of a game-window run: waits until the game shows its window (recording may start with
// Play, well before the game has one). The window's size then decides the encode size. False
// when recording was stopped first, or when the display cannot capture windows at all.
bool OpenGameWindow(Run& run) {
  if (!platform::ListTopLevelWindows()) {
    EndWithoutStarting("Failed to create DXGI factory.");
    return false;
  }
  bool told = false;
  int refused = 0;
  std::optional<platform::TopLevelWindow> found;
  while (State().RecordingActive.load()) {
    found = FindGameWindow();
    if (found) {
      run.capture = OpenWindow(run, *found);
      if (run.capture) break;
      // A window can go between finding and opening; one that stays but cannot be captured
      // means the display lacks the Composite extension.
      if (++refused >= 3) {
        EndWithoutStarting("Failed to start screen capture (GDI init failed).");
        return false;
      }
    } else if (!told) {
      LogLineShort("CaptureThread: source=game window; waiting for the game's window");
      told = true;
    }
    std::this_thread::sleep_for(kWindowLookInterval);
  }
  if (!run.capture) return false;
  run.change_driven = true;
  run.src_w = std::max(2, found->width & ~1);
  run.src_h = std::max(2, found->height & ~1);
  ChooseEncodeParams(run);
  LogLineShort("CaptureThread: %s started hdr=0 encRes=%dx%d", run.capture->PathName(), run.enc.width, run.enc.height);
  return true;
}

}  // namespace

void CaptureThread(int adapter_index, int output_index, CaptureSource source) {
  Run run;
  run.source = source;
  if (source == CaptureSource::GameWindow ? !OpenGameWindow(run) : !OpenMonitor(run, adapter_index, output_index)) {
    return;
  }

  run.encoder = H264Encoder::Open(run.enc);
  if (!run.encoder) {
    run.capture.reset();
    EndWithoutStarting("No H.264 encoder found (install GPU drivers or Visual C++ Redist).");
    return;
  }
  run.converter = std::make_unique<FrameConverter>(run.src_w, run.src_h, run.enc.width, run.enc.height);
  if (CaptureStats* stats = StatsSlot().load()) {
    std::lock_guard lock(stats->lock);
    stats->capture_path = run.capture->PathName();
    stats->encoder = run.encoder->Name();
  }
  run.stage = std::make_unique<EncodeStage>(*run.encoder, run.enc.fps, run.enc.gop, StatsSlot().load());
  run.start = Clock::now();
  if (RecordingNotifications()) PostOsdNotification("Recording Started", OSD_RED);
  PostToMainWindow(WM_APP_RECORDER_STATE, 1);

  const int interval_ms = 1000 / run.enc.fps;
  while (State().RecordingActive.load()) {
    if (!LoopPass(run, interval_ms)) break;
  }

  run.stage->Finish();
  run.stage.reset();
  // Cleared before the main window hears of the end, so the state it publishes then already
  // says "not recording" (a capture failure ends the run without StopRecording).
  State().RecordingActive.store(false);
  // A save asked for just before the stop ("Save Replay: Yes") or in the run's last pass: the
  // buffer is whole until the next start clears it, and every queued picture is in it now.
  TakeSaveRequest(run, StatsSlot().load());
  run.encoder->Flush();
  run.encoder.reset();
  run.converter.reset();
  run.capture.reset();
  PostToMainWindow(WM_APP_RECORDER_STATE, 0);
  if (RecordingNotifications() && !State().SaveAtStop.exchange(false)) {
    PostOsdNotification("Recording Stopped", OSD_AMBER);
  }
}
