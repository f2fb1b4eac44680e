// The general settings dialog: applying it, choosing the program Play starts, the reset
// question, and the state that fills it.
#include <gtest/gtest.h>

#include <functional>

#include "app/app_state.h"
#include "app/config.h"
#include "app/endpoints.h"
#include "recorder/recorder.h"
#include "settings_fixture.h"
#include "webui/settings_modals.h"

namespace {

// SetUp gives every field the dialog touches a known value and copies the result into base. Each
// case starts from base and builds its expected config from it.
class GeneralSettingsTest : public SettingsFixture {
 protected:
  void SetUp() override {
    SettingsFixture::SetUp();
    ConfigGuard c = LockConfig();
    c->ClientType = 1;
    c->ClientPath = "/games/quorvel/client";
    c->ArctiumExePath = "/games/quorvel/client/Arctium WoW Launcher.exe";
    c->WowTweakedExePath = "/games/vanilla/Wow_tweaked.exe";
    c->HermesServerSpellDelay = 40;
    c->HermesClientSpellDelay = 50;
    c->HermesSpellQueueWindow = 250;
    c->CustomLaunchExe = "/tools/custom.exe";
    c->Use41ydNameplates = true;
    c->Runner = "wine64";
    base = *c;
  }
  LauncherConfig base;
};

// Each case restores base with its own client type, turns recording notifications on, sends the
// close, and then compares every affected field, the recorder's notification flag, the saved ini
// text and the single hideModal reply.
TEST_F(GeneralSettingsTest, CloseAppliesTheKeysAndSaves) {
  struct Case {
    const char* name;
    int client_type;
    std::string json;
    std::function<void(LauncherConfig&)> expect;
  };
  const Case cases[] = {
      {"every key", 1,
       R"({"action":"generalSettingsClose","showRecordingNotifications":false,"hermesServerSpellDelay":80,"hermesClientSpellDelay":0,"hermesSpellQueueWindow":400,"customLaunchExe":"/x/Wow.exe","use41ydNameplates":false,"runner":"env WINEPREFIX=/p wine"})",
       [](LauncherConfig& c) {
         c.ShowRecordingNotifications = false, c.HermesServerSpellDelay = 80, c.HermesClientSpellDelay = 0;
         c.HermesSpellQueueWindow = 400, c.CustomLaunchExe = "/x/Wow.exe", c.Use41ydNameplates = false;
         c.Runner = "env WINEPREFIX=/p wine";
       }},
      // Null delays and a missing program read as not set; a missing queue window or runner keeps
      // its value.
      {"nulls and missing keys", 1,
       R"({"action":"generalSettingsClose","hermesServerSpellDelay":null,"hermesClientSpellDelay":null})",
       [](LauncherConfig& c) { c.HermesServerSpellDelay = c.HermesClientSpellDelay = -1, c.CustomLaunchExe.clear(); }},
      {"negative queue window", 1, R"({"action":"generalSettingsClose","hermesSpellQueueWindow":-5,"runner":""})",
       [](LauncherConfig& c) {
         // Here the delays are absent rather than null, and they still become -1.
         c.HermesServerSpellDelay = c.HermesClientSpellDelay = -1, c.CustomLaunchExe.clear();
         // A negative queue window falls back to 300, and an empty runner clears the runner,
         // whereas a missing runner key keeps it.
         c.HermesSpellQueueWindow = 300, c.Runner.clear();
       }},
      // The 41-yard option belongs to client type 1 only.
      {"vanilla ignores the 41-yard option", 2, R"({"action":"generalSettingsClose","use41ydNameplates":false})",
       [](LauncherConfig& c) { c.HermesServerSpellDelay = c.HermesClientSpellDelay = -1, c.CustomLaunchExe.clear(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      ConfigGuard g = LockConfig();
      *g = base;
      // Client type varies per case, so the same key can be shown to take effect under type 1 and
      // to be ignored under type 2.
      g->ClientType = c.client_type;
    }
    // Notifications are switched on first, so a false result can come only from the page's key.
    SetRecordingNotifications(true);
    PageSends(c.json);
    LauncherConfig want = base;
    want.ClientType = c.client_type;
    c.expect(want);
    const LauncherConfig got = ConfigSnapshot();
    EXPECT_EQ(got.ShowRecordingNotifications, want.ShowRecordingNotifications);
    // The recorder's own flag must follow the config, not only the stored field.
    EXPECT_EQ(RecordingNotifications(), want.ShowRecordingNotifications);
    EXPECT_EQ(got.HermesServerSpellDelay, want.HermesServerSpellDelay);
    EXPECT_EQ(got.HermesClientSpellDelay, want.HermesClientSpellDelay);
    EXPECT_EQ(got.HermesSpellQueueWindow, want.HermesSpellQueueWindow);
    EXPECT_EQ(got.CustomLaunchExe, want.CustomLaunchExe);
    EXPECT_EQ(got.Use41ydNameplates, want.Use41ydNameplates);
    EXPECT_EQ(got.Runner, want.Runner);
    EXPECT_NE(IniText().find("HermesSpellQueueWindow=" + std::to_string(want.HermesSpellQueueWindow)),
              std::string::npos);
    // The "\r\n" anchors the end of the line, so an empty CustomLaunchExe must still be written as
    // a key with an empty value, and lines end in CRLF.
    EXPECT_NE(IniText().find("CustomLaunchExe=" + want.CustomLaunchExe + "\r\n"), std::string::npos) << IniText();
    EXPECT_EQ(Answers(), std::vector<std::string>{R"({"type":"hideModal"})"});
  }
}

// While Use41ydNameplates is true, as SetUp leaves it, browsing shows an error box and never
// reaches the file picker. Once the option is off, a warning question appears, and without a Yes
// no picker opens either.
TEST_F(GeneralSettingsTest, ProgramBrowseRefusedWhileTheNameplateOptionForcesItsOwn) {
  PageSends(R"({"action":"generalSettingsExeBrowse"})");
  ASSERT_EQ(desk->dialogs.Shown().size(), 1u);
  EXPECT_EQ(desk->dialogs.Shown()[0].caption, "Cannot Change Executable");
  EXPECT_EQ(desk->dialogs.Shown()[0].icon, platform::Icon::Error);
  EXPECT_TRUE(desk->dialogs.FilePicks().empty());

  LockConfig()->Use41ydNameplates = false;
  PageSends(R"({"action":"generalSettingsExeBrowse"})");  // No is the default answer
  ASSERT_EQ(desk->dialogs.Shown().size(), 2u);
  const platform::MessageBoxSpec ask = desk->dialogs.Shown()[1];
  EXPECT_EQ(ask.caption, "Change Executable");
  EXPECT_EQ(ask.default_button, 1);
  EXPECT_EQ(ask.icon, platform::Icon::Warning);
  EXPECT_TRUE(desk->dialogs.FilePicks().empty());

  // Yes: the picker starts in the folder of the current program.
  struct Case {
    std::string custom;
    int type;
    std::string folder;
  };
  // The picker starts in the folder of the custom program when one is set, else in the folder of
  // the client type's default program: ArctiumExePath for type 1 and WowTweakedExePath for type 2.
  // A name without a slash is passed on whole, as "noslash.exe" shows.
  const Case cases[] = {
      {"/tools/custom.exe", 1, "/tools"},
      {"", 1, "/games/quorvel/client"},
      {"", 2, "/games/vanilla"},
      {"noslash.exe", 2, "noslash.exe"},
  };
  for (const Case& c : cases) {
    {
      ConfigGuard g = LockConfig();
      g->CustomLaunchExe = c.custom;
      g->ClientType = c.type;
    }
    // Yes and a file are queued for every case, so each iteration reaches the picker and adds one
    // pick.
    desk->dialogs.QueueAnswer(platform::IdYes);
    desk->dialogs.QueueFile(std::filesystem::path("/chosen/My \"Wow\".exe"));
    PageSends(R"({"action":"generalSettingsExeBrowse"})");
    ASSERT_FALSE(desk->dialogs.FilePicks().empty());
    EXPECT_EQ(desk->dialogs.FilePicks().back().initial_folder, c.folder);
  }
  const auto pick = desk->dialogs.FilePicks().back();
  EXPECT_EQ(pick.title, "Choose executable to launch");
  ASSERT_EQ(pick.filters.size(), 2u);
  EXPECT_EQ(pick.filters[0].name, "Executable Files");
  EXPECT_EQ(pick.filters[0].pattern, "*.exe");
  EXPECT_EQ(pick.filters[1].name, "All Files");
  const std::vector<std::string> answers = Answers();
  // Each of the four picks answers with generalSettingsExeChosen; the first shows the quotes in
  // the chosen path escaped as \" in the JSON.
  ASSERT_EQ(answers.size(), 4u);
  EXPECT_EQ(answers[0], R"({"type":"generalSettingsExeChosen","path":"/chosen/My \"Wow\".exe"})");
  // The config still holds the value set for the last case, so picking a file stored nothing.
  EXPECT_EQ(ConfigSnapshot().CustomLaunchExe, "noslash.exe");  // nothing stored until the dialog closes
}

// Both answers show the same question box, but only Yes sends the page a
// generalSettingsResetConfirmed message; No sends nothing.
TEST_F(GeneralSettingsTest, ResetQuestionAnsweredByThePage) {
  desk->dialogs.QueueAnswer(platform::IdNo);
  PageSends(R"({"action":"generalSettingsResetConfirm"})");
  desk->dialogs.QueueAnswer(platform::IdYes);
  PageSends(R"({"action":"generalSettingsResetConfirm"})");
  ASSERT_EQ(desk->dialogs.Shown().size(), 2u);
  EXPECT_EQ(desk->dialogs.Shown()[0].caption, "Reset Settings");
  EXPECT_EQ(desk->dialogs.Shown()[0].text,
            "Reset everything to default (except the downloaded client)?\r\n\r\nThe launcher will restart.");
  EXPECT_EQ(desk->dialogs.Shown()[0].icon, platform::Icon::Question);
  EXPECT_EQ(Answers(), std::vector<std::string>{R"({"type":"generalSettingsResetConfirmed"})"});
}

// Opening sends showModal, then the state with the configured runner and the default.
// generalSettingsCheckRunner looks up the runner's first word on PATH: "'sh' -c true" is unquoted
// to sh and resolves to an absolute path, while an unknown name answers with an empty runnerPath.
TEST_F(GeneralSettingsTest, OpeningSendsTheStateAndTheRunnerIsLookedUpOnPath) {
  PageSends(R"({"action":"openSettings"})");
  std::vector<std::string> opened = Answers();
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(opened[0], R"({"type":"showModal","modal":"generalSettings"})");
  EXPECT_NE(opened[1].find(R"("runner":"wine64","downloadSpeedLimit":0,"runnerDefault":"wine","runnerPath":)"),
            std::string::npos);

  PageSends(R"({"action":"generalSettingsCheckRunner","runner":"'sh' -c true"})");
  PageSends(R"({"action":"generalSettingsCheckRunner","runner":"no-such-runner-9f3 --x"})");
  opened = Answers();
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_TRUE(opened[0].rfind(R"({"type":"generalSettingsRunnerChecked","runner":"'sh' -c true","runnerPath":"/)", 0) ==
              0)
      << opened[0];
  // Only the leading "/" and the trailing "/sh" are fixed, because where sh lives varies by
  // machine.
  EXPECT_NE(opened[0].find("/sh\"}"), std::string::npos) << opened[0];
  EXPECT_EQ(opened[1], R"({"type":"generalSettingsRunnerChecked","runner":"no-such-runner-9f3 --x","runnerPath":""})");
}

// BuildGeneralSettingsState builds the state from a config and a resolved runner path alone.
// Traced: a delay of -1 is written as null and 0 as 0; defaultLaunchExe is ArctiumExePath for type
// 1, WowTweakedExePath for type 2 and empty for type 0. nameplate41ydExe is ClientPath plus
// "/_classic_era_/WowClassic41yd.exe" for type 1 only. The queue window 300, notifications true
// and the 41-yard flag true are LauncherConfig defaults, since this test never sets them.
TEST(GeneralSettingsState, TemplatePerClientType) {
  LauncherConfig c;
  c.ClientType = 1;
  c.ClientPath = "/g/client";
  c.ArctiumExePath = "/g/client/Arctium WoW Launcher.exe";
  c.WowTweakedExePath = "/v/Wow_tweaked.exe";
  c.HermesServerSpellDelay = -1;
  c.HermesClientSpellDelay = 120;
  // The quotes in this path must come out escaped in the JSON string.
  c.CustomLaunchExe = "/t/\"x\".exe";
  c.Runner = "";
  EXPECT_EQ(
      BuildGeneralSettingsState(c, "/usr/bin/wine"),
      R"({"type":"generalSettingsState","showRecordingNotifications":true,"clientType":1,)"
      R"("hermesServerSpellDelay":null,"hermesClientSpellDelay":120,"hermesSpellQueueWindow":300,)"
      R"("defaultLaunchExe":"/g/client/Arctium WoW Launcher.exe",)"
      R"("nameplate41ydExe":"/g/client/_classic_era_/WowClassic41yd.exe","customLaunchExe":"/t/\"x\".exe",)"
      R"("use41ydNameplates":true,"runner":"","downloadSpeedLimit":0,"runnerDefault":"wine","runnerPath":"/usr/bin/wine"})");
  c.ClientType = 2;
  c.HermesServerSpellDelay = 0;
  c.Use41ydNameplates = false;
  EXPECT_EQ(BuildGeneralSettingsState(c, ""),
            R"({"type":"generalSettingsState","showRecordingNotifications":true,"clientType":2,)"
            R"("hermesServerSpellDelay":0,"hermesClientSpellDelay":120,"hermesSpellQueueWindow":300,)"
            R"("defaultLaunchExe":"/v/Wow_tweaked.exe","nameplate41ydExe":"","customLaunchExe":"/t/\"x\".exe",)"
            R"("use41ydNameplates":false,"runner":"","downloadSpeedLimit":0,"runnerDefault":"wine","runnerPath":""})");
  c.ClientType = 0;
  EXPECT_NE(BuildGeneralSettingsState(c, "").find(R"("defaultLaunchExe":"","nameplate41ydExe":"")"), std::string::npos);
}

}  // namespace
