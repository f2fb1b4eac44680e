#pragma once
// State shared by the recorder's own files (not for the rest of the program).
#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "app/messages.h"
#include "platform/hotkeys.h"
#include "platform/message.h"
#include "platform/overlays.h"
#include "recorder/recorder.h"

// A save the page waits for has ended: wparam 1 when its file was written, 0 when not.
inline constexpr std::uint32_t WM_APP_REPLAY_SAVE_DONE = WM_APP + 60;
// The capture has seen only black pictures while a game ran: the page hears it too, since the
// notification window may not show on a Wayland desktop.
inline constexpr std::uint32_t WM_APP_REC_BLACK_SCREEN = WM_APP + 63;

struct RecorderRuntime {
  std::atomic<bool> SaveRequested{false};
  std::atomic<bool> PageAwaitsSave{false};  // taken with SaveRequested into the save's job
  std::atomic<std::uint64_t> RecordingStartTick{0};
  std::thread CaptureThreadObject;  // joined by StopRecording and the next StartRecording
  bool WindowKnown = false;         // set by RecorderInit
  bool TipDismissed = false;
  RecorderDesktop Desktop;
  std::unique_ptr<platform::RecorderOverlays> Overlays;
  std::unique_ptr<platform::GlobalHotkeys> Hotkeys;
};

[[nodiscard]] RecorderRuntime& Runtime();

// The current tick (ms) of the main loop's clock; 0 without a backend.
[[nodiscard]] std::uint64_t RecorderTick();
// Posts a message to the main window when there is one.
void PostToMainWindow(std::uint32_t id, std::uint64_t wparam);

// The indicator's drag, reported by the overlays (main thread).
void IndicatorDragStarted();
void IndicatorDragEnded(int left, int top, int right, int bottom);

// The notification message's handler, and whether the notification window exists (any thread
// reads it before posting).
std::int64_t HandleOsdNotify(platform::Message& m);
void SetNotificationWindowExists(bool exists);
