#include "game/repair_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "app/app_state.h"
#include "app/config.h"
#include "app/endpoints.h"
#include "app/messages.h"
#include "game/game_config_files.h"
#include "game/install/install_fixture.h"
#include "net/range_fetch.h"
#include "net/stream_install.h"
#include "support/file_route.h"
#include "support/zip_builder.h"

namespace {

namespace fs = std::filesystem;
using install_test::InstallFixture;
using testing_support::ReadFile;
using testing_support::WriteFile;
using testing_support::ZipEntrySpec;

constexpr const char* kUrlPath = "/1.14.2/WOW-1.14.2-new.zip";

class RepairTest : public InstallFixture {
 protected:
  void SetUp() override {
    InstallFixture::SetUp();
    install = Root() / "QUORVEL";
    std::mt19937 rng(11);
    // Noise that does not deflate, so the archive is larger than the request for its end.
    for (int i = 0; i < 40; ++i) {
      std::string data(64 * 1024, '\0');
      for (char& ch : data) ch = static_cast<char>(rng());
      entries.push_back(
          {.name = "WOW-1.14.2/client/Data/file" + std::to_string(i) + ".bin", .data = data, .store = i % 2 == 0});
    }
    entries.push_back({.name = "WOW-1.14.2/client/_classic_era_/WTF/Config.wtf", .data = "SET realmlist \"a\"\n"});
    entries.push_back(
        {.name = "WOW-1.14.2/client/_classic_era_/Interface/AddOns/Blizzard_X/x.lua", .data = "-- shipped\n"});
    entries.push_back({.name = "WOW-1.14.2/client/_classic_era_/WowClassic.exe", .data = "shipped program"});
    entries.push_back({.name = "WOW-1.14.2/client/HermesProxy.exe", .data = "proxy 3.9"});
    entries.push_back({.name = "WOW-1.14.2/client/HermesProxy.config",
                       .data = "<add key=\"ServerAddress\" value=\"shipped.host\" />\n"});
    entries.push_back({.name = "WOW-1.14.2/client/realmlist.wtf", .data = "set realmlist shipped.host\r\n"});
    entries.push_back({.name = "WOW-1.14.2/Release Notes.txt", .data = "beside the client"});
    archive = Root() / "served.zip";
    ASSERT_TRUE(testing_support::WriteZip(archive, entries));
    testing_support::ServeFileFromDisk(server.Raw(), kUrlPath, archive);
    server.ServeLikeAWebServer(100);
    ASSERT_TRUE(server.Start());
    EndpointSettings e = Endpoints();
    e.ClientServerBaseUrl = server.BaseUrl();
    SetEndpointsForTest(e);
    ASSERT_EQ(StreamInstallZip(server.Url(kUrlPath), Root() / "dl.zip", install, nullptr, {}),
              StreamInstall::kInstalled);
    // Where each data file's bytes lie in the archive: a repair should fetch exactly those.
    const std::string bytes = ReadFile(archive);
    for (int i = 0; i < 40; ++i) {
      const std::string name = "file" + std::to_string(i) + ".bin";
      const std::size_t at = bytes.find(name);
      const std::size_t next = bytes.find("PK\x03\x04", at);
      spans[name] = next - bytes.rfind("PK\x03\x04", at);
    }
  }
  fs::path Data(int i) const { return install / "client" / "Data" / ("file" + std::to_string(i) + ".bin"); }
  // The installation as the launcher lays it out itself.
  RepairTarget Fresh() const {
    return {install / "client", install / "client" / "_classic_era_" / "WowClassic.exe", install / "client"};
  }
  // The page's repair action, until the status line shows `last_text`.
  bool RunRepair(const std::string& last_text) {
    desk->loop.Post(platform::MakeMessage(WM_COMMAND, CMD_REPAIR_GAME_FILES));
    return desk->loop.PumpUntil(
        [&] { return !State().WorkerBusy && !status_texts.empty() && status_texts.back() == last_text; },
        std::chrono::seconds(20));
  }
  // Requests since `seen` for more than the archive's end.
  std::size_t BodyRequestsSince(std::size_t seen) const {
    const auto requests = server.Requests();
    return static_cast<std::size_t>(
        std::count_if(requests.begin() + static_cast<std::ptrdiff_t>(seen), requests.end(),
                      [](const auto& q) { return q.Header("Range").rfind("bytes=-", 0) != 0; }));
  }
  std::string Shipped(int i) const { return entries[static_cast<std::size_t>(i)].data; }
  std::uint64_t TailRequest() const { return std::min<std::uint64_t>(fs::file_size(archive), kZipTailGuess); }

