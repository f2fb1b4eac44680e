// The recorder settings dialog's handlers: its folder picker, its start/stop button, closing it,
// and the indicator options it applies while it is open.
#include <algorithm>
#include <string>

#include "app/app_state.h"
#include "app/config.h"
#include "app/messages.h"
#include "app/ports.h"
#include "json/json_reader.h"
#include "json/json_text.h"
#include "platform/platform.h"
#include "platform/screencast_portal.h"
#include "platform/window_capture.h"
#include "recorder/recorder.h"
#include "webui/settings_modals.h"
#include "webui/state_publisher.h"

namespace {

constexpr const char* kHideModal = R"({"type":"hideModal"})";

std::string_view Text(const platform::Message& m) {
  const std::string* text = m.Get<std::string>();
  return text ? std::string_view(*text) : std::string_view();
}

std::int32_t ClampIndicatorOffset(int v) { return v < 1 ? 0 : std::min(v, 4000); }

// The dialog's values over `s`, each key the page left out keeping the field as it is, except the
// save folder and the hotkeys, which a missing key empties.
void ApplyDialogKeys(std::string_view t, RecorderSettings& s) {
  s.MonitorIndex = JsonGetInt(t, "monitorIndex", s.MonitorIndex);
  s.Minutes = std::clamp(JsonGetInt(t, "minutes", s.Minutes), 1, 60);
  s.Fps = std::clamp(JsonGetInt(t, "fps", s.Fps), 15, 60);
  s.SaveFolder = JsonGetString(t, "saveFolder");
  s.PromptSaveOnStop = JsonGetBool(t, "promptSaveOnStop", s.PromptSaveOnStop);
  s.AutoStartOnPlay = JsonGetBool(t, "autoStartOnPlay", s.AutoStartOnPlay);
  s.StopOnWowExit = JsonGetBool(t, "stopOnWowExit", s.StopOnWowExit);
  s.ShowRecIndicator = JsonGetBool(t, "showRecIndicator", s.ShowRecIndicator);
  s.RecIndicatorLocked = JsonGetBool(t, "recIndicatorLocked", s.RecIndicatorLocked);
  s.RecIndicatorTop = ClampIndicatorOffset(JsonGetInt(t, "recIndicatorTop", s.RecIndicatorTop));
  s.RecIndicatorRight = ClampIndicatorOffset(JsonGetInt(t, "recIndicatorRight", s.RecIndicatorRight));
  s.StartStopVK = static_cast<std::uint32_t>(JsonGetInt(t, "startStopVK", 0));
  s.StartStopMods = static_cast<std::uint32_t>(JsonGetInt(t, "startStopMods", 0));
  s.SaveVK = static_cast<std::uint32_t>(JsonGetInt(t, "saveVK", 0));
  s.SaveMods = static_cast<std::uint32_t>(JsonGetInt(t, "saveMods", 0));
  // Only a page that was told of the sources sends one; without it the source stays.
  const std::string source = JsonGetString(t, "captureSource");
  if (source == "game") s.Source = CaptureSource::GameWindow;
  if (source == "monitor") s.Source = CaptureSource::Monitor;
}

}  // namespace

std::string BuildRecordSettingsSources(CaptureSource source, bool wayland, const platform::PortalOffer& offer,
                                       platform::HotkeyPath hotkeys) {
  std::string monitor_note;
  if (wayland && offer.screencast_monitors) {
    monitor_note =
        "On this Wayland desktop a monitor is recorded through the desktop's screen-sharing portal: it asks once "
        "which screen to share and remembers the choice.";
  } else if (wayland) {
    monitor_note =
        "On this Wayland desktop a monitor can only be recorded through the desktop's screen-sharing portal, "
        "which this desktop does not offer: choose the game window.";
  }
  std::string path = "none";
  std::string note =
      "Shortcuts are not available: there is neither an X11 display nor the desktop's global-shortcuts portal.";
  if (hotkeys == platform::HotkeyPath::PortalGlobalShortcuts) {
    path = "portal-global-shortcuts";
    note =
        "Shortcuts go through the desktop's global-shortcuts portal and work whichever window has the focus; the "
        "desktop may ask you to confirm them.";
  } else if (hotkeys == platform::HotkeyPath::X11Grab && !wayland) {
    path = "x11-grab";
    note = "Shortcuts use an X11 key grab and work whichever window has the focus.";
  } else if (hotkeys == platform::HotkeyPath::X11Grab) {
    path = "x11-grab";
    note =
        "Shortcuts use an X11 key grab: on this Wayland desktop they work only while the game's window (or another "
        "X11 window) has the focus.";
    // The portal is there but not in use: it went away while the launcher ran or refused a session.
    if (offer.global_shortcuts) note += " The desktop's global-shortcuts portal could not be used.";
  }
  return JsonText({{"type", "recordSettingsSources"},
                   {"captureSource", source == CaptureSource::GameWindow ? "game" : "monitor"},
                   {"wayland", wayland},
                   {"monitorNote", monitor_note},
                   {"hotkeyPath", path},
                   {"hotkeys", note}});
}

