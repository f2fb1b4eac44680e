/*
 * Reads and writes the recorder's section of launcher.ini and keeps the one live copy of the
 * settings that the rest of the recorder reads. LoadRecorderSettings reads each key, falls back to
 * the struct's defaults when a value is empty, then clamps the ranges. SaveRecorderSettings writes
 * every key back in one UpdateIni pass. The live copy sits behind a mutex, so LiveSettings hands
 * out copies and EditLiveSettings runs its change under the lock.
 */
#include "recorder/recorder_settings.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "app/ini_file.h"
#include "base/text.h"
#include "platform/window_capture.h"

namespace {

// Setting values are read through a 260-character buffer, as the settings file always was.
constexpr std::size_t kValueBuffer = 260;

// Function-local statics are built on first use, so the lock and the live copy exist before any
// thread reaches them, whatever order the start-up code runs in.
std::mutex& LiveLock() {
  static std::mutex lock;
  return lock;
}
RecorderSettings& Live() {
  static RecorderSettings live;
  return live;
}
std::atomic<bool>& NotificationsFlag() {
  static std::atomic<bool> on{true};
  return on;
}

// Empty text means "use the default"; anything else is a decimal with the launcher's rule.
std::int64_t ReadNumber(const IniFile& ini, const char* key, std::int64_t fallback) {
  const std::string text = ini.GetString(kReplayBufferSection, key, "", kValueBuffer);
  return text.empty() ? fallback : ParseDecimal(text);
}

// Clamps instead of truncating: a stored 5000000000 becomes INT32_MAX instead of wrapping, and the
// range clamps in LoadRecorderSettings then bring Minutes down to 60; RamMB and MonitorIndex get
// no further clamp.
std::int32_t ToInt32(std::int64_t v) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
}

// Hotkey values are stored unsigned and read like any other decimal, wrapping as a 32-bit
// unsigned conversion would.
std::uint32_t ReadHotkeyValue(const IniFile& ini, const char* key) {
  // A missing key reads as "0", which is an unset combination.
  return static_cast<std::uint32_t>(ParseDecimal(ini.GetString(kReplayBufferSection, key, "0", kValueBuffer)));
}

// A value from outside (the page, the portal) is stored up to its first line break: a break
// would start new lines, and sections, in launcher.ini.
std::string FirstLine(const std::string& text) { return text.substr(0, text.find_first_of("\r\n")); }

}  // namespace

RecorderSettings LoadRecorderSettings(const std::filesystem::path& ini_path) {
  const IniFile ini = IniFile::Load(ini_path);
  RecorderSettings s;
  // Each number passes its field's own default as the fallback, so a missing or empty key keeps
  // the struct's value (Minutes 2, Fps 25).
  s.Minutes = ToInt32(ReadNumber(ini, "Minutes", s.Minutes));
  s.Fps = ToInt32(ReadNumber(ini, "Fps", s.Fps));
  s.RamMB = ToInt32(ReadNumber(ini, "RamMB", s.RamMB));
  s.MonitorIndex = ToInt32(ReadNumber(ini, "MonitorIndex", s.MonitorIndex));
  // Any nonzero number counts as on; the fallbacks match the struct's defaults.
  s.PromptSaveOnStop = ReadNumber(ini, "PromptSaveOnStop", 1) != 0;
  s.AutoStartOnPlay = ReadNumber(ini, "AutoStartOnPlay", 0) != 0;
  s.StopOnWowExit = ReadNumber(ini, "StopOnWowExit", 1) != 0;
  s.ShowRecIndicator = ReadNumber(ini, "ShowRecIndicator", 0) != 0;
  s.RecIndicatorTop = ToInt32(ReadNumber(ini, "RecIndicatorTop", s.RecIndicatorTop));
  s.RecIndicatorRight = ToInt32(ReadNumber(ini, "RecIndicatorRight", s.RecIndicatorRight));
  s.SaveFolder = ini.GetString(kReplayBufferSection, "SaveFolder", "", kValueBuffer);
  s.StartStopVK = ReadHotkeyValue(ini, "StartStopVK");
  s.StartStopMods = ReadHotkeyValue(ini, "StartStopMods");
  s.SaveVK = ReadHotkeyValue(ini, "SaveVK");
  s.SaveMods = ReadHotkeyValue(ini, "SaveMods");
  s.Source = SourceFromText(ini.GetString(kReplayBufferSection, "CaptureSource", "", kValueBuffer));
  // The indicator always starts locked: an unlocked one is only for positioning in the settings.
  s.RecIndicatorLocked = true;

  // Clamped after reading, so out-of-range file values never reach the caller: Fps=10 becomes 15,
  // and Minutes=0 becomes 1.
  s.Minutes = std::clamp(s.Minutes, 1, 60);
  s.Fps = std::clamp(s.Fps, 15, 60);
  s.RecIndicatorTop = std::clamp(s.RecIndicatorTop, 0, 4000);
  s.RecIndicatorRight = std::clamp(s.RecIndicatorRight, 0, 4000);
  return s;
}