  fs::path install;
  fs::path archive;
  std::vector<ZipEntrySpec> entries;
  std::map<std::string, std::uint64_t> spans;
};

TEST_F(RepairTest, FetchesOnlyTheDamagedFilesAndLeavesThePlayersAlone) {
  struct Case {
    const char* what;
    std::function<void()> damage;
    std::vector<int> fetched;  // data files whose bytes must come again
    std::size_t requests;      // for them: files next to each other in the archive come together
  };
  const fs::path era = install / "client" / "_classic_era_";
  const Case cases[] = {
      {"intact", [] {}, {}, 0},
      {"flipped byte",
       [&] {
         std::string b = ReadFile(Data(3));
         b[1000] = static_cast<char>(b[1000] ^ 1);
         WriteFile(Data(3), b);
       },
       {3},
       1},
      {"truncated", [&] { fs::resize_file(Data(8), 100); }, {8}, 1},
      {"missing", [&] { fs::remove(Data(12)); }, {12}, 1},
      {"three in a row and one apart",
       [&] {
         for (const int i : {20, 21, 22, 30}) fs::remove(Data(i));
       },
       {20, 21, 22, 30},
       2},
      {"missing folder", [&] { fs::remove_all(install / "client" / "Data"); },
       [] {
         std::vector<int> all;
         for (int i = 0; i < 40; ++i) all.push_back(i);
         return all;
       }(),
       1},
      {"the player's files and an extra one",
       [&] {
         WriteFile(era / "WTF" / "Config.wtf", "SET realmlist \"mine\"\n");
         WriteFile(era / "Interface" / "AddOns" / "Blizzard_X" / "x.lua", "-- my edit\n");
         WriteFile(era / "Interface" / "AddOns" / "Mine" / "Mine.toc", "## Title: Mine\n");
         WriteFile(era / "Screenshots" / "shot.jpg", "jpg");
         WriteFile(install / "client" / "Data" / "extra.bin", "added");
       },
       {},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.damage();
    const std::size_t seen = server.Requests().size();
    const RepairOutcome r = RepairClientFiles(server.Url(kUrlPath), Fresh(), nullptr);
    const auto requests = server.Requests();
    EXPECT_EQ(BodyRequestsSince(seen), c.requests);
    // The directory and every run of files over one connection: each new one is a handshake.
    std::set<int> connections;
    for (auto q = requests.begin() + static_cast<std::ptrdiff_t>(seen); q != requests.end(); ++q) {
      connections.insert(q->remote_port);
    }
    EXPECT_EQ(connections.size(), 1u);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.damaged, c.fetched.size());
    EXPECT_EQ(r.repaired, c.fetched.size());
    std::uint64_t expected = TailRequest();
    for (int i : c.fetched) expected += spans["file" + std::to_string(i) + ".bin"];
    EXPECT_EQ(r.fetched, expected);
    for (int i = 0; i < 40; ++i) ASSERT_EQ(ReadFile(Data(i)), Shipped(i)) << i;
  }
  EXPECT_EQ(ReadFile(era / "WTF" / "Config.wtf"), "SET realmlist \"mine\"\n");
  EXPECT_EQ(ReadFile(era / "Interface" / "AddOns" / "Blizzard_X" / "x.lua"), "-- my edit\n");
  EXPECT_EQ(ReadFile(era / "Interface" / "AddOns" / "Mine" / "Mine.toc"), "## Title: Mine\n");
  EXPECT_EQ(ReadFile(era / "Screenshots" / "shot.jpg"), "jpg");
  EXPECT_EQ(ReadFile(install / "client" / "Data" / "extra.bin"), "added");
  // No temporary file is left beside a repaired one.
  for (const auto& f : fs::recursive_directory_iterator(install)) {
    EXPECT_EQ(f.path().string().find(".quorvel-"), std::string::npos) << f.path();
  }
}

TEST_F(RepairTest, ThePageActionRepairsAndReportsOnTheStatusLine) {
  {
    ConfigGuard cfg;
    cfg->ClientType = 1;
    cfg->InstallPath = install.string();
    cfg->ClientPath = (install / "client").string();
  }
  State().InstallValid = true;
  fs::remove(Data(5));
  auto run = [&](const std::string& last_text) { return RunRepair(last_text); };
  ASSERT_TRUE(run("Repaired 1 of 42 game files."));
  EXPECT_EQ(ReadFile(Data(5)), Shipped(5));
  EXPECT_NE(std::find(status_texts.begin(), status_texts.end(), "Verifying game files...   100%"), status_texts.end());
  EXPECT_TRUE(State().InstallValid);

  // With the server gone, nothing is checked and the installation stays as it was.
  server.Stop();
  ASSERT_TRUE(run("Repair failed - check your connection or installation path."));
  EXPECT_TRUE(State().InstallValid);
  EXPECT_TRUE(worker_results.empty());
}

TEST_F(RepairTest, AdoptedAndReselectedInstallationsAreRepairedWhereTheyAre) {
  // Adopting a folder (or picking one from the recent list) makes it both ClientPath and
  // InstallPath, and its name need not be the archive's "client".
  struct Case {
    const char* what;
    fs::path root;
    int files;  // the archive's file beside "client/" has a place only when the folder is "client"
  };
  const Case cases[] = {
      {"picked from the recent list", install / "client", 42},
      {"adopted under another name", Root() / "Games" / "World of Warcraft", 41},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!fs::exists(c.root)) {
      fs::create_directories(c.root.parent_path());
      fs::rename(install / "client", c.root);
    }
    {
      ConfigGuard cfg;
      cfg->ClientType = 1;
      cfg->ClientPath = cfg->InstallPath = c.root.string();
      cfg->HermesExePath = (c.root / "HermesProxy.exe").string();
    }
    State().InstallValid = true;
    std::size_t seen = server.Requests().size();
    const std::string files = std::to_string(c.files);
    ASSERT_TRUE(RunRepair("Game files verified: " + files + " files intact."));
    EXPECT_EQ(BodyRequestsSince(seen), 0u);  // nothing fetched for a client that is whole

    fs::remove(c.root / "Data" / "file7.bin");
    seen = server.Requests().size();
    ASSERT_TRUE(RunRepair("Repaired 1 of " + files + " game files."));
    EXPECT_EQ(ReadFile(c.root / "Data" / "file7.bin"), Shipped(7));
    EXPECT_EQ(BodyRequestsSince(seen), 1u);
    EXPECT_FALSE(fs::exists(c.root / "client"));  // no second client below the first
  }
}

