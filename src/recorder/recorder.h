#pragma once
// The replay recorder's operations for the rest of the program: the main window's handlers, the
// settings modal and start-up.
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/hotkeys.h"
#include "platform/overlays.h"
#include "recorder/monitor_list.h"
#include "recorder/recorder_settings.h"

// Registers the recorder's port and its main-window handlers (commands 110 and 112,
// WM_HOTKEY, WM_APP_RECORDER_STATE, WM_APP_INDICATOR_MOVED, WM_APP_GAME_EXITED and the
// notification message).
void InstallRecorder();

// Settings made live.
void ApplyRecorderSettings(const RecorderSettings& settings);
void ApplyRecorderSettingsAndRestart(const RecorderSettings& settings);
// Bit 1: the start/stop combination is taken, bit 2: the save combination is taken; the taken
// ones are zeroed in the live settings.
[[nodiscard]] std::uint32_t RegisterRecorderHotkeys();
void UnregisterRecorderHotkeys();
// Unsets the combination of hotkey `id` (HOTKEY_ID_START_STOP or HOTKEY_ID_SAVE) in `settings`.
void ClearHotkey(RecorderSettings& settings, std::uint32_t id);
// What the page hears of a taken combination, now or when the desktop refuses it later.
inline constexpr const char* kStartStopConflictJson = R"({"type":"recordSettingsConflict","field":"startStop"})";
inline constexpr const char* kSaveConflictJson = R"({"type":"recordSettingsConflict","field":"save"})";
// How the hotkeys reach the recorder now.
[[nodiscard]] platform::HotkeyPath RecorderHotkeyPath();
// Fills in a default save folder below the client folder when none is set; false (after a
// warning box) when there is no client folder either.
[[nodiscard]] bool EnsureReplaySaveFolder();

// After the main window exists: remembers it and creates the overlays. Before the window is
// destroyed: stops recording, removes the hotkeys and the overlays.
void RecorderInit();
void RecorderShutdown();

// The "Save Replay" question before a stop (main thread): Yes saves and stops, No stops, Cancel
// keeps recording, as does Yes within 15 s of the start ("Cannot Save Yet"). False when
// recording goes on.
bool AskSaveAndStop();

// Recording.
[[nodiscard]] bool StartRecording();
// The record button's start: the save folder, then the recording; a start refused for want of
// the FFmpeg libraries fetches them in the background for the next attempt.
void StartRecordingOrFetchFfmpeg();
void StopRecording();
enum class SaveRequestResult { Accepted = 0, NotRunning = 1, TooEarly = 2 };
// `tell_page`: the main window tells the page how the save ended (WM_APP_REPLAY_SAVE_DONE)
// once its file is written or has failed.
SaveRequestResult RequestReplaySave(bool tell_page = false);

// The indicator and its tip follow the live settings and the recording state. Main thread.
void RefreshRecIndicator();
// Cleared by the settings modal when it unlocks a locked indicator or resets its position.
void SetTipDismissed(bool dismissed);

// Where the recorder gets its desktop pieces; the X11 ones unless a test puts others here
// before RecorderInit.
struct RecorderDesktop {
  std::function<std::unique_ptr<platform::RecorderOverlays>(platform::OverlayCallbacks)> make_overlays;
  std::function<std::unique_ptr<platform::GlobalHotkeys>(platform::HotkeyCallback on_press,
                                                         platform::HotkeyCallback on_refused)>
      make_hotkeys;
};
void SetRecorderDesktop(RecorderDesktop desktop);
