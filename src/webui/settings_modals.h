#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "app/config.h"
#include "platform/hotkeys.h"
#include "platform/screencast_portal.h"
#include "recorder/monitor_list.h"
#include "recorder/recorder_settings.h"

// The recorder and general settings dialogs of the page: the states that fill them when they
// open, and the main-window handlers that answer their buttons and apply what they send back.

// Registers the dialogs' main-window handlers.
void InstallSettingsModals();
// Its two halves, one per dialog.
void InstallRecordSettingsModal();
void InstallGeneralSettingsModal();

// The state texts for the given values (what the Post functions send, built from the live
// settings and a fresh monitor list).
[[nodiscard]] std::string BuildRecordSettingsState(const RecorderSettings& settings,
                                                   const std::vector<MonitorEntry>& monitors);
// `runner_path` is where the runner command's program was found, empty when it was not.
[[nodiscard]] std::string BuildGeneralSettingsState(const LauncherConfig& config, const std::string& runner_path);

// What the recorder dialog shows beside the monitor list and the shortcuts: the source in use,
// on a Wayland desktop how the monitors are recorded there (or that they cannot be), and which
// way the shortcuts reach the launcher.
[[nodiscard]] std::string BuildRecordSettingsSources(CaptureSource source, bool wayland,
                                                     const platform::PortalOffer& offer, platform::HotkeyPath hotkeys);

// Main thread; dropped while the page is not there.
void PostRecordSettingsState();
void PostGeneralSettingsState();

// The page asks whether a runner command it is editing can be started: answers
// {"type":"generalSettingsRunnerChecked","runner":"…","runnerPath":"…"}.
void CheckRunnerForPage(const std::string& runner);

// The program a settings reset starts again: the launcher's own file unless a test puts another
// here (a test binary must never start itself).
void SetRelaunchProgram(std::filesystem::path program);
