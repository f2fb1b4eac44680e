#include "update/hermes_updater.h"

#include <gtest/gtest.h>

#include <functional>

#include "app/config.h"
#include "app/ports.h"
#include "net/file_tree.h"
#include "net/hermes_list.h"
#include "net/signed_release.h"
#include "support/fake_ports.h"
#include "support/pe_fixture.h"
#include "update/update_fixture.h"

namespace update_test {
namespace {
namespace fs = std::filesystem;
using testing_support::ReadFile;
using testing_support::WriteFile;

class HermesUpdaterTest : public UpdateFixture {
 protected:
  // A release whose archive wraps a native proxy in one top folder.
  void ServeRelease(const std::string& tag) {
    const std::size_t size =
        ServeZip("/dl/HermesProxy-linux-x64.zip", {{"HermesProxy-linux-x64/HermesProxy", "#!/bin/sh\necho proxy\n"},
                                                   {"HermesProxy-linux-x64/HermesProxy.config", "<config/>"}});
    Serve("/primary/hermes/latest.json", Manifest(tag, "/dl/HermesProxy-linux-x64.zip", size));
    VouchForHermes({{"/dl/HermesProxy-linux-x64.zip", tag}});
  }
  int Downloads() const { return Hits("/dl/HermesProxy-linux-x64.zip"); }
};

struct VersionCase {
  const char* name;
  int major, minor, patch;  // of an installed HermesProxy.exe; major 0: none installed
  const char* remote;
  bool installs;
};

class HermesVersionTest : public HermesUpdaterTest, public testing::WithParamInterface<VersionCase> {};

TEST_P(HermesVersionTest, InstalledVersionDecidesWhetherTheReleaseIsFetched) {
  const VersionCase& c = GetParam();
  if (c.major > 0) {
    ASSERT_TRUE(WritePe(Client() / "HermesProxy.exe", PeFixture{c.major, c.minor, c.patch, 0}));
  }
  LockConfig()->HermesExePath = (Client() / "HermesProxy.exe").string();
  ServeRelease(c.remote);
  RunHermesUpdateCheck();
  EXPECT_EQ(Downloads(), c.installs ? 1 : 0);
  // A missing program is named in the log, so a user can see which path was looked at.
  if (c.major == 0) {
    EXPECT_NE(LogText().find("could not read local version from HermesProxy.exe PE header (path='" +
                             (Client() / "HermesProxy.exe").string()),
              std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(Versions, HermesVersionTest,
                         testing::Values(VersionCase{"OlderByNumberNotByText", 3, 9, 0, "v3.10.0", true},
                                         VersionCase{"SameVersion", 3, 10, 0, "v3.10.0", false},
                                         VersionCase{"RemoteOlder", 3, 11, 0, "v3.10.0", false},
                                         VersionCase{"NothingInstalled", 0, 0, 0, "v3.10.0", true}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(HermesUpdaterTest, WrappedNativeReleaseLandsInTheClientFolderWithItsStamp) {
  ServeRelease("v3.10.0");
  RunHermesUpdateCheck();
  const fs::path proxy = Client() / "HermesProxy";
  ASSERT_TRUE(fs::is_regular_file(proxy));
  EXPECT_TRUE(fs::is_regular_file(Client() / "HermesProxy.config"));
  EXPECT_NE(fs::status(proxy).permissions() & fs::perms::owner_exec, fs::perms::none);
  EXPECT_EQ(ConfigSnapshot().HermesExePath, proxy.string());
  EXPECT_EQ(HermesLocalVersion(), "v3.10.0");
  EXPECT_FALSE(fs::exists(DownloadCachePath("hermes_update.zip")));

  // The stamp now answers for the native proxy: the same release is not fetched again.
  RunHermesUpdateCheck();
  EXPECT_EQ(Downloads(), 1);
  // A reset request reinstalls whatever the versions say, once.
  WriteFile(DataFolder() / "hermes_reset_pending", "");
  RunHermesUpdateCheck();
  EXPECT_EQ(Downloads(), 2);
  EXPECT_FALSE(fs::exists(DataFolder() / "hermes_reset_pending"));
}

// What an update cut off by a crash leaves beside a current proxy is cleared by the next check: the
// set-aside proxy is put back when the new one never arrived, and dropped when it did.
TEST_F(HermesUpdaterTest, LeftoversOfACutUpdateAreClearedByTheNextCheck) {
  struct Case {
    const char* name;
    bool proxy_there;
    const char* proxy_after;
  };
  ServeRelease("v3.10.0");
  LockConfig()->HermesExePath = (Client() / "HermesProxy").string();
  for (const Case& c : {Case{"new proxy there", true, "new"}, Case{"set aside, never replaced", false, "old"}}) {
    fs::remove(Client() / "HermesProxy");
    WriteFile(Client() / "HermesProxy.version", "v3.10.0\n");
    WriteFile(Client() / "HermesProxy.previous", "old");
    if (c.proxy_there) WriteFile(Client() / "HermesProxy", "new");
    RunHermesUpdateCheck();
    EXPECT_EQ(Downloads(), 0) << c.name;
    EXPECT_FALSE(fs::exists(Client() / "HermesProxy.previous")) << c.name;
    EXPECT_EQ(ReadFile(Client() / "HermesProxy"), c.proxy_after) << c.name;
  }
}

// The version stamp goes before the unpack and comes back after it: a reinstall that breaks off
// half way does not pass for the release, and the next check fetches it again.
TEST_F(HermesUpdaterTest, AnUnpackThatBreaksOffIsFetchedAgain) {
  testing_support::ZipEntrySpec broken{"HermesProxy-linux-x64/HermesProxy.config", "<config/>"};
  broken.password = "not ours";  // an entry the unpack cannot read, after the proxy itself
  const std::size_t size = ServeZip("/dl/HermesProxy-linux-x64.zip",
                                    {{"HermesProxy-linux-x64/HermesProxy", "#!/bin/sh\necho proxy\n"}, broken});
  Serve("/primary/hermes/latest.json", Manifest("v3.10.0", "/dl/HermesProxy-linux-x64.zip", size));
  VouchForHermes({{"/dl/HermesProxy-linux-x64.zip", "v3.10.0"}});
  WriteFile(Client() / "HermesProxy", "#!/bin/sh\necho old proxy\n");
  WriteFile(Client() / "HermesProxy.version", "v3.10.0\n");
  LockConfig()->HermesExePath = (Client() / "HermesProxy").string();
  WriteFile(DataFolder() / "hermes_reset_pending", "");
  RunHermesUpdateCheck();
  EXPECT_EQ(Downloads(), 1);
  EXPECT_EQ(HermesLocalVersion(), "");
  RunHermesUpdateCheck();
  EXPECT_EQ(Downloads(), 2);
}

TEST_F(HermesUpdaterTest, WindowsOnlyReleaseReplacesAnOlderNativeProxy) {
  WriteFile(Client() / "HermesProxy", "#!/bin/sh\n");
  WriteFile(Client() / "HermesProxy.version", "v3.9.0\n");
  LockConfig()->HermesExePath = (Client() / "HermesProxy").string();
  const std::vector<std::uint8_t> pe = BuildPe(PeFixture{3, 10, 0, 0});
  const std::size_t size =
      ServeZip("/dl/HermesProxy-win-x64.zip", {{"HermesProxy.exe", std::string(pe.begin(), pe.end())}});
  Serve("/primary/hermes/latest.json", Manifest("v3.10.0", "/dl/HermesProxy-win-x64.zip", size));
  VouchForHermes({{"/dl/HermesProxy-win-x64.zip", "v3.10.0"}});
  RunHermesUpdateCheck();
  EXPECT_EQ(ConfigSnapshot().HermesExePath, (Client() / "HermesProxy.exe").string());
  EXPECT_FALSE(fs::exists(Client() / "HermesProxy"));
  EXPECT_FALSE(fs::exists(Client() / "HermesProxy.version"));
  EXPECT_EQ(HermesLocalVersion(), "v3.10.0");
}

// HermesProxy runs on every Play: the release listing says where a release is downloaded from,
// the maker's signed list whether the download is taken. A digest in the listing, from either
// server, vouches for nothing by itself; a list signed for another purpose is no such list.
TEST_F(HermesUpdaterTest, OnlyADownloadTheMakersSignedListNamesIsInstalled) {
  const std::string zip = "/dl/HermesProxy-linux-x64.zip";
  (void)ServeZip(zip, {{"HermesProxy-linux-x64/HermesProxy", "#!/bin/sh\necho proxy\n"}});
  (void)ServeZip("/dl/other.zip", {{"HermesProxy", "#!/bin/sh\necho other\n"}});
  const std::string digest = testing_support::Sha256Hex(ReadFile(Root() / "served1.zip"));
  const std::string listing = R"({"tag_name":"v3.10.0","assets":[{"browser_download_url":")" + server.Url(zip) +
                              R"(","digest":"sha256:)" + digest + R"("}]})";
  const testing_support::SigningKey stranger;
  const auto serve_list = [this](const std::string& text, const std::string& signature) {
    for (const char* root : {"/primary", "/backup"}) {
      Serve(std::string(root) + kHermesListPath, text);
      Serve(std::string(root) + kHermesListPath + ".sig", signature);
    }
  };
  const std::string release_list = "quorvel-release 1\nversion v3.10.0\n" + digest + "  HermesProxy-linux-x64.zip\n";
  struct Case {
    const char* name;
    std::function<void()> vouch;
    bool primary_down;
    bool installs;
  } cases[] = {
      {"in the listing, not in the signed list",
       [&] {
         VouchForHermes({{"/dl/other.zip", "v3.10.0"}});
       },
       false, false},
      {"the same from the backup, the primary down",
       [&] {
         VouchForHermes({{"/dl/other.zip", "v3.10.0"}});
       },
       true, false},
      {"named for another version",
       [&] {
         VouchForHermes({{zip, "v3.9.0"}});
       },
       false, false},
      {"named by a list another key signed",
       [&] {
         VouchForHermes({{zip, "v3.10.0"}}, &stranger);
       },
       false, false},
      {"a release's file list in its place", [&] { serve_list(release_list, signer.Sign(release_list)); }, false,
       false},
      {"no signed list at all", [&] { serve_list("", ""); }, false, false},
      {"named by the signed list, from the backup",
       [&] {
         VouchForHermes({{zip, "v3.10.0"}});
       },
       true, true},
      {"named by the signed list",
       [&] {
         VouchForHermes({{zip, "v3.10.0"}});
       },
       false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(Client() / "HermesProxy");
    LockConfig()->HermesExePath = (Client() / "HermesProxy").string();
    Serve("/primary/hermes/latest.json", listing, c.primary_down ? 503 : 200);
    Serve("/backup/hermes/latest.json", listing);
    c.vouch();
    if (c.primary_down) Serve("/primary" + std::string(kHermesListPath), "", 503);
    RunHermesUpdateCheck();
    EXPECT_EQ(fs::exists(Client() / "HermesProxy"), c.installs);
    if (!c.installs) {
      EXPECT_EQ(Texts().back(),
                "HermesProxy update refused: QUORVEL does not vouch for this download. Check launcher.log for "
                "details.");
      // No proxy at all: the next Play could not start, so the player is told.
      ASSERT_FALSE(Boxes().empty());
      EXPECT_EQ(Boxes().back().caption, "Download Refused");
    }
  }
  // With a proxy in place the refusal is kept to the status line: that proxy still plays.
  const std::size_t boxes = Boxes().size();
  WriteFile(Client() / "HermesProxy.version", "v3.9.0\n");
  VouchForHermes({{"/dl/other.zip", "v3.10.0"}});
  RunHermesUpdateCheck();
  EXPECT_EQ(ReadFile(Client() / "HermesProxy"), "#!/bin/sh\necho proxy\n");
  EXPECT_EQ(Boxes().size(), boxes);
  // The other way round: the proxy's signed list is no release's file list.
  const std::string proxy_list = testing_support::HermesList({{ReadFile(Root() / "served1.zip"), "v3.10.0", "x"}});
  WriteFile(Root() / "unpacked" / "release.sha256", proxy_list);
  WriteFile(Root() / "unpacked" / "release.sha256.sig", signer.Sign(proxy_list));
  EXPECT_FALSE(
      VerifyUnpackedRelease(Root() / "unpacked", signer.PublicHex(), "v0.0.1", ReleaseVersionRule::kNotOlder).ok);
}

TEST_F(HermesUpdaterTest, RunningProxyIsAskedAboutAndKeptWhenTheAnswerIsNo) {
  ServeRelease("v3.10.0");
  int terminated = 0;
  testing_support::OverrideLaunch().hermes_running = [] { return true; };
  testing_support::OverrideLaunch().terminate_hermes = [&terminated] { ++terminated; };
  desk->dialogs.QueueAnswer(platform::IdNo);
  RunHermesUpdateCheck();
  ASSERT_EQ(Boxes().size(), 1u);
  EXPECT_EQ(Boxes()[0].caption, "HermesProxy Update");
  EXPECT_EQ(Downloads(), 0);
  EXPECT_EQ(terminated, 0);

  desk->dialogs.QueueAnswer(platform::IdYes);
  RunHermesUpdateCheck();
  EXPECT_EQ(Downloads(), 1);
  EXPECT_EQ(terminated, 1);
}

TEST_F(HermesUpdaterTest, ReleaseWithoutAnArchiveReportsIt) {
  Serve("/primary/hermes/latest.json", R"({"tag_name":"v3.10.0","assets":[]})");
  RunHermesUpdateCheck();
  ASSERT_FALSE(Texts().empty());
  EXPECT_EQ(Texts().back(),
            "HermesProxy update failed: no download URL found in the GitHub release. Check launcher.log for details.");
}

}  // namespace
}  // namespace update_test
