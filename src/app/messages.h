/*
 * Fixed identifiers for window messages, commands, timers and hotkeys, plus the status text table.
 * The application's own messages are offsets from WM_APP, so WM_APP_STATUS is 0x8000 + 1 = 0x8001
 * and WM_APP_SET_GAME_LOCALE is 0x8000 + 46 = 0x802E. A new message must take an offset no
 * constant here uses; offsets 15 to 19, 22 to 30 and 38 are taken by none.
 */
#pragma once
#include <array>
#include <cstdint>

#include "platform/message.h"

// The main window's message catalogue. Numbers are fixed: logs, tests and the page's actions
// refer to them.
inline constexpr std::uint32_t WM_APP = 0x8000;
inline constexpr std::uint32_t WM_COMMAND = 0x0111;
inline constexpr std::uint32_t WM_TIMER = 0x0113;
inline constexpr std::uint32_t WM_HOTKEY = 0x0312;
// Taken from the platform layer instead of a literal, so it always equals platform::kCloseMessage.
inline constexpr std::uint32_t WM_CLOSE = platform::kCloseMessage;
inline constexpr std::uint32_t WM_DESTROY = 0x0002;
inline constexpr std::uint32_t WM_CREATE = 0x0001;

inline constexpr std::uint32_t WM_APP_STATUS = WM_APP + 1;
inline constexpr std::uint32_t WM_APP_PROGRESS = WM_APP + 2;
inline constexpr std::uint32_t WM_APP_WORKER_DONE = WM_APP + 3;
inline constexpr std::uint32_t WM_APP_STATUS_TEXT = WM_APP + 4;
inline constexpr std::uint32_t WM_APP_PLAY_READY = WM_APP + 5;
inline constexpr std::uint32_t WM_APP_TRANSFER_DONE = WM_APP + 6;
inline constexpr std::uint32_t WM_APP_ASK_UPDATE = WM_APP + 7;
inline constexpr std::uint32_t WM_APP_APPLY_LAUNCHER_UPDATE = WM_APP + 8;
inline constexpr std::uint32_t WM_STARTUP_CHECK_DONE = WM_APP + 9;
inline constexpr std::uint32_t WM_APP_HERMES_LINE = WM_APP + 10;
inline constexpr std::uint32_t WM_APP_HERMES_EXITED = WM_APP + 11;
inline constexpr std::uint32_t WM_APP_WEB_MESSAGE = WM_APP + 12;
inline constexpr std::uint32_t WM_APP_SET_REALM = WM_APP + 13;
inline constexpr std::uint32_t WM_APP_GAME_EXITED = WM_APP + 14;
// The recorder and settings messages begin further up the range: WM_APP_RECORDER_STATE is 0x8000 +
// 20 = 0x8014 and WM_APP_OPEN_RECORD_SETTINGS is 0x8000 + 31 = 0x801F.
inline constexpr std::uint32_t WM_APP_RECORDER_STATE = WM_APP + 20;
inline constexpr std::uint32_t WM_APP_INDICATOR_MOVED = WM_APP + 21;
inline constexpr std::uint32_t WM_APP_OPEN_RECORD_SETTINGS = WM_APP + 31;
inline constexpr std::uint32_t WM_APP_RECORD_SETTINGS_BROWSE = WM_APP + 32;
inline constexpr std::uint32_t WM_APP_RECORD_SETTINGS_START_STOP = WM_APP + 33;
inline constexpr std::uint32_t WM_APP_RECORD_SETTINGS_CLOSE = WM_APP + 34;
inline constexpr std::uint32_t WM_APP_GENERAL_SETTINGS_CLOSE = WM_APP + 35;
inline constexpr std::uint32_t WM_APP_GENERAL_SETTINGS_EXE_BROWSE = WM_APP + 36;
inline constexpr std::uint32_t WM_APP_GENERAL_SETTINGS_RESET_CONFIRM = WM_APP + 37;
inline constexpr std::uint32_t WM_APP_GENERAL_SETTINGS_RESET_UI = WM_APP + 39;
inline constexpr std::uint32_t WM_APP_SELECT_RECENT_PATH = WM_APP + 40;
inline constexpr std::uint32_t WM_APP_GAME_LAUNCHED = WM_APP + 41;
inline constexpr std::uint32_t WM_APP_DELETE_RECENT_PATH = WM_APP + 42;
inline constexpr std::uint32_t WM_APP_SET_RECENT_PATH_TITLE = WM_APP + 43;
inline constexpr std::uint32_t WM_APP_REC_INDICATOR_APPLY = WM_APP + 44;
inline constexpr std::uint32_t WM_APP_REC_INDICATOR_RESET = WM_APP + 45;
inline constexpr std::uint32_t WM_APP_SET_GAME_LOCALE = WM_APP + 46;
// Ours, outside the catalogue's range: a second start asks this instance to come forward
// (wparam = the second start's user timestamp).
inline constexpr std::uint32_t WM_APP_BRING_TO_FRONT = WM_APP + 100;

// WM_COMMAND identifiers (wparam).
inline constexpr std::uint32_t CMD_PLAY = 101;
// Command identifiers, CMD_PLAY above included, arrive as WM_COMMAND's wparam and are looked up
// with FindCommandRoute, so each must be distinct within this list.
inline constexpr std::uint32_t CMD_BROWSE = 102;
inline constexpr std::uint32_t CMD_TRANSFER = 106;
inline constexpr std::uint32_t CMD_OPEN_FOLDER = 108;
inline constexpr std::uint32_t CMD_TOGGLE_RECORDING = 110;
inline constexpr std::uint32_t CMD_SAVE_REPLAY = 112;
inline constexpr std::uint32_t CMD_UPLOAD_REPLAYS = 113;
// Ours: the page's repair action and the client download's pause button.
inline constexpr std::uint32_t CMD_REPAIR_GAME_FILES = 114;
inline constexpr std::uint32_t CMD_PAUSE_DOWNLOAD = 115;
inline constexpr std::uint32_t CMD_RESUME_DOWNLOAD = 116;

// Timers.
inline constexpr std::uint32_t TIMER_UPDATE_PASS = 200;   // 24 h
// Only the identifiers live here; the intervals in these comments are not values this file stores.
inline constexpr std::uint32_t TIMER_FEED = 202;          // 5 min
inline constexpr std::uint32_t TIMER_LAUNCH_GRACE = 203;  // 3 s, one shot

// Global hotkeys.
inline constexpr std::uint32_t HOTKEY_ID_START_STOP = 1001;
// Hotkey identifiers start at 1001, apart from the command ids (101 to 116) and the timer ids (200
// to 203).
inline constexpr std::uint32_t HOTKEY_ID_SAVE = 1002;

// The size 12 is fixed by the array type: a thirteenth string fails to compile, while dropping one
// leaves the last slot a null pointer.
inline constexpr std::array<const char*, 12> StatusTable = {
    "Checking for updates...",
    "Downloading HermesProxy update...",
    "Extracting HermesProxy... (this may take a few minutes)",
    "Downloading client...",
    "Extracting client... (this may take a few minutes)",
    "Downloading QUORVEL addon...",
    "Extracting QUORVEL addon... (this may take a few minutes)",
    "Transferring UI, macros, addons and settings...",
    "Ready to Play",
    "Error - check your connection or installation path.",
    "Launching...",
    "Select a new or existing installation folder",
};
