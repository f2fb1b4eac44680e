#include "update/launcher_update.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "app/app_state.h"
#include "support/signing_key.h"
#include "update/program_file.h"
#include "update/update_fixture.h"

namespace update_test {
namespace {
namespace fs = std::filesystem;
using testing_support::ReadFile;
using testing_support::SigningKey;
using testing_support::WriteFile;

constexpr const char* kNewProgram = "#!/bin/sh\necho new launcher\n";

class LauncherUpdateTest : public UpdateFixture {
 protected:
  void SetUp() override {
    UpdateFixture::SetUp();
    WriteFile(Program(), "#!/bin/sh\necho old launcher\n");
    SetLauncherProgramPathForTest(Program());
    endpoints.UpdateSigningPublicKey = signer.PublicHex();
    SetEndpointsForTest(endpoints);
    for (const char* file : {"/primary/launcher/latest.json", "/primary/launcher/latest-test.json"}) {
      server.Raw().Get(file, [this](const httplib::Request&, httplib::Response& res) {
        res.set_content(latest, "application/json");
      });
    }
  }
  void TearDown() override {
    SetLauncherProgramPathForTest({});
    UpdateFixture::TearDown();
  }
  fs::path Program() const { return Root() / "app" / "quorvel-launcher"; }
  fs::path Staged() const { return Temp() / "quorvel_launcher_new"; }
  // Publishes v4.8.0 with this archive.
  void Publish(const std::vector<testing_support::ZipEntrySpec>& entries) {
    const std::string path = "/dl/" + std::to_string(++releases) + "/QUORVEL-Launcher-Full.zip";
    latest = Manifest("v4.8.0", path, ServeZip(path, entries));
  }
  std::vector<testing_support::ZipEntrySpec> SignedRelease() const {
    return {{"quorvel-launcher", kNewProgram},
            {"quorvel-launcher.sig", signer.Sign(kNewProgram)},
            {"ui/index.html", "<html>new</html>"}};
  }

