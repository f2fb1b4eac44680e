// The reset to defaults: what it keeps, what it clears, the markers it leaves, and the restart
// after the normal exit's clean-up.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "app/app_state.h"
#include "app/config.h"
#include "app/ports.h"
#include "support/fake_ports.h"
#include "recorder/recorder.h"
#include "settings_fixture.h"
#include "webui/settings_modals.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ReadFile;
using testing_support::WriteFile;

// Drives the general-settings reset through the page and checks what it leaves behind. The
// installation, client type, realm and recent list survive. The other options return to defaults
// unless the message carries a value. Four reset markers appear in the data folder, and the
// launcher goes through its normal exit before restarting. SetUp swaps the restart program for a
// shell script that records its arguments, and counts how often the proxy is ended.
class ResetTest : public SettingsFixture {
 protected:
  void SetUp() override {
    SettingsFixture::SetUp();
    // Stands in for the launcher: notes the arguments it was started with.
    relaunched = Root() / "relaunched.txt";
    const fs::path program = Root() / "stand-in-launcher";
    // The script writes to a .tmp name and then renames it, so the file only appears complete.
    // printf puts one argument per line, so a lone --relaunch reads back as "--relaunch\n".
    WriteFile(program, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + relaunched.string() + ".tmp'\nmv '" +
                           relaunched.string() + ".tmp' '" + relaunched.string() + "'\n");
    ::chmod(program.c_str(), 0755);
    // From here on the reset's restart starts this script instead of a launcher.
    SetRelaunchProgram(program);
    testing_support::OverrideLaunch().terminate_hermes = [this] { ++hermes_ended; };
  }
  std::string WaitForRelaunch() {
    // Polls up to 250 times at 20 ms, about five seconds, so a restart that never comes ends the
    // wait instead of hanging the test.
    for (int i = 0; i < 250 && !fs::exists(relaunched); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return ReadFile(relaunched);
  }
  fs::path relaunched;
  int hermes_ended = 0;
};

TEST_F(ResetTest, KeepsTheInstallationClearsTheRestAndRestartsAfterTheCleanUp) {
  {
    ConfigGuard c = LockConfig();
    // Every field gets a non-default value so each check below shows whether the reset kept it or
    // cleared it.
    c->InstallPath = c->ClientPath = "/games/quorvel";
    c->HermesExePath = "/games/quorvel/HermesProxy/HermesProxy";
    c->ClientType = 1;
    c->RealmIndex = 1;
    c->ShowRecordingNotifications = false;
    c->Use41ydNameplates = false;
    c->GameLocale = "deDE";
    c->HermesServerSpellDelay = 80;
    c->HermesClientSpellDelay = 90;
    c->HermesSpellQueueWindow = 100;
    c->CustomLaunchExe = "/tools/custom.exe";
    c->Runner = "wine64";
    c->Recent = {{"/games/quorvel", "Main", 1, 42}};
  }
  // The recorder's own flag is turned off too, so the later check proves the reset pushes the
  // option to the recorder and not only into the configuration.
  SetRecordingNotifications(false);
  // A null spell delay counts as no value: both come back as -1, while showRecordingNotifications
  // takes the true it was given.
  PageSends(
      R"({"action":"generalSettingsResetUi","showRecordingNotifications":true,"hermesServerSpellDelay":null,"hermesClientSpellDelay":null})");

  const LauncherConfig c = ConfigSnapshot();
  EXPECT_EQ(c.InstallPath, "/games/quorvel");
  EXPECT_EQ(c.ClientPath, "/games/quorvel");
  EXPECT_EQ(c.ClientType, 1);
  EXPECT_EQ(c.RealmIndex, 1);
  ASSERT_EQ(c.Recent.size(), 1u);
  EXPECT_EQ(c.Recent[0].CacheAck, 42);
  EXPECT_TRUE(c.ShowRecordingNotifications);
  EXPECT_TRUE(RecordingNotifications());
  EXPECT_TRUE(c.Use41ydNameplates);
  EXPECT_EQ(c.GameLocale, "");
  EXPECT_EQ(c.HermesServerSpellDelay, -1);
  EXPECT_EQ(c.HermesClientSpellDelay, -1);
  // The queue window is absent from the message and falls back to 300.
  EXPECT_EQ(c.HermesSpellQueueWindow, 300);
  EXPECT_EQ(c.CustomLaunchExe, "");
  EXPECT_EQ(c.Runner, "");
  // The settings file is written out again at once, with CRLF line ends, and keeps the recent
  // path.
  EXPECT_NE(IniText().find("HermesServerSpellDelay=-1\r\n"), std::string::npos);
  EXPECT_NE(IniText().find("Path0=/games/quorvel\r\n"), std::string::npos);
  for (const char* marker : {kUiResetMarker, kAddonResetMarker, kHermesResetMarker, kFfmpegResetMarker}) {
    EXPECT_TRUE(fs::exists(DataFolder() / marker)) << marker;
  }

  // The normal exit ran before the restart: proxy ended, window gone, loop told to quit with 0.
  EXPECT_EQ(hermes_ended, 1);
  EXPECT_FALSE(desk->window.exists);
  EXPECT_TRUE(desk->loop.QuitRequested());
  EXPECT_EQ(desk->loop.ExitCode(), 0);
  EXPECT_EQ(WaitForRelaunch(), "--relaunch\n");
}

// ClientType 2 leaves Use41ydNameplates false. A missing showRecordingNotifications defaults to
// true, and a numeric spell delay is taken as sent.
TEST_F(ResetTest, DefaultsForMissingKeysAndOtherClientTypesKeepTheNameplateOption) {
  {
    ConfigGuard c = LockConfig();
    c->ClientType = 2;
    c->Use41ydNameplates = false;
    c->ShowRecordingNotifications = false;
    c->HermesServerSpellDelay = 80;
  }
  PageSends(R"({"action":"generalSettingsResetUi","hermesClientSpellDelay":15})");
  const LauncherConfig c = ConfigSnapshot();
  EXPECT_TRUE(c.ShowRecordingNotifications);
  EXPECT_FALSE(c.Use41ydNameplates);
  EXPECT_EQ(c.HermesServerSpellDelay, -1);
  EXPECT_EQ(c.HermesClientSpellDelay, 15);
  EXPECT_EQ(WaitForRelaunch(), "--relaunch\n");
}

// With no program at the restart path, one dialog says so, yet the loop still quits and the
// markers are still written.
TEST_F(ResetTest, ARestartThatCannotStartSaysSoAndStillQuits) {
  SetRelaunchProgram(Root() / "no-such-program");
  PageSends(R"({"action":"generalSettingsResetUi"})");
  ASSERT_EQ(desk->dialogs.Shown().size(), 1u);
  EXPECT_EQ(desk->dialogs.Shown()[0].caption, "Reset Settings");
  EXPECT_NE(desk->dialogs.Shown()[0].text.find("Start it again"), std::string::npos);
  EXPECT_TRUE(desk->loop.QuitRequested());
  EXPECT_TRUE(fs::exists(DataFolder() / kUiResetMarker));
}

}  // namespace