bool SaveRecorderSettings(const RecorderSettings& s, const std::filesystem::path& ini_path) {
  // Every key is set inside one UpdateIni call, and its result is the return value.
  return UpdateIni(ini_path, [&s](IniFile& ini) {
    const char* sec = kReplayBufferSection;
    ini.Set(sec, "Minutes", Format("%d", s.Minutes));
    ini.Set(sec, "Fps", Format("%d", s.Fps));
    ini.Set(sec, "RamMB", Format("%d", s.RamMB));
    ini.Set(sec, "MonitorIndex", Format("%d", s.MonitorIndex));
    ini.Set(sec, "SaveFolder", FirstLine(s.SaveFolder));
    ini.Set(sec, "StartStopVK", Format("%u", s.StartStopVK));
    ini.Set(sec, "StartStopMods", Format("%u", s.StartStopMods));
    ini.Set(sec, "SaveVK", Format("%u", s.SaveVK));
    ini.Set(sec, "SaveMods", Format("%u", s.SaveMods));
    ini.Set(sec, "PromptSaveOnStop", s.PromptSaveOnStop ? "1" : "0");
    ini.Set(sec, "AutoStartOnPlay", s.AutoStartOnPlay ? "1" : "0");
    ini.Set(sec, "StopOnWowExit", s.StopOnWowExit ? "1" : "0");
    ini.Set(sec, "ShowRecIndicator", s.ShowRecIndicator ? "1" : "0");
    // Written even though LoadRecorderSettings ignores it.
    ini.Set(sec, "RecIndicatorLocked", s.RecIndicatorLocked ? "1" : "0");
    ini.Set(sec, "RecIndicatorTop", Format("%d", s.RecIndicatorTop));
    ini.Set(sec, "RecIndicatorRight", Format("%d", s.RecIndicatorRight));
    ini.Set(sec, "CaptureSource", SourceText(s.Source));
  });
}

std::string LoadPortalRestoreToken(const std::filesystem::path& ini_path) {
  return IniFile::Load(ini_path).GetString(kReplayBufferSection, "PortalRestoreToken", "", kValueBuffer);
}

bool SavePortalRestoreToken(const std::filesystem::path& ini_path, const std::string& token) {
  return UpdateIni(ini_path,
                   [&token](IniFile& ini) { ini.Set(kReplayBufferSection, "PortalRestoreToken", FirstLine(token)); });
}

CaptureSource EffectiveSource(const RecorderSettings& settings) {
  if (settings.Source != CaptureSource::Unset) return settings.Source;
  // Decided on each call, not stored, so an Unset setting follows the current session each time a
  // recording starts.
  return platform::WaylandSession() ? CaptureSource::GameWindow : CaptureSource::Monitor;
}

const char* SourceText(CaptureSource source) {
  switch (source) {
    case CaptureSource::GameWindow:
      return "GameWindow";
    case CaptureSource::Monitor:
      return "Monitor";
    case CaptureSource::Unset:
      break;
  }
  // Unset and any value outside the enum give "", which SourceFromText reads back as Unset, so all
  // three values survive a save and load.
  return "";
}

CaptureSource SourceFromText(std::string_view text) {
  if (EqualsNoCase(text, "GameWindow")) return CaptureSource::GameWindow;
  if (EqualsNoCase(text, "Monitor")) return CaptureSource::Monitor;
  return CaptureSource::Unset;
}

RecorderSettings LiveSettings() {
  std::lock_guard lock(LiveLock());
  // A copy made under the lock, so the caller holds a consistent set of fields while other threads
  // edit.
  return Live();
}

void StoreLiveSettings(const RecorderSettings& settings) {
  std::lock_guard lock(LiveLock());
  Live() = settings;
}

void EditLiveSettings(const std::function<void(RecorderSettings&)>& change) {
  std::lock_guard lock(LiveLock());
  // `change` runs with the lock held, so it must not call LiveSettings, StoreLiveSettings or
  // EditLiveSettings itself, because std::mutex is not recursive.
  change(Live());
}

void SetRecordingNotifications(bool on) { NotificationsFlag().store(on); }
bool RecordingNotifications() { return NotificationsFlag().load(); }