  SigningKey signer;
  std::string latest = R"({"tag_name":"v4.8.0"})";
  int releases = 0;
};

TEST_F(LauncherUpdateTest, OnlyANewerReleaseIsOffered) {
  struct Case {
    const char* remote;
    bool test_mode;
    bool offered;
  };
  int offers = 0;
  for (const Case& c : {Case{"v4.7.8", false, false}, Case{"v4.7.7", false, false}, Case{"v4.8.0", false, true},
                        Case{"v4.8.0", true, true}}) {
    State().TestMode = c.test_mode;
    latest = std::string(R"({"tag_name":")") + c.remote + "\"}";
    RunLauncherUpdateCheck();
    offers += c.offered ? 1 : 0;
    ASSERT_EQ(static_cast<int>(asked.size()), offers) << c.remote;
  }
  EXPECT_EQ(asked.back(), 2u);
  EXPECT_EQ(Hits("/primary/launcher/latest-test.json"), 1);
  EXPECT_EQ(Hits("/primary/launcher/latest.json"), 3);
  EXPECT_EQ(Hits("/primary/launcher/latest/QUORVEL-Launcher-Full.zip"), 0);  // every answer was No
}

// A question that brings no update says why in the log: a player who said No is told apart from
// one who was never asked (a window that had gone answers nothing).
TEST_F(LauncherUpdateTest, AnOfferThatIsNotTakenSaysWhy) {
  struct Case {
    int answer;
    const char* logged;
  };
  latest = R"({"tag_name":"v4.8.0"})";
  for (const Case& c : {Case{platform::IdNo, "RunLauncherUpdateCheck: update to 'v4.8.0' declined"},
                        Case{0, "RunLauncherUpdateCheck: the question for 'v4.8.0' reached no window"}}) {
    ask_answer = c.answer;
    RunLauncherUpdateCheck();
    EXPECT_NE(LogText().find(c.logged), std::string::npos) << c.answer;
  }
  State().WorkerBusy = true;
  RunLauncherUpdateCheck();
  State().WorkerBusy = false;
  EXPECT_NE(LogText().find("RunLauncherUpdateCheck: an installation pass is running"), std::string::npos);
  EXPECT_EQ(asked.size(), 2u);
  EXPECT_TRUE(apply_requests.empty());
}

TEST_F(LauncherUpdateTest, SignedReleaseIsStagedWithItsUiFiles) {
  Publish(SignedRelease());
  ask_answer = platform::IdYes;
  RunLauncherUpdateCheck();
  ASSERT_EQ(apply_requests.size(), 1u);
  EXPECT_EQ(apply_requests[0], Staged().string());
  EXPECT_EQ(ReadFile(Staged()), kNewProgram);
  EXPECT_EQ(ReadFile(DataFolder() / "ui_pending" / "index.html"), "<html>new</html>");
  EXPECT_FALSE(fs::exists(Temp() / "quorvel_launcher_update.zip"));
  EXPECT_FALSE(fs::exists(Temp() / "quorvel_upd_tmp"));
  EXPECT_TRUE(Boxes().empty());
}

TEST_F(LauncherUpdateTest, RunningClassicSessionIsWarnedAboutOnlyThatOne) {
  Publish(SignedRelease());
  ask_answer = platform::IdYes;
  State().RunningGames = 1;  // a 1.12.1 game: nothing to disconnect
  desk->dialogs.QueueAnswer(platform::IdNo);
  RunLauncherUpdateCheck();
  EXPECT_EQ(apply_requests.size(), 1u);

  State().LaunchedClassicGames = 1;
  RunLauncherUpdateCheck();
  ASSERT_FALSE(Boxes().empty());
  EXPECT_EQ(Boxes().back().caption, "Update Launcher");
  EXPECT_EQ(apply_requests.size(), 1u);  // declined: nothing downloaded or staged this time
  EXPECT_EQ(Hits("/dl/1/QUORVEL-Launcher-Full.zip"), 1);
}

TEST_F(LauncherUpdateTest, UnprovenProgramIsNeverStaged) {
  SigningKey stranger;
  struct Case {
    const char* name;
    std::vector<testing_support::ZipEntrySpec> archive;
    std::string key;  // the build's key
  };
  const std::string key = signer.PublicHex();
  const Case cases[] = {
      {"tampered program",
       {{"quorvel-launcher", "#!/bin/sh\nrm -rf ~\n"},
        {"quorvel-launcher.sig", signer.Sign(kNewProgram)},
        {"ui/index.html", "<script>steal()</script>"}},
       key},
      {"no signature", {{"quorvel-launcher", kNewProgram}}, key},
      {"signed by someone else",
       {{"quorvel-launcher", kNewProgram}, {"quorvel-launcher.sig", stranger.Sign(kNewProgram)}},
       key},
      {"program in a folder",
       {{"QUORVEL/quorvel-launcher", kNewProgram}, {"QUORVEL/quorvel-launcher.sig", signer.Sign(kNewProgram)}},
       key},
  };
  ask_answer = platform::IdYes;
  std::size_t boxes = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    endpoints.UpdateSigningPublicKey = c.key;
    SetEndpointsForTest(endpoints);
    Publish(c.archive);
    RunLauncherUpdateCheck();
    EXPECT_TRUE(apply_requests.empty());
    EXPECT_FALSE(fs::exists(Staged()));
    EXPECT_FALSE(fs::exists(DataFolder() / "ui_pending"));
    ASSERT_EQ(Boxes().size(), ++boxes);
    EXPECT_EQ(Boxes().back().text, "Failed to extract the launcher update.\nThe previous version is still active.");
  }
}

TEST_F(LauncherUpdateTest, ReleaseWithoutFullArchiveUsesTheDefaultOne) {
  latest = R"({"tag_name":"v4.8.0","assets":[{"browser_download_url":"https://h/QUORVEL-Launcher.zip"}]})";
  (void)ServeZip("/primary/launcher/latest/QUORVEL-Launcher-Full.zip", SignedRelease());
  ask_answer = platform::IdYes;
  RunLauncherUpdateCheck();
  EXPECT_EQ(Hits("/primary/launcher/latest/QUORVEL-Launcher-Full.zip"), 1);
  EXPECT_EQ(apply_requests.size(), 1u);
}

TEST_F(LauncherUpdateTest, BuildWithoutASigningKeyOffersNothing) {
  endpoints.UpdateSigningPublicKey.clear();
  SetEndpointsForTest(endpoints);
  Publish(SignedRelease());
  RunLauncherUpdateCheck();
  EXPECT_TRUE(asked.empty());
  EXPECT_EQ(Hits("/primary/launcher/latest.json"), 0);
}

TEST_F(LauncherUpdateTest, LeftoverBackupIsRemovedByTheNextCheck) {
  WriteFile(Program().string() + ".old", "previous");
  RunLauncherUpdateCheck();
  EXPECT_FALSE(fs::exists(Program().string() + ".old"));
}

TEST_F(LauncherUpdateTest, ReadOnlyInstallIsLeftToThePackageManager) {
  if (geteuid() == 0) GTEST_SKIP() << "root may write into any folder";
  fs::permissions(Program().parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
  const int manifests = Hits("/primary/launcher/latest.json");
  RunLauncherUpdateCheck();
  fs::permissions(Program().parent_path(), fs::perms::owner_all);
  EXPECT_EQ(Hits("/primary/launcher/latest.json"), manifests);
  EXPECT_NE(LogText().find("launcher updates come from the system's package manager"), std::string::npos);
}

// Root may write into /usr/bin, so a package is recognised by its layout, not by permissions.
TEST_F(LauncherUpdateTest, PackagedInstallIsLeftToThePackageManagerEvenWhenWritable) {
  const fs::path program = Root() / "usr" / "bin" / "quorvel-launcher";
  WriteFile(program, "#!/bin/sh\n");
  WriteFile(Root() / "usr" / "share" / "quorvel-launcher" / "ui" / "index.html", "<html>packaged</html>");
  SetLauncherProgramPathForTest(program);
  Publish(SignedRelease());
  RunLauncherUpdateCheck();
  EXPECT_TRUE(asked.empty());
  EXPECT_EQ(Hits("/primary/launcher/latest.json"), 0);
  EXPECT_NE(LogText().find("launcher updates come from the system's package manager"), std::string::npos);
}

TEST_F(LauncherUpdateTest, SwapKeepsTheOldProgramAndRelaunchesTheNewOne) {
  // The new program records the arguments it was started with.
  const fs::path args = Root() / "args.txt";
  WriteFile(Staged(), "#!/bin/sh\necho \"$@\" > '" + args.string() + "'\n");
  WriteFile(DataFolder() / "ui_pending" / "index.html", "new");
  WriteFile(DataFolder() / "ui" / "index.html", "old");
  SetProgramArguments({"--endpoints=/x/e.ini", "--relaunch"});
  ApplyLauncherUpdate(Staged());
  EXPECT_EQ(ReadFile(Program().string() + ".old"), "#!/bin/sh\necho old launcher\n");
  EXPECT_FALSE(fs::exists(Staged()));
  EXPECT_EQ(ReadFile(DataFolder() / "ui" / "index.html"), "new");
  EXPECT_TRUE(desk->loop.QuitRequested());
  for (int i = 0; i < 100 && ReadFile(args).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(ReadFile(args), "--endpoints=/x/e.ini --relaunch\n");
}

TEST_F(LauncherUpdateTest, WebViewModuleBesideTheProgramIsUpdatedWithIt) {
  const fs::path module = Program().parent_path() / "quorvel-webview.so";
  WriteFile(module, "old module");
  ask_answer = platform::IdYes;
  // A release without a signed module would leave the new program with the old module.
  Publish(SignedRelease());
  RunLauncherUpdateCheck();
  EXPECT_TRUE(apply_requests.empty());
  std::vector<testing_support::ZipEntrySpec> release = SignedRelease();
  release.push_back({"quorvel-webview.so", "new module"});
  release.push_back({"quorvel-webview.so.sig", signer.Sign("tampered module")});
  Publish(release);
  RunLauncherUpdateCheck();
  EXPECT_TRUE(apply_requests.empty());
  EXPECT_FALSE(fs::exists(DataFolder() / "ui_pending"));

  release.back() = {"quorvel-webview.so.sig", signer.Sign("new module")};
  Publish(release);
  RunLauncherUpdateCheck();
  ASSERT_EQ(apply_requests.size(), 1u);
  ApplyLauncherUpdate(apply_requests[0]);
  EXPECT_EQ(ReadFile(Program()), kNewProgram);
  EXPECT_EQ(ReadFile(module), "new module");
  EXPECT_EQ(ReadFile(module.string() + ".old"), "old module");
}

TEST_F(LauncherUpdateTest, FailedPlacementRollsBack) {
  ApplyLauncherUpdate(Temp() / "vanished");
  EXPECT_EQ(ReadFile(Program()), "#!/bin/sh\necho old launcher\n");
  EXPECT_FALSE(fs::exists(Program().string() + ".old"));
  ASSERT_EQ(Boxes().size(), 1u);
  EXPECT_EQ(Boxes()[0].text, "Failed to place the new launcher EXE.\nThe update was rolled back.");
  EXPECT_FALSE(Boxes()[0].owned);
  EXPECT_FALSE(desk->loop.QuitRequested());
}

}  // namespace
}  // namespace update_test
