/*
 * Tests the start-up checks on a headless desktop: the game-program check on a configured install,
 * path recovery for companion and vanilla programs, and ending the process while a worker thread
 * is busy. Each case lays out files under Root(), writes settings through Configure, runs the
 * check, then reads ConfigSnapshot, the log text and the dialogs the headless desk recorded.
 * Answers to questions are queued on the desk before the check runs.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "app/config.h"
#include "base/log.h"
#include "app/messages.h"
#include "app/shell/startup.h"
#include "game/startup_checks.h"
#include "support/app_fixture.h"

namespace {
namespace fs = std::filesystem;
using testing_support::WriteFile;

class StartupCheckTest : public testing_support::AppFixture {
 protected:
  fs::path Install() const { return Root() / "wow"; }
  fs::path Client() const { return Install() / "client"; }
  // Hermes and Arctium paths point into an "old" folder that no test creates, so recovery always
  // has stale paths to replace.
  void Configure(int type) {
    ConfigGuard c;
    c->InstallPath = Install().string();
    c->ClientPath = Client().string();
    c->HermesExePath = (Client() / "old" / "HermesProxy.exe").string();
    c->ArctiumExePath = (Client() / "old" / "Arctium WoW Launcher.exe").string();
    c->ClientType = type;
  }
};

TEST_F(StartupCheckTest, MissingGameProgram) {
  struct Case {
    const char* name;
    bool marker;
    bool partial;
    int answer;
    bool keeps_paths;
    const char* log;
    const char* box;  // the box after the question, if any
  };
  // An answer of 0 queues nothing (see the check below); for "partial download, resume", IdYes
  // keeps the paths and ClientType 1 and leaves the part file, while IdNo and IdCancel both clear
  // everything.
  const Case cases[] = {
      {"installed before: cleared and told", true, false, 0, false,
       "(wasInstalled=1, hasPartialDownload=0) \xE2\x80\x94 clearing all paths", "Installation Not Found"},
      {"never installed: cleared silently", false, false, 0, false,
       "(wasInstalled=0, hasPartialDownload=0) \xE2\x80\x94 clearing all paths", nullptr},
      {"partial download, resume", false, true, platform::IdYes, true,
       "(wasInstalled=0, hasPartialDownload=1) \xE2\x80\x94 resuming download", nullptr},
      {"partial download, restart", false, true, platform::IdNo, false,
       "(wasInstalled=0, hasPartialDownload=0) \xE2\x80\x94 clearing all paths", nullptr},
      {"partial download, cancel is no", false, true, platform::IdCancel, false,
       "(wasInstalled=0, hasPartialDownload=0) \xE2\x80\x94 clearing all paths", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The install is wiped and the headless desk reinstalled per case, so the part file, marker
    // and counted dialogs belong to this case only.
    fs::remove_all(Install());
    fs::create_directories(Client());
    desk = &platform::headless::InstallHeadless();
    StartLog(DataFolder() / "launcher.log");
    if (c.marker) WriteFile(Client() / ".launcher_installed", "");
    if (c.partial) WriteFile(Install() / "wowclient_dl.zip.part", "12345");
    if (c.answer) desk->dialogs.QueueAnswer(c.answer);
    Configure(1);

    StartupExecutableCheck();

    const LauncherConfig cfg = ConfigSnapshot();
    // keeps_paths=false means cleared paths and ClientType 0.
    EXPECT_EQ(cfg.ClientPath.empty(), !c.keeps_paths);
    EXPECT_EQ(cfg.ClientType, c.keeps_paths ? 1 : 0);
    EXPECT_EQ(cfg.HermesExePath.empty(), !c.keeps_paths);
    // The part file survives only a resumed download; restarting removes it along with the paths.
    EXPECT_EQ(fs::exists(Install() / "wowclient_dl.zip.part"), c.partial && c.keeps_paths);
    const std::string log = LogText();
    // With ClientType 1 the checked program is _classic_era_/WowClassic.exe, which these cases
    // never create, so every case fails the check.
    EXPECT_NE(log.find("Startup exe check: '" + (Client() / "_classic_era_" / "WowClassic.exe").string() + "'"),
              std::string::npos);
    EXPECT_NE(log.find(std::string("Startup exe check FAILED ") + c.log), std::string::npos) << log;

    auto shown = desk->dialogs.Shown();
    // The resume question always comes first, as a Yes/No/Cancel box with no owner; it is dropped
    // so that only the box after it is compared with c.box.
    if (c.partial) {
      ASSERT_FALSE(shown.empty());
      EXPECT_EQ(shown[0].caption, "Interrupted Download");
      EXPECT_EQ(shown[0].buttons, platform::Buttons::YesNoCancel);
      EXPECT_FALSE(shown[0].owned);
      shown.erase(shown.begin());
    }
    ASSERT_EQ(shown.size(), c.box ? 1u : 0u);
    if (c.box) {
      EXPECT_EQ(shown[0].caption, c.box);
    }
    if (!c.keeps_paths) {
      // Clearing is persisted to the settings file, unlike path recovery, which stays in memory.
      EXPECT_NE(testing_support::ReadFile(ConfigPath()).find("ClientType=0"), std::string::npos);
    }
  }
}

TEST_F(StartupCheckTest, PresentProgramIsKept) {
  // ClientType 2 checks _classic_era_/Wow_tweaked.exe, so this file alone makes the check pass
  // without any dialog.
  WriteFile(Client() / "_classic_era_" / "Wow_tweaked.exe", "MZ");
  Configure(2);
  StartupExecutableCheck();
  EXPECT_EQ(ConfigSnapshot().ClientType, 2);
  EXPECT_NE(LogText().find("Startup exe check OK"), std::string::npos);
  EXPECT_TRUE(desk->dialogs.Shown().empty());
}

TEST_F(StartupCheckTest, RecoversMovedCompanionPrograms) {
  // HermesProxy moved to a sibling folder of the client; the loader is gone.
  WriteFile(Install() / "tools" / "HermesProxy.exe", "MZ");
  Configure(1);
  RecoverProgramPaths();
  const LauncherConfig c = ConfigSnapshot();
  EXPECT_EQ(c.HermesExePath, (Install() / "tools" / "HermesProxy.exe").string());
  const std::string log = LogText();
  EXPECT_NE(log.find("Recovered hermesExePath: '" + c.HermesExePath + "'"), std::string::npos);
  EXPECT_NE(log.find("Could not recover arctiumExePath"), std::string::npos);
  // In memory only: the settings file is not written.
  EXPECT_FALSE(fs::exists(ConfigPath()));
}

TEST_F(StartupCheckTest, RecoversTheVanillaProgram) {
  Configure(2);
  // The program sits two folders deep, off the default location, so only a scan of the client
  // folder can find it.
  WriteFile(Client() / "a" / "b" / "Wow_tweaked.exe", "MZ");
  RecoverProgramPaths();
  EXPECT_EQ(ConfigSnapshot().WowTweakedExePath, (Client() / "a" / "b" / "Wow_tweaked.exe").string());
  EXPECT_NE(LogText().find("Recovered wowTweakedExePath via scan"), std::string::npos);

  WriteFile(Client() / "_classic_era_" / "Wow_tweaked.exe", "MZ");
  // A stale path with the program now at its default location is recovered from the default, not
  // by a scan.
  LockConfig()->WowTweakedExePath = "/gone/Wow_tweaked.exe";
  RecoverProgramPaths();
  EXPECT_EQ(ConfigSnapshot().WowTweakedExePath, (Client() / "_classic_era_" / "Wow_tweaked.exe").string());
  EXPECT_NE(LogText().find("Recovered wowTweakedExePath from default"), std::string::npos);
}

// Closing the launcher while a worker still reports progress: the process ends with the loop's
// exit code, not with a crash in a thread that outlived the program's state.
TEST_F(StartupCheckTest, ProcessEndsWhileAWorkerStillPosts) {
  // EXPECT_EXIT runs this in a child process; the short sleep lets the detached worker start
  // posting before EndLauncherProcess(3) ends it.
  EXPECT_EXIT(
      {
        std::thread([] {
          for (;;) {
            platform::Current().Loop().Post(platform::MakeMessage(WM_APP_PROGRESS, 50));
            LogLine("worker still running");
          }
        }).detach();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EndLauncherProcess(3);
      },
      testing::ExitedWithCode(3), "");
}

}  // namespace
