// The demo world's client archives keep the contract the launcher relies on: they install through
// the real worker, and what lands on disk is what the launcher expects of a client (program
// versions, locales, proxy ports). Runs the real demo server as a child process.
#include <gtest/gtest.h>

#include "app/app_state.h"
#include "app/config.h"
#include "app/endpoints.h"
#include "app/hermes_config.h"
#include "base/atomic_file.h"
#include "game/game_locale.h"
#include "game/install/install_fixture.h"
#include "game/install_detect.h"
#include "game/install_worker.h"
#include "game/pe_version.h"
#include "support/demo_server.h"

namespace {

namespace fs = std::filesystem;

class DemoClient : public install_test::InstallFixture {};

TEST_F(DemoClient, ArchivesInstallAndKeepTheClientContract) {
  testing_support::DemoServer demo(Root() / "world");
  ASSERT_FALSE(demo.Endpoints().empty()) << "the demo server did not start";
  ASSERT_TRUE(LoadEndpointsFile(demo.Endpoints()));

  struct Case {
    int type;
    const char* program;  // relative to the client root
    FileVersion version;
  };
  const Case cases[] = {{1, "_classic_era_/WowClassic.exe", {1, 14, 2}}, {2, "Wow_tweaked.exe", {1, 12, 1}}};
  int done = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    const fs::path install = Root() / ("games" + std::to_string(c.type)) / "QUORVEL";
    const fs::path client = install / "client";
    {
      ConfigGuard cfg;
      *cfg = LauncherConfig{};
      cfg->ClientType = c.type;
      cfg->InstallPath = install.string();
      cfg->ClientPath = client.string();
      if (c.type == 1) {
        cfg->HermesExePath = (client / "HermesProxy.exe").string();
        cfg->ArctiumExePath = (client / "Arctium WoW Launcher.exe").string();
      }
    }
    desk->dialogs.QueueAnswer(platform::IdNo);
    State().WorkerBusy = true;
    StartWorkerThread();
    ASSERT_TRUE(WaitWorkerDone(++done));
    // Only the addon is missing: the addon updater installs it, and nothing here fills that port.
    EXPECT_EQ(status_texts[status_texts.size() - 2], "Missing components: QUORVEL addon");
    EXPECT_EQ(ReadFileVersion(client / c.program), c.version);
    const auto found = FindClientExe(install, 2);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->type, c.type);
    EXPECT_EQ(found->root, client);
    if (c.type == 1) {
      EXPECT_EQ(ReadFileVersion(client / "HermesProxy.exe"), (FileVersion{3, 9, 0}));
      EXPECT_TRUE(ReadFileVersion(client / "Arctium WoW Launcher.exe").has_value());
      EXPECT_EQ(ReadTextLocales(client), (std::vector<std::string>{"enUS", "deDE"}));
      const std::string config = ReadWholeFile(client / "HermesProxy.config").value_or("");
      EXPECT_EQ(ReadHermesConfigInt(config, "RestPort", 0), 8081);
      EXPECT_EQ(ReadHermesConfigInt(config, "BNetPort", 0), 1119);
      EXPECT_EQ(ReadHermesConfigInt(config, "RealmPort", 0), 8084);
      EXPECT_EQ(ReadHermesConfigInt(config, "InstancePort", 0), 8086);
      // The entry the realm choice rewrites.
      EXPECT_NE(config.find("key=\"ServerAddress\""), std::string::npos);
      EXPECT_TRUE(fs::is_directory(client / "_classic_era_" / "WTF"));
    } else {
      EXPECT_EQ(ConfigSnapshot().WowTweakedExePath, (client / c.program).string());
      EXPECT_TRUE(fs::is_directory(client / "WTF"));
    }
  }
}

}  // namespace