namespace {

std::int64_t OnOpen(platform::Message&) {
  webui::ShowUiModal("recordSettings");
  PostRecordSettingsState();
  const bool wayland = platform::WaylandSession();
  // Only a Wayland desktop needs the portal; elsewhere the bus is not asked at all.
  const platform::PortalOffer offer = wayland ? platform::ProbePortal(1000) : platform::PortalOffer{};
  webui::PostUiJson(BuildRecordSettingsSources(EffectiveSource(LiveSettings()), wayland, offer, RecorderHotkeyPath()));
  return 0;
}

std::int64_t OnBrowse(platform::Message&) {
  const std::string current = LiveSettings().SaveFolder;
  const auto folder = platform::Current().Dialogs().PickFolder("Choose folder to save replays in", current);
  if (!folder) return 0;
  webui::PostUiJson(JsonText({{"type", "recordSettingsFolderChosen"}, {"folder", folder->string()}}));
  return 0;
}

std::int64_t OnStartStop(platform::Message& m) {
  RecorderSettings s = LiveSettings();
  ApplyDialogKeys(Text(m), s);
  ApplyRecorderSettings(s);
  UnregisterRecorderHotkeys();
  const std::uint32_t conflicts = RegisterRecorderHotkeys();
  // Both taken keys are reported at once here: the button does not close the dialog.
  if (conflicts & 1) {
    ClearHotkey(s, HOTKEY_ID_START_STOP);
    ApplyRecorderSettings(s);
    webui::PostUiJson(kStartStopConflictJson);
  }
  if (conflicts & 2) {
    ClearHotkey(s, HOTKEY_ID_SAVE);
    ApplyRecorderSettings(s);
    webui::PostUiJson(kSaveConflictJson);
  }
  if (!State().RecordingActive.load()) {
    // A refused start's notice says a download of the FFmpeg libraries runs.
    StartRecordingOrFetchFfmpeg();
  } else if (LiveSettings().PromptSaveOnStop) {
    (void)AskSaveAndStop();
  } else {
    StopRecording();
  }
  webui::PostStateToWebView(false);
  return 0;
}

std::int64_t OnClose(platform::Message& m) {
  RecorderSettings s = LiveSettings();
  ApplyDialogKeys(Text(m), s);
  // The indicator is never left draggable once the dialog is gone.
  s.RecIndicatorLocked = true;
  ApplyRecorderSettings(s);
  const std::uint32_t conflicts = RegisterRecorderHotkeys();
  // One conflict per close: the dialog stays open on the first, the next close reports the other.
  if (conflicts & 1) {
    ClearHotkey(s, HOTKEY_ID_START_STOP);
    ApplyRecorderSettings(s);
    (void)SaveRecorderSettings(s, ConfigPath());
    webui::PostUiJson(kStartStopConflictJson);
  } else if (conflicts & 2) {
    ClearHotkey(s, HOTKEY_ID_SAVE);
    ApplyRecorderSettings(s);
    (void)SaveRecorderSettings(s, ConfigPath());
    webui::PostUiJson(kSaveConflictJson);
  } else {
    (void)SaveRecorderSettings(s, ConfigPath());
    webui::PostUiJson(kHideModal);
    webui::PostStateToWebView(false);
  }
  return 0;
}

std::int64_t OnIndicatorApply(platform::Message& m) {
  const std::string_view t = Text(m);
  RecorderSettings s = LiveSettings();
  const bool was_locked = s.RecIndicatorLocked;
  s.ShowRecIndicator = JsonGetBool(t, "showRecIndicator", s.ShowRecIndicator);
  s.RecIndicatorLocked = JsonGetBool(t, "recIndicatorLocked", s.RecIndicatorLocked);
  ApplyRecorderSettings(s);
  (void)SaveRecorderSettings(s, ConfigPath());
  if (was_locked && !s.RecIndicatorLocked) {
    SetTipDismissed(false);  // the drag tip shows again for the newly movable indicator
    RefreshRecIndicator();
  }
  return 0;
}

std::int64_t OnIndicatorReset(platform::Message&) {
  RecorderSettings s = LiveSettings();
  s.RecIndicatorTop = 16;
  s.RecIndicatorRight = 16;
  ApplyRecorderSettings(s);
  (void)SaveRecorderSettings(s, ConfigPath());
  SetTipDismissed(false);
  RefreshRecIndicator();
  return 0;
}

}  // namespace

void InstallRecordSettingsModal() {
  RouteMessage(WM_APP_OPEN_RECORD_SETTINGS, OnOpen);
  RouteMessage(WM_APP_RECORD_SETTINGS_BROWSE, OnBrowse);
  RouteMessage(WM_APP_RECORD_SETTINGS_START_STOP, OnStartStop);
  RouteMessage(WM_APP_RECORD_SETTINGS_CLOSE, OnClose);
  RouteMessage(WM_APP_REC_INDICATOR_APPLY, OnIndicatorApply);
  RouteMessage(WM_APP_REC_INDICATOR_RESET, OnIndicatorReset);
}
