#include "update/launcher_update.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "app/app_state.h"
#include "app/update_trial.h"
#include "app/version.h"
#include "net/file_tree.h"
#include "support/release_signer.h"
#include "update/program_file.h"
#include "update/update_fixture.h"
#include "update/update_unit.h"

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
  // The update checks' own folders left in the scratch folder.
  static std::vector<fs::path> RunFolders() {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(TempFilePath("x").parent_path())) {
      if (e.path().filename().string().rfind("update-", 0) == 0) out.push_back(e.path());
    }
    return out;
  }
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
                        Case{platform::IdNone, "RunLauncherUpdateCheck: the question for 'v4.8.0' was not answered"}}) {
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
  const fs::path staged = apply_requests[0];
  EXPECT_EQ(ReadFile(staged), kNewProgram);
  EXPECT_EQ(ReadFile(StagedPagePath(staged) / "index.html"), "<html>new</html>");
  // The run's own folder holds only what is staged: no archive, no unpacked tree.
  // The release's tree as verified, with its list (checked again before the swap); no archive.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(staged.parent_path())) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"quorvel-launcher", "release.sha256", "release.sha256.sig", "ui"}));
  const fs::path run = staged.parent_path().parent_path();
  EXPECT_EQ(RunFolders(), std::vector<fs::path>{run});
  EXPECT_EQ(fs::status(run).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_FALSE(fs::exists(DataFolder() / "ui_pending"));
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

// A signed release whose program does not start here (its loader misses a library, its module or
// page is broken) is found out by running it with the self-test switch before anything is swapped;
// and what that run (or anything else) changed in the staged tree is found by checking the tree
// against its signed list once more, right before the swap.
TEST_F(LauncherUpdateTest, ReleaseThatFailsItsSelfTestOrChangesIsNotInstalled) {
  const fs::path ran = Root() / "self-test-args.txt";
  const std::string record = "#!/bin/sh\necho \"$@\" > '" + ran.string() + "'\n";
  struct Case {
    const char* name;
    std::string program;
    bool installed;
    const char* box;
  } cases[] = {
      {"misses a library", record + "exit 127\n", false,
       "The launcher update was not installed: the new version does not start on this system.\nThe previous "
       "version is still active."},
      {"changes its page", record + "echo '<script>evil</script>' >> ui/index.html\n", false,
       "Failed to extract the launcher update.\nThe previous version is still active."},
      {"passes", record + "exit 0\n", true, ""},
  };
  ask_answer = platform::IdYes;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    apply_requests.clear();
    Publish(testing_support::SignedRelease({{"quorvel-launcher", c.program}, {"ui/index.html", "<html>new</html>"}},
                                           "v4.8.0", signer));
    RunLauncherUpdateCheck();
    ASSERT_EQ(apply_requests.size(), c.installed ? 1u : 0u);
    // It was run with its own page (staged beside it as "ui").
    const std::string args = ReadFile(ran);
    EXPECT_EQ(args.rfind("--self-test=", 0), 0u) << args;
    EXPECT_EQ(args.substr(args.size() - 4), "/ui\n");
    if (!c.installed) {
      EXPECT_TRUE(RunFolders().empty());
      ASSERT_FALSE(Boxes().empty());
      EXPECT_EQ(Boxes().back().text, c.box);
    }
    EXPECT_EQ(ReadFile(Program()), "#!/bin/sh\necho old launcher\n");
  }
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
    EXPECT_TRUE(RunFolders().empty());  // nothing staged, nothing left of the run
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
  const fs::path page = DataFolder() / "ui";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(Program(), old_program);
    fs::permissions(Program(), fs::perms::owner_all);
    fs::remove(started);
    fs::remove_all(page);
    WriteFile(page / "index.html", "<html>old</html>");
    WriteFile(page / "js" / "old.js", "old");
    WriteFile(Staged(), c.new_program);
    WriteFile(StagedPagePath(Staged()) / "index.html", "<html>new</html>");
    ApplyLauncherUpdate(Staged());
    EXPECT_EQ(ReadFile(Program().string() + ".old"), old_program);
    EXPECT_EQ(ReadFile(page / "index.html"), "<html>new</html>");  // page and program are one unit
    EXPECT_EQ(ReadFile(page.string() + ".old/index.html"), "<html>old</html>");
    EXPECT_FALSE(fs::exists(Staged()));
    EXPECT_FALSE(fs::exists(StagedPagePath(Staged())));
    EXPECT_EQ(ReadFile(UpdateTrialMarker()), "swap\n");  // on trial before anything moved
    EXPECT_FALSE(fs::exists(started));                   // nothing starts before the shutdown has run
    ASSERT_EQ(FinishLauncherUpdate(std::chrono::milliseconds(1500)), c.kept);
    EXPECT_FALSE(FinishLauncherUpdate());  // once per swap
    EXPECT_EQ(ReadFile(Program()), c.kept ? c.new_program : old_program);
    EXPECT_EQ(ReadFile(page / "index.html"), c.kept ? "<html>new</html>" : "<html>old</html>");
    EXPECT_EQ(fs::exists(page / "js" / "old.js"), !c.kept);
    EXPECT_EQ(fs::exists(page.string() + ".old"), c.kept);  // kept until the next check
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

// The old launcher is killed (SIGKILL, as a crash or a logout would) at each step of the swap,
// and the new program cannot start at all (its loader misses a library), so it can roll nothing
// back itself. The guard the old launcher left puts the previous program, module and page back:
// the next start of the program path runs the previous version with its page, byte for byte.
TEST_F(LauncherUpdateTest, AKilledSwapOfAProgramThatCannotStartLeavesThePreviousVersion) {
  const std::string old_program = "#!/bin/sh\necho old launcher\n";
  const std::string broken =
      "#!/bin/sh\necho 'quorvel-launcher: error while loading shared libraries: libquorvel-gone.so.1' >&2\nexit 127\n";
  const fs::path module = Program().parent_path() / "quorvel-webview.so";
  const fs::path page = DataFolder() / "ui";
  SetProgramArguments({});
  for (const char* step : {"marker", "guard", "program", "module", "page", "relaunched"}) {
    SCOPED_TRACE(step);
    WriteFile(Program(), old_program);
    fs::permissions(Program(), fs::perms::owner_all);
    WriteFile(module, "old module");
    fs::remove_all(page);
    WriteFile(page / "index.html", "<html>old</html>");
    WriteFile(page / "js" / "app.js", "old app");
    fs::remove(UpdateTrialMarker());
    const fs::path staged = Temp() / "update-kill" / "quorvel-launcher";
    WriteFile(staged, broken);
    fs::permissions(staged, fs::perms::owner_all);
    WriteFile(StagedModulePath(staged), "new module");
    WriteFile(StagedPagePath(staged) / "index.html", "<html>new</html>");

    const pid_t launcher = fork();
    ASSERT_GE(launcher, 0);
    if (launcher == 0) {
      SetUpdateStepHookForTest([step](std::string_view done) {
        if (done == step) raise(SIGKILL);
      });
      ApplyLauncherUpdate(staged, std::chrono::milliseconds(1000));
      (void)FinishLauncherUpdate(std::chrono::seconds(30));
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(launcher, &status, 0), launcher);
    ASSERT_TRUE(WIFSIGNALED(status));
    const auto settled = [&] {
      return !fs::exists(BackupOf(Program())) && !fs::exists(BackupOf(page)) &&
             (std::string_view(step) == "marker" || !fs::exists(UpdateTrialMarker()));
    };
    for (int i = 0; i < 200 && !settled(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(settled());
    EXPECT_EQ(ReadFile(Program()), old_program);
    EXPECT_EQ(ReadFile(module), "old module");
    EXPECT_EQ(ReadFile(page / "index.html"), "<html>old</html>");
    EXPECT_EQ(ReadFile(page / "js" / "app.js"), "old app");
    std::string output;
    if (FILE* run = popen(Program().c_str(), "r")) {
      char line[64] = {};
      while (fgets(line, sizeof line, run)) output += line;
      pclose(run);
    }
    EXPECT_EQ(output, "old launcher\n");
  }
}

// Two checks at once (the start-up check and "Check for updates", or a second launcher): the one
// that comes second does nothing at all, not even ask the server.
TEST_F(LauncherUpdateTest, ASecondUpdateCheckWhileOneRunsIsSkipped) {
  Publish(SignedRelease());
  ask_answer = platform::IdYes;
  const int other = open((DataFolder() / "launcher_update.lock").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(other, 0);
  ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
  RunLauncherUpdateCheck();
  EXPECT_EQ(Hits("/primary/launcher/latest.json"), 0);
  EXPECT_TRUE(apply_requests.empty());
  EXPECT_NE(LogText().find("another update check is running"), std::string::npos);
  close(other);
  RunLauncherUpdateCheck();
  EXPECT_EQ(apply_requests.size(), 1u);
}

TEST_F(LauncherUpdateTest, RunningRecorderIsAskedAboutFirst) {
  State().RecordingActive = true;
  WriteFile(Staged(), kNewProgram);
  WriteFile(StagedPagePath(Staged()) / "index.html", "new");
  desk->dialogs.QueueAnswer(platform::IdNo);
  ApplyLauncherUpdate(Staged());
  State().RecordingActive = false;
  ASSERT_EQ(Boxes().size(), 1u);
  EXPECT_EQ(Boxes()[0].caption, "Recorder Running");
  EXPECT_EQ(ReadFile(Program()), "#!/bin/sh\necho old launcher\n");
  EXPECT_FALSE(fs::exists(Staged()));
  EXPECT_FALSE(fs::exists(StagedPagePath(Staged())));
  EXPECT_FALSE(fs::exists(UpdateTrialMarker()));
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
