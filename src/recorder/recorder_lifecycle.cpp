// Making settings live, the hotkeys, the default save folder, and the recorder's start and end
// with the main window.
#include <chrono>
#include <filesystem>
#include <thread>

#include "app/app_state.h"
#include "app/config.h"
#include "app/messages.h"
#include "app/ports.h"
#include "base/log.h"
#include "platform/platform.h"
#include "recorder/osd.h"
#include "recorder/recorder.h"
#include "recorder/recorder_state.h"
#include "recorder/replay_save.h"

namespace fs = std::filesystem;

namespace {

// What the desktop shows the player when it asks to confirm a shortcut.
constexpr const char* kStartStopDescription = "Start or stop recording";
constexpr const char* kSaveDescription = "Save a replay";
constexpr const char* kStartStopRefusedJson =
    R"({"type":"notification","text":"The desktop did not accept the start/stop recording shortcut: choose another one in the recorder settings."})";
constexpr const char* kSaveRefusedJson =
    R"({"type":"notification","text":"The desktop did not accept the save replay shortcut: choose another one in the recorder settings."})";

void ClearLiveHotkey(std::uint32_t id) {
  EditLiveSettings([id](RecorderSettings& s) { ClearHotkey(s, id); });
}

}  // namespace

void ClearHotkey(RecorderSettings& settings, std::uint32_t id) {
  if (id == HOTKEY_ID_START_STOP) settings.StartStopVK = settings.StartStopMods = 0;
  if (id == HOTKEY_ID_SAVE) settings.SaveVK = settings.SaveMods = 0;
}

void ApplyRecorderSettings(const RecorderSettings& settings) {
  StoreLiveSettings(settings);
  RefreshRecIndicator();
}

void ApplyRecorderSettingsAndRestart(const RecorderSettings& settings) {
  if (State().RecordingActive.load()) {
    StopRecording();
    StoreLiveSettings(settings);
    (void)StartRecording();
  } else {
    StoreLiveSettings(settings);
  }
}

std::uint32_t RegisterRecorderHotkeys() {
  RecorderRuntime& rt = Runtime();
  if (!rt.WindowKnown) return 0;
  UnregisterRecorderHotkeys();
  if (!rt.Hotkeys) return 0;
  const RecorderSettings live = LiveSettings();
  std::uint32_t conflicts = 0;
  if (live.StartStopVK != 0 && !rt.Hotkeys->Register(HOTKEY_ID_START_STOP, live.StartStopMods | platform::kModNoRepeat,
                                                     live.StartStopVK, kStartStopDescription)) {
    ClearLiveHotkey(HOTKEY_ID_START_STOP);
    conflicts |= 1;
  }
  if (live.SaveVK != 0 &&
      !rt.Hotkeys->Register(HOTKEY_ID_SAVE, live.SaveMods | platform::kModNoRepeat, live.SaveVK, kSaveDescription)) {
    ClearLiveHotkey(HOTKEY_ID_SAVE);
    conflicts |= 2;
  }
  return conflicts;
}

platform::HotkeyPath RecorderHotkeyPath() {
  const RecorderRuntime& rt = Runtime();
  return rt.Hotkeys ? rt.Hotkeys->Path() : platform::HotkeyPath::Unavailable;
}

void UnregisterRecorderHotkeys() {
  RecorderRuntime& rt = Runtime();
  if (!rt.WindowKnown || !rt.Hotkeys) return;
  rt.Hotkeys->Unregister(HOTKEY_ID_START_STOP);
  rt.Hotkeys->Unregister(HOTKEY_ID_SAVE);
}

