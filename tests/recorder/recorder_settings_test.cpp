/*
 * Tests reading and writing the [ReplayBuffer] section of launcher.ini through
 * LoadRecorderSettings and SaveRecorderSettings. A fixture writes each case into a launcher.ini in
 * a fresh temporary folder, always behind a [Launcher] section, so the tests can also see that
 * other sections survive. Cases cover defaults for a missing section or file, integer parsing with
 * clamping, booleans and hotkeys, a round trip of every key, and how an unset capture source
 * resolves from the session's environment variables.
 */
#include "recorder/recorder_settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "app/ini_file.h"
#include "support/app_fixture.h"

namespace {
using testing_support::MakeTempFolder;
using testing_support::ReadFile;
using testing_support::WriteFile;

class RecorderSettingsTest : public ::testing::Test {
 protected:
  // Each test gets its own folder, removed whole in TearDown, so no file carries over between
  // tests.
  void SetUp() override { ini_ = MakeTempFolder("recset") / "launcher.ini"; }
  void TearDown() override { std::filesystem::remove_all(ini_.parent_path()); }
  // Each body is appended after a fixed [Launcher] section and the [ReplayBuffer] header, so a
  // case writes only its own keys.
  RecorderSettings LoadWith(const std::string& section_body) {
    WriteFile(ini_, "[Launcher]\nClientPath=/games/wow\n[ReplayBuffer]\n" + section_body);
    return LoadRecorderSettings(ini_);
  }
  std::filesystem::path ini_;
};

TEST_F(RecorderSettingsTest, MissingSectionGivesDefaults) {
  WriteFile(ini_, "[Launcher]\nClientPath=/games/wow\n");
  const RecorderSettings s = LoadRecorderSettings(ini_);
  // Comparing with a default-constructed value checks every field at once; the checks below pin
  // what those defaults are.
  EXPECT_EQ(s, RecorderSettings{});
  EXPECT_EQ(s.Minutes, 2);
  EXPECT_EQ(s.Fps, 25);
  EXPECT_TRUE(s.PromptSaveOnStop);
  EXPECT_TRUE(s.StopOnWowExit);
  EXPECT_FALSE(s.AutoStartOnPlay);
  EXPECT_FALSE(s.ShowRecIndicator);
  EXPECT_TRUE(s.RecIndicatorLocked);
  EXPECT_EQ(s.RecIndicatorTop, 16);
  EXPECT_EQ(s.RecIndicatorRight, 16);
  EXPECT_EQ(s.StartStopVK, 0u);
  EXPECT_EQ(s.SaveVK, 0u);
  EXPECT_TRUE(s.SaveFolder.empty());
  // A file that does not exist reads the same.
  EXPECT_EQ(LoadRecorderSettings(ini_.parent_path() / "absent.ini"), RecorderSettings{});
}

TEST_F(RecorderSettingsTest, ValuesAreParsedAndClamped) {
  struct Case {
    const char* body;
    // A pointer to member lets one table check different int fields through the same loop, read
    // with .* below.
    int RecorderSettings::*field;
    int expected;
  };
  // Outcomes shown: Minutes 0 gives 1 and 500 gives 60, Fps 5 gives 15 and 120 gives 60, indicator
  // offsets stay within 0..4000, and "  7min" reads as 7.
  const Case cases[] = {
      {"Minutes=0\n", &RecorderSettings::Minutes, 1},
      {"Minutes=500\n", &RecorderSettings::Minutes, 60},
      {"Minutes=abc\n", &RecorderSettings::Minutes, 1},  // no digits reads as 0, then clamped
      {"Minutes=  7min\n", &RecorderSettings::Minutes, 7},
      {"Minutes=\n", &RecorderSettings::Minutes, 2},  // empty text is the default
      {"Fps=5\n", &RecorderSettings::Fps, 15},
      {"Fps=120\n", &RecorderSettings::Fps, 60},
      {"Fps=30\n", &RecorderSettings::Fps, 30},
      {"RecIndicatorTop=-3\n", &RecorderSettings::RecIndicatorTop, 0},
      {"RecIndicatorRight=9000\n", &RecorderSettings::RecIndicatorRight, 4000},
      {"RamMB=-5\n", &RecorderSettings::RamMB, -5},                // carried, never clamped
      {"MonitorIndex=12\n", &RecorderSettings::MonitorIndex, 12},  // checked where it is used
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(LoadWith(c.body).*c.field, c.expected);
  }
}

TEST_F(RecorderSettingsTest, BooleansHotkeysAndTheLockedIndicator) {
  // AutoStartOnPlay=2 reads as true, SaveVK 4294967295 (the largest 32-bit unsigned value) is kept
  // whole, and SaveMods=x reads as 0.
  const RecorderSettings s = LoadWith(
      "PromptSaveOnStop=0\nAutoStartOnPlay=2\nStopOnWowExit=0\nShowRecIndicator=1\nRecIndicatorLocked=0\n"
      "StartStopVK=120\nStartStopMods=6\nSaveVK=4294967295\nSaveMods=x\nSaveFolder=/home/me/Replays\n");
  EXPECT_FALSE(s.PromptSaveOnStop);
  EXPECT_TRUE(s.AutoStartOnPlay);
  EXPECT_FALSE(s.StopOnWowExit);
  EXPECT_TRUE(s.ShowRecIndicator);
  EXPECT_TRUE(s.RecIndicatorLocked);  // never read: an indicator always starts locked
  EXPECT_EQ(s.StartStopVK, 120u);
  EXPECT_EQ(s.StartStopMods, 6u);
  EXPECT_EQ(s.SaveVK, 4294967295u);
  EXPECT_EQ(s.SaveMods, 0u);
  EXPECT_EQ(s.SaveFolder, "/home/me/Replays");
}

TEST_F(RecorderSettingsTest, SaveWritesEveryKeyAndKeepsOtherSections) {
  WriteFile(ini_, "[Launcher]\nClientPath=/games/wow\n");
  RecorderSettings s;
  s.Minutes = 5;
  s.Fps = 60;
  s.RamMB = -1;
  s.MonitorIndex = 1;
  s.SaveFolder = "/v/replays";
  // Keys are written in decimal, so 0x78 is stored as "120".
  s.StartStopVK = 0x78;
  s.StartStopMods = 2;
  // This value exceeds the largest int, so it checks that SaveVK is written as unsigned.
  s.SaveVK = 4000000000u;
  s.SaveMods = 1;
  s.AutoStartOnPlay = true;
  s.RecIndicatorLocked = false;
  s.RecIndicatorTop = 40;
  s.Source = CaptureSource::GameWindow;
  ASSERT_TRUE(SaveRecorderSettings(s, ini_));
  const IniFile ini = IniFile::Load(ini_);
  const std::pair<const char*, const char*> expected[] = {
      {"Minutes", "5"},
      {"Fps", "60"},
      {"RamMB", "-1"},
      {"MonitorIndex", "1"},
      {"SaveFolder", "/v/replays"},
      {"StartStopVK", "120"},
      {"StartStopMods", "2"},
      {"SaveVK", "4000000000"},
      {"SaveMods", "1"},
      {"PromptSaveOnStop", "1"},
      {"AutoStartOnPlay", "1"},
      {"StopOnWowExit", "1"},
      {"ShowRecIndicator", "0"},
      {"RecIndicatorLocked", "0"},
      {"RecIndicatorTop", "40"},
      {"RecIndicatorRight", "16"},
      {"CaptureSource", "GameWindow"},
  };
  for (const auto& [key, value] : expected) {
    SCOPED_TRACE(key);
    EXPECT_EQ(ini.Get("ReplayBuffer", key).value_or("<missing>"), value);
  }
  EXPECT_EQ(ini.Get("Launcher", "ClientPath").value_or(""), "/games/wow");
  RecorderSettings back = LoadRecorderSettings(ini_);
  // The loaded copy always has RecIndicatorLocked true, because the file's value is never read, so
  // the saved struct is set to match before the whole comparison.
  s.RecIndicatorLocked = true;
  EXPECT_EQ(back, s);

  // A folder with line breaks (the page sends it) cannot add lines or sections to the file.
  s.SaveFolder = "/v/replays\r\n[Launcher]\r\nClientPath=/elsewhere";
  ASSERT_TRUE(SaveRecorderSettings(s, ini_));
  const IniFile again = IniFile::Load(ini_);
  EXPECT_EQ(again.Get("ReplayBuffer", "SaveFolder").value_or(""), "/v/replays");
  EXPECT_EQ(again.Get("Launcher", "ClientPath").value_or(""), "/games/wow");
  const std::string text = ReadFile(ini_);
  // The two brackets are the [Launcher] and [ReplayBuffer] headers; a third would mean the
  // injected text became a section of its own.
  EXPECT_EQ(std::count(text.begin(), text.end(), '['), 2);
}

// A source nobody chose follows the session: the X root of a Wayland desktop shows nothing.
TEST_F(RecorderSettingsTest, CaptureSourceFollowsTheSessionUntilChosen) {
  struct Case {
    const char* body;
    const char* wayland_display;  // nullptr: unset
    const char* session_type;
    CaptureSource stored;
    CaptureSource used;
  };
  // An unset source is used as GameWindow when WAYLAND_DISPLAY is set or XDG_SESSION_TYPE is
  // wayland, and as Monitor otherwise; "gamewindow" matches regardless of case, while an unknown
  // name such as "screen" is stored as Unset.
  const Case cases[] = {
      {"", nullptr, "x11", CaptureSource::Unset, CaptureSource::Monitor},
      {"", "wayland-0", nullptr, CaptureSource::Unset, CaptureSource::GameWindow},
      {"CaptureSource=\n", nullptr, "wayland", CaptureSource::Unset, CaptureSource::GameWindow},
      {"CaptureSource=Monitor\n", "wayland-0", "wayland", CaptureSource::Monitor, CaptureSource::Monitor},
      {"CaptureSource=gamewindow\n", nullptr, "x11", CaptureSource::GameWindow, CaptureSource::GameWindow},
      {"CaptureSource=screen\n", nullptr, "x11", CaptureSource::Unset, CaptureSource::Monitor},
  };
  // The current values are copied into strings, since a later setenv may invalidate what getenv
  // returned; a null pointer means the variable was unset, and it is unset again after the loop.
  const char* saved_wayland = std::getenv("WAYLAND_DISPLAY");
  const std::string keep_wayland = saved_wayland ? saved_wayland : "";
  const char* saved_type = std::getenv("XDG_SESSION_TYPE");
  const std::string keep_type = saved_type ? saved_type : "";
  const auto set = [](const char* name, const char* value) {
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    set("WAYLAND_DISPLAY", c.wayland_display);
    set("XDG_SESSION_TYPE", c.session_type);
    const RecorderSettings s = LoadWith(c.body);
    EXPECT_EQ(s.Source, c.stored);
    // Both the stored value and the one actually used are checked, because an unset choice stays
    // Unset in the settings.
    EXPECT_EQ(EffectiveSource(s), c.used);
  }
  set("WAYLAND_DISPLAY", saved_wayland ? keep_wayland.c_str() : nullptr);
  set("XDG_SESSION_TYPE", saved_type ? keep_type.c_str() : nullptr);
}

}  // namespace
