// Starting and stopping a recording, and save requests.
#include "app/app_state.h"
#include "base/log.h"
#include "media/ffmpeg_loader.h"
#include "platform/platform.h"
#include "platform/window_capture.h"
#include "recorder/capture_thread.h"
#include "recorder/monitor_list.h"
#include "recorder/osd.h"
#include "recorder/recorder.h"
#include "recorder/recorder_state.h"
#include "recorder/replay_buffer.h"

namespace {

// StartRecording moves the notification to the recorded monitor with its wider size.
constexpr int kWideNotificationWidth = 450;
constexpr int kNotificationHeight = 80;

}  // namespace

bool StartRecording() {
  if (State().RecordingActive.load()) return true;
  if (!FfmpegLoaded() && !LoadFFmpeg()) {
    PostOsdNotification("Recording DLLs not ready yet, download in progress.", OSD_AMBER);
    return false;
  }
  const std::vector<MonitorEntry> list = EnumerateMonitors();
  std::optional<MonitorEntry> entry = MonitorAt(list, LiveSettings().MonitorIndex);
  const CaptureSource source = EffectiveSource(LiveSettings());
  // On a Wayland desktop the screen-cast portal picks the monitor; the X server's list (empty
  // without XWayland) only places the overlays.
  const bool portal_picks = source == CaptureSource::Monitor && platform::WaylandSession();
  if (!entry && !portal_picks) {
    PostOsdNotification("No monitors found.", OSD_RED);
    return false;
  }
  RecorderRuntime& rt = Runtime();
  if (rt.Overlays && entry) {
    rt.Overlays->PlaceNotification(entry->monitor.right - 470, entry->monitor.top + 20, kWideNotificationWidth,
                                   kNotificationHeight);
  }
  TheReplayBuffer().Clear();
  if (rt.CaptureThreadObject.joinable()) rt.CaptureThreadObject.join();
  State().RecordingActive.store(true);
  rt.RecordingStartTick.store(RecorderTick());
  rt.CaptureThreadObject =
      std::thread(CaptureThread, entry ? entry->adapterIndex : 0, entry ? entry->outputIndex : 0, source);
  RefreshRecIndicator();
  return true;
}

void StopRecording() {
  if (!State().RecordingActive.exchange(false)) return;
  RefreshRecIndicator();
  RecorderRuntime& rt = Runtime();
  if (rt.CaptureThreadObject.joinable()) rt.CaptureThreadObject.join();
}

SaveRequestResult RequestReplaySave(bool tell_page) {
  if (!State().RecordingActive.load()) {
    PostOsdNotification("Replay buffer is not running.", OSD_RED);
    return SaveRequestResult::NotRunning;
  }
  if (RecorderTick() - Runtime().RecordingStartTick.load() < 15000) {
    PostOsdNotification("Recording just started, try again in a few seconds.", OSD_AMBER);
    return SaveRequestResult::TooEarly;
  }
  PostOsdNotification("Saving replay...", OSD_GREEN);
  // Set first: the capture thread reads it once it has taken the request.
  if (tell_page) Runtime().PageAwaitsSave.store(true);
  Runtime().SaveRequested.store(true);
  return SaveRequestResult::Accepted;
}