TEST_F(RepairTest, AnArchiveWhoseProgramDoesNotLandOnTheInstallationsIsRefused) {
  // The server's client has its program elsewhere (here: none under "_classic_era_"): nothing of
  // it can be placed in the player's client, and unpacked as it is it would be a second client.
  std::vector<ZipEntrySpec> other;
  for (int i = 0; i < 40; ++i) {
    other.push_back({.name = "WOW-1.14.2/game/Data/file" + std::to_string(i) + ".bin", .data = Shipped(i)});
  }
  other.push_back({.name = "WOW-1.14.2/game/WowClassic.exe", .data = "shipped program"});
  ASSERT_TRUE(testing_support::WriteZip(archive, other));
  {
    ConfigGuard cfg;
    cfg->ClientType = 1;
    cfg->ClientPath = cfg->InstallPath = (install / "client").string();
  }
  fs::remove(Data(2));
  State().InstallValid = true;
  const std::size_t seen = server.Requests().size();
  ASSERT_TRUE(RunRepair(kRepairMisfitText));
  EXPECT_EQ(BodyRequestsSince(seen), 0u);
  EXPECT_FALSE(fs::exists(Data(2)));
  EXPECT_FALSE(fs::exists(install / "client" / "game"));
  EXPECT_TRUE(State().InstallValid);
  EXPECT_TRUE(worker_results.empty());
}

TEST_F(RepairTest, TheRealmChoiceAndAHermesProxyUpdateOutliveARepair) {
  const fs::path client = install / "client";
  {
    ConfigGuard cfg;
    cfg->ClientType = 1;
    cfg->InstallPath = install.string();
    cfg->ClientPath = client.string();
    cfg->HermesExePath = (client / "HermesProxy.exe").string();
  }
  State().InstallValid = true;
  // A HermesProxy update replaced the proxy and its config; the player picked the test realm.
  WriteFile(client / "HermesProxy.exe", "proxy 4.0");
  WriteFile(client / "HermesProxy.config",
            "<add key=\"ServerAddress\" value=\"updated.host\" />\n<add key=\"New\" />\n");
  WriteFile(client / "HermesProxy.version", "4.0\n");
  WriteFile(client / "realmlist.wtf", "set realmlist mine.host\r\n");
  ApplyRealm(1);
  const std::string chosen = ReadFile(client / "HermesProxy.config");
  ASSERT_NE(chosen.find(Endpoints().TestLogonHost), std::string::npos);

  const std::size_t seen = server.Requests().size();
  ASSERT_TRUE(RunRepair("Game files verified: 42 files intact."));
  EXPECT_EQ(BodyRequestsSince(seen), 0u);
  EXPECT_EQ(ReadFile(client / "HermesProxy.exe"), "proxy 4.0");
  EXPECT_EQ(ReadFile(client / "HermesProxy.config"), chosen);
  EXPECT_EQ(ReadFile(client / "realmlist.wtf"), "set realmlist mine.host\r\n");

  // The realm changed in the settings but its files were not written (a crash in between): the
  // repair writes them, as it does after every run.
  ConfigGuard()->RealmIndex = 0;
  fs::remove(Data(9));
  ASSERT_TRUE(RunRepair("Repaired 1 of 42 game files."));
  const std::string after = ReadFile(client / "HermesProxy.config");
  EXPECT_NE(after.find(Endpoints().LiveLogonHost), std::string::npos) << after;
  EXPECT_NE(after.find("<add key=\"New\" />"), std::string::npos);  // the updated config, not the archive's
}

}  // namespace
