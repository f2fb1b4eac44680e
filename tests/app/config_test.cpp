/*
 * Checks how LoadConfig turns launcher.ini into the LauncherConfig read back through
 * ConfigSnapshot, how SaveConfig writes it out, and how the recent-install list is kept. Each load
 * case first writes or removes the file and sets State().DevMode, because LoadConfig reads both.
 * Save tests reload the written file with IniFile to see which keys were kept, renumbered or cut.
 * The last test kills a child process in the middle of saving and requires the file on disk to
 * match a finished save every time.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "app/app_state.h"
#include "app/config.h"
#include "app/ini_file.h"
#include "support/app_fixture.h"

namespace {
using testing_support::ReadFile;
using testing_support::WriteFile;

class ConfigTest : public testing_support::AppFixture {};

// One table row. ini is the whole file text, or nullptr for no file at all. dev is copied into
// DevMode before loading. check runs its expectations on the loaded snapshot.
struct LoadCase {
  const char* name;
  const char* ini;
  bool dev;
  void (*check)(const LauncherConfig&);
};

const LoadCase kLoadCases[] = {
    {"missing file gives defaults", nullptr, false,
     [](const LauncherConfig& c) {
       EXPECT_EQ(c.ClientType, 0);
       EXPECT_TRUE(c.ShowRecordingNotifications);
       EXPECT_TRUE(c.Use41ydNameplates);
       EXPECT_EQ(c.HermesServerSpellDelay, -1);
       EXPECT_EQ(c.HermesSpellQueueWindow, 300);
       EXPECT_TRUE(c.Recent.empty());
     }},
    {"client type 3 loads as 0", "[Launcher]\r\nClientType=3\r\n", false,
     [](const LauncherConfig& c) { EXPECT_EQ(c.ClientType, 0); }},
    {"client type 0 with a HermesProxy path loads as 1",
     "[Launcher]\r\nClientType=0\r\nHermesExePath=/g/HermesProxy.exe\r\n", false,
     [](const LauncherConfig& c) { EXPECT_EQ(c.ClientType, 1); }},
    {"realm 2 is dropped outside developer mode", "[Launcher]\r\nRealmIndex=2\r\n", false,
     [](const LauncherConfig& c) { EXPECT_EQ(c.RealmIndex, 0); }},
    {"realm 2 stays with --dev", "[Launcher]\r\nRealmIndex=2\r\n", true,
     [](const LauncherConfig& c) { EXPECT_EQ(c.RealmIndex, 2); }},
    {"negative realm loads as 0", "[Launcher]\r\nRealmIndex=-1\r\n", true,
     [](const LauncherConfig& c) { EXPECT_EQ(c.RealmIndex, 0); }},
    {"negative queue window becomes 300", "[Launcher]\r\nHermesSpellQueueWindow=-5\r\n", false,
     [](const LauncherConfig& c) { EXPECT_EQ(c.HermesSpellQueueWindow, 300); }},
    {"unparsable queue window reads 0", "[Launcher]\r\nHermesSpellQueueWindow=abc\r\n", false,
     [](const LauncherConfig& c) { EXPECT_EQ(c.HermesSpellQueueWindow, 0); }},
    {"spell delays parse with the decimal rule",
     "[Launcher]\r\nHermesServerSpellDelay= 12ms\r\nHermesClientSpellDelay=\r\n", false,
     [](const LauncherConfig& c) {
       // " 12ms" reads as 12: the leading space is skipped and the digits stop at 'm'. The empty
       // client delay keeps its default of -1, unlike "abc" for the queue window, which reads 0.
       EXPECT_EQ(c.HermesServerSpellDelay, 12);
       EXPECT_EQ(c.HermesClientSpellDelay, -1);
     }},
    {"client path only gives the install path", "[Launcher]\r\nClientPath=/games/wow\r\n", false,
     [](const LauncherConfig& c) {
       EXPECT_EQ(c.InstallPath, "/games/wow");
       // This is ASSERT rather than EXPECT, so Recent[0] is never read from an empty list.
       ASSERT_EQ(c.Recent.size(), 1u);
       EXPECT_EQ(c.Recent[0].Path, "/games/wow");
     }},
    {"install path only gives the client folder", "[Launcher]\r\nInstallPath=/games/q\r\n", false,
     [](const LauncherConfig& c) { EXPECT_EQ(c.ClientPath, "/games/q/client"); }},
    {"sections and keys match without case; booleans are non-zero",
     "[launcher]\r\nclientpath = /x \r\nSHOWRECORDINGNOTIFICATIONS=0\r\nUse41ydNameplates=7\r\n", false,
     [](const LauncherConfig& c) {
       EXPECT_EQ(c.ClientPath, "/x");
       EXPECT_FALSE(c.ShowRecordingNotifications);
       EXPECT_TRUE(c.Use41ydNameplates);
     }},
    {"recent list closes gaps",
     "[RecentPaths]\r\nPath0=/a\r\nTitle0=Main\r\nType0=2\r\nCacheAck0=1700000000123\r\nPath3=/d\r\n", false,
     [](const LauncherConfig& c) {
       // Path0 and Path3 give two entries. The missing 1 and 2 are skipped rather than ending the
       // list.
       ASSERT_EQ(c.Recent.size(), 2u);
       EXPECT_EQ(c.Recent[0].Title, "Main");
       EXPECT_EQ(c.Recent[0].Type, 2);
       EXPECT_EQ(c.Recent[0].CacheAck, 1700000000123);
       EXPECT_EQ(c.Recent[1].Path, "/d");
     }},
    {"locale is cut to its buffer", "[Launcher]\r\nGameLocale=enUSenUSenUSenUSenUS\r\n", false,
     [](const LauncherConfig& c) { EXPECT_EQ(c.GameLocale, "enUSenUSenUSenU"); }},
    {"runner keeps its whole command line", "[Launcher]\r\nRunner=env WINEDEBUG=-all \"my wine\" --x\r\n", false,
     [](const LauncherConfig& c) { EXPECT_EQ(c.Runner, "env WINEDEBUG=-all \"my wine\" --x"); }},
};

TEST_F(ConfigTest, LoadsEveryCase) {
  for (const LoadCase& tc : kLoadCases) {
    SCOPED_TRACE(tc.name);
    // Removing the file first stops a file left by an earlier row from reaching a row whose ini is
    // nullptr.
    std::filesystem::remove(ConfigPath());
    if (tc.ini) WriteFile(ConfigPath(), tc.ini);
    State().DevMode = tc.dev;
    LoadConfig();
    tc.check(ConfigSnapshot());
  }
}

TEST_F(ConfigTest, LongPathIsCutTo259Units) {
  // The path is "/" plus 400 'p', which is 401 units, so the load must cut it down to 259.
  WriteFile(ConfigPath(), "[Launcher]\nClientPath=/" + std::string(400, 'p') + "\n");
  LoadConfig();
  EXPECT_EQ(ConfigSnapshot().ClientPath.size(), 259u);
}

// After one load and one save, the comment, the unknown section and the unknown key survive. Path1
// and Path4 become Path0 and Path1, and known keys are written with their values or their
// defaults.
TEST_F(ConfigTest, SaveKeepsForeignKeysAndRenumbersRecent) {
  WriteFile(ConfigPath(),
            "; kept comment\r\n[ReplayBuffer]\r\nFps=30\r\n[Launcher]\r\nClientPath=/c\r\nLastCheckTime=55\r\n"
            "[RecentPaths]\r\nPath1=/b\r\nTitle1=B\r\nPath4=/e\r\n");
  LoadConfig();
  SaveConfig();
  const IniFile ini = IniFile::Load(ConfigPath());
  EXPECT_EQ(ini.Get("ReplayBuffer", "Fps"), "30");
  EXPECT_EQ(ini.Get("Launcher", "LastCheckTime"), "55");
  EXPECT_EQ(ini.Get("Launcher", "ArticulumExePath"), "");
  EXPECT_EQ(ini.Get("Launcher", "HermesServerSpellDelay"), "-1");
  EXPECT_EQ(ini.Get("RecentPaths", "Path0"), "/b");
  EXPECT_EQ(ini.Get("RecentPaths", "Title0"), "B");
  EXPECT_EQ(ini.Get("RecentPaths", "Path1"), "/e");
  EXPECT_EQ(ini.Get("RecentPaths", "Path2"), "/c");  // the install path joined the list at load
  // Get yields nothing for an absent key, so Path4 from the old numbering must be gone.
  EXPECT_FALSE(ini.Get("RecentPaths", "Path4"));
  EXPECT_NE(ReadFile(ConfigPath()).find("; kept comment"), std::string::npos);
}

// The value 40 comes from the .config file beside HermesExePath, and "oops" leaves the client
// delay at -1. Reading launcher.ini afterwards shows the load wrote the imported value back and
// kept Path0.
TEST_F(ConfigTest, SpellDelayImportKeepsTheRecentList) {
  WriteFile(Root() / "hp" / "HermesProxy.config",
            "<add key=\"ServerSpellDelay\" value=\"40\" />\n<add key=\"ClientSpellDelay\" value=\"oops\" />\n");
  WriteFile(ConfigPath(), "[Launcher]\nClientType=1\nHermesExePath=" + (Root() / "hp" / "HermesProxy.exe").string() +
                              "\n[RecentPaths]\nPath0=/old\n");
  LoadConfig();
  EXPECT_EQ(ConfigSnapshot().HermesServerSpellDelay, 40);
  EXPECT_EQ(ConfigSnapshot().HermesClientSpellDelay, -1);
  const IniFile ini = IniFile::Load(ConfigPath());
  EXPECT_EQ(ini.Get("Launcher", "HermesServerSpellDelay"), "40");
  EXPECT_EQ(ini.Get("RecentPaths", "Path0"), "/old");
}

TEST_F(ConfigTest, RecentListRules) {
  LoadConfig();
  // Seven adds into a list of six drop /inst0, the first added, so the front becomes /inst1.
  for (int i = 0; i < 7; ++i) EXPECT_TRUE(AddRecentInstall("/inst" + std::to_string(i)));
  LauncherConfig c = ConfigSnapshot();
  ASSERT_EQ(c.Recent.size(), 6u);
  EXPECT_EQ(c.Recent.front().Path, "/inst1");

  // Re-adding a path with the same type returns false. Once ClientType is 2, the same path is
  // updated in place at index 2 and gets type 2.
  EXPECT_FALSE(AddRecentInstall("/inst3"));  // same type: unchanged
  LockConfig()->ClientType = 2;
  EXPECT_TRUE(AddRecentInstall("/inst3"));
  c = ConfigSnapshot();
  EXPECT_EQ(c.Recent[2].Path, "/inst3");
  EXPECT_EQ(c.Recent[2].Type, 2);
  EXPECT_FALSE(AddRecentInstall(""));

  // Paths are compared case by case. A second remove of /inst4 fails as well, which leaves 6 - 1 =
  // 5 entries.
  EXPECT_FALSE(RemoveRecentInstall("/Inst4"));  // another folder on a case-sensitive file system
  EXPECT_TRUE(RemoveRecentInstall("/inst4"));
  EXPECT_FALSE(RemoveRecentInstall("/inst4"));
  EXPECT_EQ(ConfigSnapshot().Recent.size(), 5u);
}

// Values holding CR or LF are written only up to their first line break. So ClientType stays 0,
// and Path5 never appears.
TEST_F(ConfigTest, ValuesCannotAddLinesOfTheirOwn) {
  LoadConfig();
  LockConfig()->CustomLaunchExe = "/games/run.sh\r\n[Launcher]\r\nClientType=2";
  ASSERT_TRUE(AddRecentInstall("/x\n[RecentPaths]\nPath5=/evil"));
  SaveConfig();
  const IniFile ini = IniFile::Load(ConfigPath());
  EXPECT_EQ(ini.Get("Launcher", "CustomLaunchExe"), "/games/run.sh");
  EXPECT_EQ(ini.Get("Launcher", "ClientType"), "0");
  EXPECT_EQ(ini.Get("RecentPaths", "Path0"), "/x");
  EXPECT_FALSE(ini.Get("RecentPaths", "Path5"));
}

TEST_F(ConfigTest, LastCheckTimeStamps) {
  StampLastCheckTime();
  EXPECT_GT(IniFile::Load(ConfigPath()).GetInt("Launcher", "LastCheckTime", 0), 1700000000);
  ResetLastCheckTime();
  EXPECT_EQ(IniFile::Load(ConfigPath()).Get("Launcher", "LastCheckTime"), "0");
}

// A save cut short by a killed process must leave a whole settings file behind.
TEST_F(ConfigTest, KilledSaveLeavesAWholeFile) {
  {
    // The guard's scope ends before SaveConfig runs. Six long recent paths make every save write a
    // large file.
    ConfigGuard c;
    c->ClientPath = "/stable";
    for (int i = 0; i < 6; ++i)
      c->Recent.push_back({"/recent/" + std::string(200, 'r') + std::to_string(i), "t", 1, 0});
  }
  SaveConfig();
  const std::string whole = ReadFile(ConfigPath());
  for (int round = 0; round < 10; ++round) {
    // The child saves in an endless loop and never returns into the test. The parent kills it
    // after 2 ms in round 0 and after 15.5 ms in round 9 (2000 + 9 * 1500 us), so the kills land
    // at different points of a write.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (;;) SaveConfig();
    }
    usleep(2000 + round * 1500);
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_EQ(ReadFile(ConfigPath()), whole) << "round " << round;
  }
}

}  // namespace
