#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

// Where a recording takes its picture from. Unset follows the session: the game's window on a
// Wayland desktop, where the X server's root window holds nothing, the chosen monitor elsewhere.
enum class CaptureSource { Unset, GameWindow, Monitor };

// The recorder's settings, kept in section "ReplayBuffer" of launcher.ini. One live copy exists
// for the whole process; the capture, save and overlay code read it through LiveSettings().
struct RecorderSettings {
  std::int32_t Minutes = 2;
  std::int32_t Fps = 25;
  std::int32_t RamMB = 0;
  std::int32_t MonitorIndex = 0;
  std::string SaveFolder;
  std::uint32_t StartStopVK = 0;
  std::uint32_t StartStopMods = 0;
  std::uint32_t SaveVK = 0;
  std::uint32_t SaveMods = 0;
  bool PromptSaveOnStop = true;
  bool AutoStartOnPlay = false;
  bool StopOnWowExit = true;
  bool ShowRecIndicator = false;
  bool RecIndicatorLocked = true;
  std::int32_t RecIndicatorTop = 16;
  std::int32_t RecIndicatorRight = 16;
  CaptureSource Source = CaptureSource::Unset;  // "CaptureSource": "GameWindow", "Monitor" or empty

  bool operator==(const RecorderSettings&) const = default;
};

inline constexpr const char* kReplayBufferSection = "ReplayBuffer";

// Reads every key but "RecIndicatorLocked" (always true after loading), with defaults and clamps.
[[nodiscard]] RecorderSettings LoadRecorderSettings(const std::filesystem::path& ini_path);
// Writes every key; false when the file could not be written.
bool SaveRecorderSettings(const RecorderSettings& settings, const std::filesystem::path& ini_path);

// The screen-cast portal's token for the monitor the user chose last ("PortalRestoreToken" in the
// same section), kept apart from RecorderSettings: it is the portal's, the settings dialog never
// shows or saves it, and a capture thread stores each new one (a token is good for one session).
[[nodiscard]] std::string LoadPortalRestoreToken(const std::filesystem::path& ini_path);
bool SavePortalRestoreToken(const std::filesystem::path& ini_path, const std::string& token);

// The source a recording with these settings uses.
[[nodiscard]] CaptureSource EffectiveSource(const RecorderSettings& settings);
// The texts of a source in launcher.ini ("GameWindow", "Monitor", empty for Unset) and back; an
// unknown text is Unset.
[[nodiscard]] const char* SourceText(CaptureSource source);
[[nodiscard]] CaptureSource SourceFromText(std::string_view text);

// A copy of the live settings. Any thread.
[[nodiscard]] RecorderSettings LiveSettings();
// Replaces the live settings without side effects (the operations in recorder.h add those).
void StoreLiveSettings(const RecorderSettings& settings);
// Changes fields of the live settings under its lock.
void EditLiveSettings(const std::function<void(RecorderSettings&)>& change);

// The recorder's copy of the general setting "ShowRecordingNotifications".
void SetRecordingNotifications(bool on);
[[nodiscard]] bool RecordingNotifications();
