// The recorder settings dialog: the page's actions through the dispatcher and the window
// procedure to the live settings, launcher.ini, the hotkeys and the page's answers.
#include <gtest/gtest.h>

#include <functional>

#include "app/app_state.h"
#include "app/config.h"
#include "app/messages.h"
#include "json/json_reader.h"
#include "recorder/recorder.h"
#include "settings_fixture.h"
#include "webui/settings_modals.h"

namespace {

// The three replies a close can produce; a conflict reply keeps the dialog open, and hideModal
// closes it.
constexpr const char* kStartStopConflict = R"({"type":"recordSettingsConflict","field":"startStop"})";
constexpr const char* kSaveConflict = R"({"type":"recordSettingsConflict","field":"save"})";
constexpr const char* kHide = R"({"type":"hideModal"})";

// SetUp applies base as the live recorder settings, including the start/stop key 0x77 with mods 2.
// Every case starts from these settings.
class RecordSettingsTest : public SettingsFixture {
 protected:
  void SetUp() override {
    SettingsFixture::SetUp();
    base.Minutes = 7;
    base.Fps = 30;
    base.MonitorIndex = 1;
    base.SaveFolder = "/old/replays";
    base.PromptSaveOnStop = false;
    base.ShowRecIndicator = true;
    base.RecIndicatorTop = 50;
    base.RecIndicatorRight = 60;
    base.StartStopVK = 0x77;
    base.StartStopMods = 2;
    ApplyRecorderSettings(base);
  }
  RecorderSettings base;
};

// Each case reapplies base, sends the close, and then requires both the live settings and the
// settings loaded back from launcher.ini to equal base changed by the case, with one hideModal
// reply.
TEST_F(RecordSettingsTest, CloseAppliesClampsAndSavesEveryKey) {
  struct Case {
    const char* name;
    std::string json;
    std::function<void(RecorderSettings&)> expect;  // applied to `base`
  };
  const Case cases[] = {
      {"every key",
       R"({"action":"recordSettingsClose","monitorIndex":0,"minutes":10,"fps":60,"saveFolder":"/new \"q\"","promptSaveOnStop":true,"autoStartOnPlay":true,"stopOnWowExit":false,"showRecIndicator":false,"recIndicatorLocked":false,"recIndicatorTop":120,"recIndicatorRight":1,"startStopVK":82,"startStopMods":6,"saveVK":120,"saveMods":1})",
       [](RecorderSettings& s) {
         s.MonitorIndex = 0, s.Minutes = 10, s.Fps = 60, s.SaveFolder = "/new \"q\"";
         s.PromptSaveOnStop = true, s.AutoStartOnPlay = true, s.StopOnWowExit = false, s.ShowRecIndicator = false;
         s.RecIndicatorTop = 120, s.RecIndicatorRight = 1;
         s.StartStopVK = 82, s.StartStopMods = 6, s.SaveVK = 120, s.SaveMods = 1;
       }},
      {"out of range",
       R"({"action":"recordSettingsClose","minutes":0,"fps":100,"recIndicatorTop":-3,"recIndicatorRight":5000,"saveFolder":"/f"})",
       [](RecorderSettings& s) {
         // Clamping traced: minutes 0 becomes 1, fps 100 becomes 60, top -3 becomes 0 and right
         // 5000 becomes 4000.
         s.Minutes = 1, s.Fps = 60, s.RecIndicatorTop = 0, s.RecIndicatorRight = 4000, s.SaveFolder = "/f";
         // No hotkeys were sent, so both keys and their modifiers end at 0.
         s.StartStopVK = s.StartStopMods = 0;
       }},
      {"other ends of the ranges",
       R"({"action":"recordSettingsClose","minutes":61,"fps":14,"recIndicatorTop":0,"recIndicatorRight":4001,"saveFolder":"/f"})",
       [](RecorderSettings& s) {
         // The upper and lower ends: minutes 61 becomes 60, fps 14 becomes 15, right 4001 becomes
         // 4000, and top 0 is kept.
         s.Minutes = 60, s.Fps = 15, s.RecIndicatorTop = 0, s.RecIndicatorRight = 4000, s.SaveFolder = "/f";
         s.StartStopVK = s.StartStopMods = 0;
       }},
      {"the game window as source", R"({"action":"recordSettingsClose","captureSource":"game","saveFolder":"/f"})",
       [](RecorderSettings& s) {
         s.Source = CaptureSource::GameWindow, s.SaveFolder = "/f";
         s.StartStopVK = s.StartStopMods = 0;
       }},
      {"a monitor as source",
       R"({"action":"recordSettingsClose","captureSource":"monitor","monitorIndex":0,"saveFolder":"/f"})",
       [](RecorderSettings& s) {
         s.Source = CaptureSource::Monitor, s.MonitorIndex = 0, s.SaveFolder = "/f";
         s.StartStopVK = s.StartStopMods = 0;
       }},
      // Missing keys keep their fields, except the folder and the hotkeys, which they empty.
      {"nothing sent", R"({"action":"recordSettingsClose"})",
       [](RecorderSettings& s) {
         s.SaveFolder.clear();
         s.StartStopVK = s.StartStopMods = 0;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ApplyRecorderSettings(base);
    PageSends(c.json);
    RecorderSettings want = base;
    c.expect(want);
    // Even the "every key" case, which sends recIndicatorLocked false, ends locked after a close.
    want.RecIndicatorLocked = true;  // whatever the page sent
    EXPECT_EQ(LiveSettings(), want);
    EXPECT_EQ(LoadRecorderSettings(ConfigPath()), want);
    EXPECT_NE(IniText().find("RecIndicatorLocked=1"), std::string::npos);
    EXPECT_EQ(Answers(), std::vector<std::string>{kHide});
  }
  // The chosen keys are registered at once.
  EXPECT_TRUE(hotkeys->registered.empty());
  PageSends(R"({"action":"recordSettingsClose","saveFolder":"/f","startStopVK":120,"startStopMods":3,"saveVK":49})");
  // Each key is registered as (modifiers | kModNoRepeat, key); the missing saveMods reads as 0, so
  // the save key gets kModNoRepeat alone with 49.
  EXPECT_EQ(hotkeys->registered[HOTKEY_ID_START_STOP], std::make_pair(3u | platform::kModNoRepeat, 120u));
  EXPECT_EQ(hotkeys->registered[HOTKEY_ID_SAVE], std::make_pair(0u | platform::kModNoRepeat, 49u));
}

// taken holds the (modifiers, key) pairs the fake refuses, which match both keys in `keys`. A
// close reports only the first conflict: start/stop is cleared, while the save key 0x78 stays live
// and is reported only on the next close. The start/stop button reports both conflicts at once and
// stores nothing.
TEST_F(RecordSettingsTest, TakenHotkeysOneConflictPerCloseBothAtOnceOnTheButton) {
  hotkeys->taken = {{2, 0x77}, {0, 0x78}};
  const std::string keys = R"(,"saveFolder":"/f","startStopVK":119,"startStopMods":2,"saveVK":120,"saveMods":0})";

  PageSends(R"({"action":"recordSettingsClose")" + keys);
  EXPECT_EQ(Answers(), std::vector<std::string>{kStartStopConflict});  // the dialog stays open
  EXPECT_EQ(LiveSettings().StartStopVK, 0u);
  EXPECT_EQ(LiveSettings().SaveVK, 0x78u);  // not reported yet: it comes with the next close
  EXPECT_EQ(LoadRecorderSettings(ConfigPath()).StartStopVK, 0u);

  // The page shows the start/stop key as unset and closes again.
  PageSends(R"({"action":"recordSettingsClose","saveFolder":"/f","startStopVK":0,"saveVK":120})");
  EXPECT_EQ(Answers(), std::vector<std::string>{kSaveConflict});
  // The second close reports the save key, and it is stored in launcher.ini as 0.
  EXPECT_EQ(LoadRecorderSettings(ConfigPath()).SaveVK, 0u);
  PageSends(R"({"action":"recordSettingsClose","saveFolder":"/f"})");
  EXPECT_EQ(Answers(), std::vector<std::string>{kHide});

  // The start/stop button reports both at once and writes nothing.
  std::filesystem::remove(ConfigPath());
  PageSends(R"({"action":"recordSettingsStartStop")" + keys);
  EXPECT_EQ(Answers(), (std::vector<std::string>{kStartStopConflict, kSaveConflict}));
  EXPECT_EQ(LiveSettings().StartStopVK, 0u);
  EXPECT_EQ(LiveSettings().SaveVK, 0u);
  EXPECT_FALSE(std::filesystem::exists(ConfigPath()));
}

TEST_F(RecordSettingsTest, StartStopButtonStopsARecordingAndAsksFirstWhenSet) {
  // A recording as the window sees it, without a capture thread behind it.
  State().RecordingActive = true;
  // With promptSaveOnStop false the button stops the recording without any dialog.
  PageSends(R"({"action":"recordSettingsStartStop","saveFolder":"/f","promptSaveOnStop":false})");
  EXPECT_FALSE(State().RecordingActive.load());
  EXPECT_TRUE(desk->dialogs.Shown().empty());

  State().RecordingActive = true;
  desk->dialogs.QueueAnswer(platform::IdCancel);
  PageSends(R"({"action":"recordSettingsStartStop","saveFolder":"/f","promptSaveOnStop":true})");
  ASSERT_EQ(desk->dialogs.Shown().size(), 1u);
  EXPECT_EQ(desk->dialogs.Shown()[0].caption, "Save Replay");
  EXPECT_TRUE(State().RecordingActive.load());  // Cancel keeps recording
  State().RecordingActive = false;

  // Stopped, without a save folder or client folder: the warning, and no recording.
  PageSends(R"({"action":"recordSettingsStartStop"})");
  ASSERT_EQ(desk->dialogs.Shown().size(), 2u);
  EXPECT_EQ(desk->dialogs.Shown()[1].caption, "Recording Save Folder");
  EXPECT_FALSE(State().RecordingActive.load());
}

// Opening answers in order with showModal, the state and then the sources. Browse sends the chosen
// folder with its quotes escaped; a cancelled picker (nullopt) sends nothing, though both calls
// showed a folder dialog with the same title.
TEST_F(RecordSettingsTest, OpeningSendsTheStateAfterTheModalAndBrowseAnswersWithTheFolder) {
  PageSends(R"({"action":"openRecordSettings"})");
  const std::vector<std::string> opened = Answers();
  ASSERT_EQ(opened.size(), 3u);
  EXPECT_EQ(opened[0], R"({"type":"showModal","modal":"recordSettings"})");
  EXPECT_EQ(opened[1].rfind(R"({"type":"recordSettingsState","monitors":)", 0), 0u) << opened[1];
  EXPECT_NE(opened[1].find(R"("saveFolder":"/old/replays")"), std::string::npos);
  // No source chosen and no Wayland here: the monitor, and shortcuts that work everywhere.
  EXPECT_EQ(opened[2].rfind(
                R"({"type":"recordSettingsSources","captureSource":"monitor","wayland":false,"monitorNote":"",)", 0),
            0u)
      << opened[2];

  desk->dialogs.QueueFolder(std::filesystem::path("/media/my \"clips\""));
  PageSends(R"({"action":"recordSettingsBrowse"})");
  desk->dialogs.QueueFolder(std::nullopt);
  PageSends(R"({"action":"recordSettingsBrowse"})");
  EXPECT_EQ(Answers(),
            std::vector<std::string>{R"({"type":"recordSettingsFolderChosen","folder":"/media/my \"clips\""})"});
  EXPECT_EQ(desk->dialogs.FolderTitles(),
            (std::vector<std::string>{"Choose folder to save replays in", "Choose folder to save replays in"}));
  EXPECT_EQ(LiveSettings().SaveFolder, "/old/replays");  // nothing stored until the dialog closes
}

// What the dialog says of the monitors and the shortcuts on each kind of desktop.
TEST(RecordSettingsSources, SayHowMonitorsAreRecordedAndWhichShortcutsAreActive) {
  using platform::HotkeyPath;
  struct Case {
    const char* name;
    bool wayland;
    platform::PortalOffer offer;
    HotkeyPath hotkeys;
    const char* monitor_note;  // a part of it; "" for none at all
    const char* hotkey_path;
    const char* hotkey_note;  // a part of it
  };
  const Case cases[] = {
      {"X11", false, {}, HotkeyPath::X11Grab, "", "x11-grab", "work whichever window has the focus"},
      {"Wayland, no portal",
       true,
       {},
       HotkeyPath::X11Grab,
       "which this desktop does not offer: choose the game window",
       "x11-grab",
       "work only while the game's window"},
      {"Wayland, screen-cast portal",
       true,
       {true, 4, false},
       HotkeyPath::X11Grab,
       "asks once which screen to share and remembers",
       "x11-grab",
       "work only while the game's window"},
      {"Wayland, both portals",
       true,
       {true, 5, true},
       HotkeyPath::PortalGlobalShortcuts,
       "asks once which screen",
       "portal-global-shortcuts",
       "global-shortcuts portal and work whichever window has the focus"},
      {"Wayland, a shortcuts portal that went away",
       true,
       {true, 5, true},
       HotkeyPath::X11Grab,
       "asks once which screen",
       "x11-grab",
       "only while the game's window (or another X11 window) has the focus. The desktop's global-shortcuts portal "
       "could not be used."},
      {"no display and no portal",
       true,
       {},
       HotkeyPath::Unavailable,
       "choose the game window",
       "none",
       "not available"},
  };
  for (const Case& c : cases) {
    const std::string j = BuildRecordSettingsSources(CaptureSource::Monitor, c.wayland, c.offer, c.hotkeys);
    const std::string note = JsonGetString(j, "monitorNote");
    // An empty expected note is compared exactly, because every string contains "" and a substring
    // test would always pass.
    if (*c.monitor_note) {
      EXPECT_NE(note.find(c.monitor_note), std::string::npos) << c.name << ": " << j;
    } else {
      EXPECT_EQ(note, "") << c.name;
    }
    EXPECT_EQ(JsonGetString(j, "hotkeyPath"), c.hotkey_path) << c.name;
    EXPECT_NE(JsonGetString(j, "hotkeys").find(c.hotkey_note), std::string::npos) << c.name << ": " << j;
  }
}

// The desktop turns a shortcut down after registration accepted it (the portal asks the player
// first): it is cleared in the live settings and launcher.ini, the page hears the same conflict as
// for a taken key and a notice; the other one stays. The dialog says which path the shortcuts take.
TEST_F(RecordSettingsTest, AShortcutTheDesktopRefusesLaterEndsAsATakenOne) {
  // The fake reports the portal shortcut path, and each registration stores a refuse callback that
  // can reject a key afterwards.
  hotkeys->path = platform::HotkeyPath::PortalGlobalShortcuts;
  struct Case {
    std::uint32_t id;
    const char* conflict;
    const char* notice;                    // for a dialog closed by then
    std::uint32_t start_stop_vk, save_vk;  // left afterwards
  };
  const Case cases[] = {
      {HOTKEY_ID_START_STOP, kStartStopConflict,
       R"({"type":"notification","text":"The desktop did not accept the start/stop recording shortcut: choose another one in the recorder settings."})",
       0, 120},
      {HOTKEY_ID_SAVE, kSaveConflict,
       R"({"type":"notification","text":"The desktop did not accept the save replay shortcut: choose another one in the recorder settings."})",
       119, 0}};
  for (const Case& c : cases) {
    // Every iteration registers both keys again, so the second case starts with start/stop 119
    // restored after the first case cleared it.
    PageSends(R"({"action":"recordSettingsClose","saveFolder":"/f","startStopVK":119,"startStopMods":2,"saveVK":120})");
    ASSERT_EQ(Answers(), std::vector<std::string>{kHide});
    // The callback exists only once registration has set it, so calling it without this check
    // could call an empty std::function.
    ASSERT_TRUE(hotkeys->refuse);
    hotkeys->refuse(c.id);
    EXPECT_EQ(Answers(), (std::vector<std::string>{c.conflict, c.notice})) << c.id;
    EXPECT_EQ(LiveSettings().StartStopVK, c.start_stop_vk) << c.id;
    EXPECT_EQ(LiveSettings().SaveVK, c.save_vk) << c.id;
    const RecorderSettings stored = LoadRecorderSettings(ConfigPath());
    EXPECT_EQ(stored.StartStopVK, c.start_stop_vk) << c.id;
    EXPECT_EQ(stored.SaveVK, c.save_vk) << c.id;
  }
  // Reopening the dialog reports the path the shortcuts took, here the portal one.
  PageSends(R"({"action":"openRecordSettings"})");
  const std::vector<std::string> opened = Answers();
  ASSERT_EQ(opened.size(), 3u);
  EXPECT_EQ(JsonGetString(opened[2], "hotkeyPath"), "portal-global-shortcuts") << opened[2];
}

// The drag tip shows while the indicator is unlocked and goes away after one drag or when the
// indicator is locked. Unlocking it through the dialog shows the tip again, and each apply saves
// the lock state.
TEST_F(RecordSettingsTest, IndicatorApplyAndResetSaveAndBringTheDragTipBack) {
  // Unlocked and dragged once: the tip is dismissed.
  PageSends(R"({"action":"recIndicatorApply","showRecIndicator":true,"recIndicatorLocked":false})");
  EXPECT_TRUE(overlays->tip_visible);
  overlays->callbacks.drag_started();
  EXPECT_FALSE(overlays->tip_visible);
  // Locked and unlocked again through the dialog: the tip is back.
  PageSends(R"({"action":"recIndicatorApply","recIndicatorLocked":true})");
  EXPECT_FALSE(overlays->tip_visible);
  PageSends(R"({"action":"recIndicatorApply","recIndicatorLocked":false})");
  EXPECT_TRUE(overlays->tip_visible);
  EXPECT_NE(IniText().find("RecIndicatorLocked=0"), std::string::npos);

  overlays->callbacks.drag_started();
  // The reset moves the indicator to 16 from the top and from the right, saves this, moves the
  // overlay there, and shows the tip again although a drag had dismissed it.
  PageSends(R"({"action":"recIndicatorReset"})");
  EXPECT_EQ(LiveSettings().RecIndicatorTop, 16);
  EXPECT_EQ(LiveSettings().RecIndicatorRight, 16);
  EXPECT_EQ(LoadRecorderSettings(ConfigPath()).RecIndicatorTop, 16);
  EXPECT_TRUE(overlays->tip_visible);
  EXPECT_EQ(overlays->indicator_y, 16);
}

// RecorderSettings defaults fill every field the test leaves unset (minutes 2, fps 25 and so on).
// Monitor names are "Monitor N  WxH" with two spaces, sized from the rectangle: the second is
// 4480-2560 = 1920 wide by 1080-0 = 1080 high. Only the primary monitor gets " [Primary]". The é
// passes through unescaped, while the quote and backslash are escaped. The modifiers print as
// unsigned 2147483650.
TEST(RecordSettingsState, TemplateWithTwoMonitors) {
  RecorderSettings s;
  s.MonitorIndex = 1;
  s.SaveFolder = "/home/p/Vid\u00e9os \"best\"\\";
  s.StartStopVK = 0x77;
  s.StartStopMods = 0x80000002u;  // unsigned, never negative
  s.SaveVK = 0x78;
  const auto monitors =
      BuildMonitorList({{{0, 0, 2560, 1440}, true, "DP-1"}, {{2560, 0, 4480, 1080}, false, "HDMI-1"}});
  EXPECT_EQ(BuildRecordSettingsState(s, monitors),
            R"({"type":"recordSettingsState","monitors":[{"index":0,"name":"Monitor 1  2560x1440  [Primary]"},)"
            R"({"index":1,"name":"Monitor 2  1920x1080"}],"monitorIndex":1,"minutes":2,"fps":25,)"
            R"("saveFolder":"/home/p/Vidéos \"best\"\\","promptSaveOnStop":true,"autoStartOnPlay":false,)"
            R"("stopOnWowExit":true,"startStopVK":119,"startStopMods":2147483650,"saveVK":120,"saveMods":0,)"
            R"("showRecIndicator":false,"recIndicatorLocked":true,"recIndicatorTop":16,"recIndicatorRight":16})");
  // With no monitors the list is still written, as an empty array.
  EXPECT_NE(BuildRecordSettingsState(s, {}).find(R"("monitors":[],)"), std::string::npos);
}

}  // namespace