bool EnsureReplaySaveFolder() {
  if (!LiveSettings().SaveFolder.empty()) return true;
  const LauncherConfig config = ConfigSnapshot();
  if (config.ClientPath.empty()) {
    platform::MessageBoxSpec box;
    box.caption = "Recording Save Folder";
    box.text = "No save folder is configured for recordings.\r\nPlease click the Settings button (\u2699) to set one.";
    box.buttons = platform::Buttons::Ok;
    box.icon = platform::Icon::Warning;
    (void)platform::Current().Dialogs().ShowMessageBox(box);
    return false;
  }
  const fs::path client = config.ClientPath;
  fs::path folder;
  std::error_code ec;
  if (config.ClientType == 2) {
    folder = fs::is_directory(client / "_classic_era_", ec) ? client / "_classic_era_" / "Videos" : client / "Videos";
  } else {
    folder = client / "_classic_era_" / "Videos";
  }
  fs::create_directory(folder, ec);  // one level; the save creates parents when it must
  RecorderSettings s = LiveSettings();
  s.SaveFolder = folder.string();
  ApplyRecorderSettings(s);
  (void)SaveRecorderSettings(LiveSettings(), ConfigPath());
  return true;
}

void SetRecorderDesktop(RecorderDesktop desktop) { Runtime().Desktop = std::move(desktop); }

namespace {

void OnHotkeyPress(std::uint32_t id) { PostToMainWindow(WM_HOTKEY, id); }

// The desktop turned down (or later dropped) a combination that registration accepted, which the
// portal answers only after asking the player. It ends as a taken one does: cleared in the live
// settings and in launcher.ini, so the stored key is one that works, and reported to the page,
// whose dialog shows it as unset. The dialog may be closed by then, so a notice says it too.
void OnHotkeyRefused(std::uint32_t id) {
  if (id != HOTKEY_ID_START_STOP && id != HOTKEY_ID_SAVE) return;
  const bool start_stop = id == HOTKEY_ID_START_STOP;
  ClearLiveHotkey(id);
  (void)SaveRecorderSettings(LiveSettings(), ConfigPath());
  PostUiJson(start_stop ? kStartStopConflictJson : kSaveConflictJson);
  PostUiJson(start_stop ? kStartStopRefusedJson : kSaveRefusedJson);
}

}  // namespace

void RecorderInit() {
  RecorderRuntime& rt = Runtime();
  rt.WindowKnown = true;
  if (!rt.Desktop.make_overlays) rt.Desktop.make_overlays = platform::CreateRecorderOverlays;
  if (!rt.Desktop.make_hotkeys) rt.Desktop.make_hotkeys = platform::CreateGlobalHotkeys;
  rt.Overlays = rt.Desktop.make_overlays(platform::OverlayCallbacks{IndicatorDragStarted, IndicatorDragEnded});
  rt.Hotkeys = rt.Desktop.make_hotkeys(OnHotkeyPress, OnHotkeyRefused);
  SetNotificationWindowExists(rt.Overlays != nullptr);
  if (!rt.Overlays) LogLineShort("RecorderInit: no display for the recording overlays");
  if (!rt.Hotkeys) LogLineShort("RecorderInit: no display for global hotkeys");
  // Once per run, before any save: one instance writes the folder, so a working file found now
  // belongs to a save that the end of an earlier run cut off.
  if (const std::string folder = LiveSettings().SaveFolder; !folder.empty() && ReplaySavesRunning() == 0) {
    if (const int removed = RemoveLeftoverReplayParts(folder); removed > 0) {
      LogLineShort("RecorderInit: removed %d unfinished replay file(s) left by an earlier run", removed);
    }
  }
}

void RecorderShutdown() {
  StopRecording();
  RecorderRuntime& rt = Runtime();
  if (rt.CaptureThreadObject.joinable()) rt.CaptureThreadObject.join();
  // A replay being written when the launcher closes is the moment the player asked for: it gets
  // time to finish instead of being cut off with the process.
  for (int waited = 0; ReplaySavesRunning() > 0 && waited < 10000; waited += 20) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (ReplaySavesRunning() > 0) LogLineShort("RecorderShutdown: a replay save was still running");
  UnregisterRecorderHotkeys();
  rt.Hotkeys.reset();
  SetNotificationWindowExists(false);
  rt.Overlays.reset();
  rt.WindowKnown = false;
}
