#include "update/launcher_update.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "app/app_state.h"
#include "app/update_trial.h"
#include "app/version.h"
#include "net/file_tree.h"
#include "support/release_signer.h"
#include "update/program_file.h"
#include "update/update_fixture.h"

namespace update_test {
namespace {
namespace fs = std::filesystem;
using testing_support::ReadFile;
using testing_support::WriteFile;

using testing_support::SigningKey;

constexpr const char* kNewProgram = "#!/bin/sh\necho new launcher\n";

class LauncherUpdateTest : public UpdateFixture {
 protected:
  void SetUp() override {
    UpdateFixture::SetUp();
    WriteFile(Program(), "#!/bin/sh\necho old launcher\n");
    SetLauncherProgramPathForTest(Program());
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
  fs::path Staged() const { return TempFilePath("quorvel_launcher_new"); }
  // Publishes v4.8.0 with this archive.
  void Publish(const std::vector<testing_support::ZipEntrySpec>& entries) {
    const std::string path = "/dl/" + std::to_string(++releases) + "/QUORVEL-Launcher-Full.zip";
    latest = Manifest("v4.8.0", path, ServeZip(path, entries));
  }
  std::vector<testing_support::ZipEntrySpec> SignedRelease(const std::string& version = "v4.8.0") const {
    return testing_support::SignedRelease({{"quorvel-launcher", kNewProgram}, {"ui/index.html", "<html>new</html>"}},
                                          version, signer);
  }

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
  EXPECT_FALSE(fs::exists(TempFilePath("quorvel_launcher_update.zip")));
  EXPECT_FALSE(fs::exists(TempFilePath("quorvel_upd_tmp")));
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

// Each release below is refused as a whole: not the program, not one page file, not the module.
TEST_F(LauncherUpdateTest, HostileReleaseStagesNothing) {
  SigningKey stranger;
  using Entries = std::vector<testing_support::ZipEntrySpec>;
  const auto changed = [](Entries entries, const std::string& name, const std::string& data) {
    for (auto& e : entries) {
      if (e.name == name) e.data = data;
    }
    return entries;
  };
  struct Case {
    const char* name;
    Entries archive;
  };
  Entries extra = SignedRelease();
  extra.push_back({"ui/js/extra.js", "fetch('https://elsewhere')"});
  const Case cases[] = {
      {"tampered program", changed(SignedRelease(), "quorvel-launcher", "#!/bin/sh\nrm -rf ~\n")},
      {"tampered page file", changed(SignedRelease(), "ui/index.html", "<script>setRunner('sh')</script>")},
      {"page file the list does not name", extra},
      {"no signed list", {{"quorvel-launcher", kNewProgram}, {"ui/index.html", "<html>new</html>"}}},
      {"signed by another key",
       testing_support::SignedRelease({{"quorvel-launcher", kNewProgram}}, "v4.8.0", stranger)},
      {"signed older version", SignedRelease("v4.7.7")},
      {"signed running version", SignedRelease(kLauncherVersion)},
      {"program in a folder",
       testing_support::SignedRelease({{"QUORVEL/quorvel-launcher", kNewProgram}}, "v4.8.0", signer)},
      {"program is a link",
       testing_support::SignedRelease({{"quorvel-launcher", "/bin/sh", false, false, 0120777}}, "v4.8.0", signer)},
  };
  WriteFile(DataFolder() / "ui" / "index.html", "<html>old</html>");
  ask_answer = platform::IdYes;
  std::size_t boxes = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Publish(c.archive);
    RunLauncherUpdateCheck();
    EXPECT_TRUE(apply_requests.empty());
    EXPECT_FALSE(fs::exists(Staged()));
    EXPECT_FALSE(fs::exists(DataFolder() / "ui_pending"));
    EXPECT_FALSE(fs::exists(TempFilePath("quorvel_upd_tmp")));
    EXPECT_EQ(ReadFile(Program()), "#!/bin/sh\necho old launcher\n");
    EXPECT_EQ(ReadFile(DataFolder() / "ui" / "index.html"), "<html>old</html>");
    ASSERT_EQ(Boxes().size(), ++boxes);
    EXPECT_EQ(Boxes().back().text, "Failed to extract the launcher update.\nThe previous version is still active.");
  }
  EXPECT_NE(LogText().find("the update is refused: the signed version v4.7.7 is not newer than"), std::string::npos);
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

// Root may write into any folder: as root (CI), the test runs itself again as an ordinary user.
TEST_F(LauncherUpdateTest, ReadOnlyInstallIsLeftToThePackageManager) {
  if (geteuid() == 0) {
    if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv is not installed";
    const fs::path log = Root() / "as-nobody.log";
    EXPECT_TRUE(RunAsNobody("LauncherUpdateTest.ReadOnlyInstallIsLeftToThePackageManager", "", log))
        << testing_support::ReadFile(log);
    return;
  }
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

// The swap ends the launcher the normal way, then starts the new program on trial: one whose page
// says "ready" (here: removes the marker) stays; one that stays silent or dies is replaced by the
// previous program, which is started again.
TEST_F(LauncherUpdateTest, SwapRelaunchesOnTrialAndRollsBackAProgramThatNeverGetsReady) {
  const fs::path started = Root() / "started.txt";
  const std::string marker = UpdateTrialMarker().string();
  const std::string old_program = "#!/bin/sh\necho \"old $@\" >> '" + started.string() + "'\n";
  struct Case {
    const char* name;
    std::string new_program;
    bool kept;
    std::string started;
  };
  const Case cases[] = {
      {"gets ready", "#!/bin/sh\necho \"new $@\" >> '" + started.string() + "'\nrm '" + marker + "'\nsleep 5\n", true,
       "new --endpoints=/x/e.ini --relaunch\n"},
      {"never ready", "#!/bin/sh\necho \"new $@\" >> '" + started.string() + "'\nexec sleep 30\n", false,
       "new --endpoints=/x/e.ini --relaunch\nold --endpoints=/x/e.ini --relaunch\n"},
      {"dies at once", "#!/bin/sh\nexit 3\n", false, "old --endpoints=/x/e.ini --relaunch\n"},
      {"cannot start", "not a program", false, "old --endpoints=/x/e.ini --relaunch\n"},
  };
  SetProgramArguments({"--endpoints=/x/e.ini", "--relaunch"});
  std::size_t boxes = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(Program(), old_program);
    fs::permissions(Program(), fs::perms::owner_all);
    fs::remove(started);
    WriteFile(Staged(), c.new_program);
    ApplyLauncherUpdate(Staged());
    EXPECT_EQ(ReadFile(Program().string() + ".old"), old_program);
    EXPECT_FALSE(fs::exists(Staged()));
    EXPECT_FALSE(fs::exists(started));  // nothing starts before the shutdown has run
    ASSERT_EQ(FinishLauncherUpdate(std::chrono::milliseconds(1500)), c.kept);
    EXPECT_FALSE(FinishLauncherUpdate());  // once per swap
    EXPECT_EQ(ReadFile(Program()), c.kept ? c.new_program : old_program);
    EXPECT_FALSE(fs::exists(UpdateTrialMarker()));
    if (!c.kept) {
      ASSERT_EQ(Boxes().size(), ++boxes);
      EXPECT_EQ(Boxes().back().text, "The new launcher could not start.\nThe update was rolled back.");
    }
    for (int i = 0; i < 100 && ReadFile(started) != c.started; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(ReadFile(started), c.started);
  }
}

// Nobody stayed to wait (the old launcher was killed): the next start finds the marker after its
// time and puts the previous program back; a fresh marker belongs to a trial still running.
TEST_F(LauncherUpdateTest, NextStartRollsBackAnUpdateThatNeverGotReady) {
  WriteFile(Program().string() + ".old", "previous");
  WriteFile(UpdateTrialMarker(), "x");
  EXPECT_FALSE(RollBackUnconfirmedUpdate(std::chrono::seconds(60)));
  EXPECT_EQ(ReadFile(Program()), "#!/bin/sh\necho old launcher\n");
  fs::last_write_time(UpdateTrialMarker(), fs::file_time_type::clock::now() - std::chrono::minutes(2));
  EXPECT_TRUE(RollBackUnconfirmedUpdate(std::chrono::seconds(60)));
  EXPECT_EQ(ReadFile(Program()), "previous");
  EXPECT_FALSE(fs::exists(UpdateTrialMarker()));
}

TEST_F(LauncherUpdateTest, RunningRecorderIsAskedAboutFirst) {
  State().RecordingActive = true;
  WriteFile(Staged(), kNewProgram);
  WriteFile(DataFolder() / "ui_pending" / "index.html", "new");
  desk->dialogs.QueueAnswer(platform::IdNo);
  ApplyLauncherUpdate(Staged());
  State().RecordingActive = false;
  ASSERT_EQ(Boxes().size(), 1u);
  EXPECT_EQ(Boxes()[0].caption, "Recorder Running");
  EXPECT_EQ(ReadFile(Program()), "#!/bin/sh\necho old launcher\n");
  EXPECT_FALSE(fs::exists(Staged()));
  EXPECT_FALSE(fs::exists(DataFolder() / "ui_pending"));
  EXPECT_FALSE(FinishLauncherUpdate());
}

TEST_F(LauncherUpdateTest, WebViewModuleBesideTheProgramIsUpdatedWithIt) {
  const fs::path module = Program().parent_path() / "quorvel-webview.so";
  WriteFile(module, "old module");
  ask_answer = platform::IdYes;
  // A release without a signed module would leave the new program with the old module.
  Publish(SignedRelease());
  RunLauncherUpdateCheck();
  EXPECT_TRUE(apply_requests.empty());
  std::vector<testing_support::ZipEntrySpec> release = testing_support::SignedRelease(
      {{"quorvel-launcher", kNewProgram}, {"ui/index.html", "<html>new</html>"}, {"quorvel-webview.so", "new module"}},
      "v4.8.0", signer);
  Publish(release);
  RunLauncherUpdateCheck();
  ASSERT_EQ(apply_requests.size(), 1u);
  ApplyLauncherUpdate(apply_requests[0]);
  EXPECT_EQ(ReadFile(Program()), kNewProgram);
  EXPECT_EQ(ReadFile(module), "new module");
  EXPECT_EQ(ReadFile(module.string() + ".old"), "old module");
  // This stand-in never says "ready": both files go back together.
  EXPECT_FALSE(FinishLauncherUpdate(std::chrono::milliseconds(1)));
  EXPECT_EQ(ReadFile(module), "old module");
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
