#include "game/cache_ack.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <thread>

#include "app/app_state.h"
#include "app/config.h"
#include "app/ini_file.h"
#include "support/app_fixture.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ReadFile;
using testing_support::WriteFile;

// A real child process stands in for the desktop's opener and writes down what it was asked to open.
class CacheAck : public testing_support::AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    old_path_ = getenv("PATH") ? getenv("PATH") : "";
    const fs::path bin = Root() / "bin";
    WriteFile(bin / "xdg-open", "#!/bin/sh\nprintf '%s' \"$1\" > \"" + (Root() / "opened").string() + "\"\n");
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    setenv("PATH", (bin.string() + ":" + old_path_).c_str(), 1);
    install = Root() / "QUORVEL";
    ConfigGuard cfg;
    cfg->ClientType = 1;
    cfg->InstallPath = install.string();
    cfg->ClientPath = (install / "client").string();
    cfg->Recent.push_back({install.string(), "", 1, 5});
  }
  void TearDown() override {
    setenv("PATH", old_path_.c_str(), 1);
    AppFixture::TearDown();
  }
  [[nodiscard]] fs::path Cache() const { return install / "client" / "_classic_era_" / "Cache"; }
  [[nodiscard]] std::int64_t Ack() const { return ConfigSnapshot().Recent.at(0).CacheAck; }
  [[nodiscard]] std::string Opened() const {
    for (int i = 0; i < 200 && !fs::exists(Root() / "opened"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return ReadFile(Root() / "opened");
  }
  fs::path install;

 private:
  std::string old_path_;
};

TEST_F(CacheAck, NoStampOrAnAcknowledgedStampNeverAsks) {
  WriteFile(Cache() / "file.wdb", "x");
  EXPECT_FALSE(CheckGameCache(0));
  EXPECT_FALSE(CheckGameCache(5));
  EXPECT_FALSE(CheckGameCache(4));
  EXPECT_TRUE(desk->dialogs.Shown().empty());
}

TEST_F(CacheAck, MissingOrEmptyCacheAcknowledgesAndSaves) {
  EXPECT_FALSE(CheckGameCache(9));
  EXPECT_EQ(Ack(), 9);
  EXPECT_EQ(IniFile::Load(ConfigPath()).Get("RecentPaths", "CacheAck0"), "9");
  fs::create_directories(Cache());
  EXPECT_FALSE(CheckGameCache(12));
  EXPECT_EQ(Ack(), 12);
  EXPECT_TRUE(desk->dialogs.Shown().empty());
}

TEST_F(CacheAck, AnswersDecideWhetherTheGameStarts) {
  WriteFile(Cache() / "file.wdb", "x");
  // No: the game starts, nothing is acknowledged, the next launch asks again.
  desk->dialogs.QueueAnswer(platform::IdNo);
  EXPECT_FALSE(CheckGameCache(9));
  EXPECT_EQ(Ack(), 5);
  // Yes while a game runs: stop, and nothing is opened.
  State().RunningGames = 1;
  desk->dialogs.QueueAnswer(platform::IdYes);
  EXPECT_TRUE(CheckGameCache(9));
  EXPECT_FALSE(fs::exists(Root() / "opened"));
  // Yes with no game running: stop and open the cache folder.
  State().RunningGames = 0;
  desk->dialogs.QueueAnswer(platform::IdYes);
  EXPECT_TRUE(CheckGameCache(9));
  EXPECT_EQ(Opened(), Cache().string());
  EXPECT_EQ(Ack(), 5);

  const auto shown = desk->dialogs.Shown();
  ASSERT_EQ(shown.size(), 5u);
  EXPECT_EQ(shown[0].caption, "Game Cache Out Of Date");
  EXPECT_EQ(shown[2].caption, "Close All Games First");
  EXPECT_EQ(shown[4].caption, "Close All Games Before Deleting");
}

TEST(GameCacheFolder, FollowsTheClientType) {
  LauncherConfig c;
  c.ClientPath = "/g/client";
  c.ClientType = 1;
  EXPECT_EQ(GameCacheFolder(c), fs::path("/g/client/_classic_era_/Cache"));
  c.ClientType = 2;
  // A Vanilla client with nothing on disk yet: its files go to the root, as its addons do.
  EXPECT_EQ(GameCacheFolder(c), fs::path("/g/client/WDB"));
  c.WowTweakedExePath = "/v/Wow_tweaked.exe";
  EXPECT_EQ(GameCacheFolder(c), fs::path("/v/WDB"));
}

}  // namespace
