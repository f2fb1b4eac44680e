/*
 * Tests for choosing an installation folder, run against fake dialogs and a fake event loop, with
 * a fixture that writes client layouts to disk. Each case resets the config and writes a client
 * with `WriteClient`. It then queues dialog answers or a picked folder, runs the code under test,
 * and compares the captions of the boxes shown and the config fields that result. Adopting a
 * folder starts a worker pass; the tests wait for it with `WaitWorkerDone` and a running count.
 * Recent-list choices are posted to the loop as messages and then drained.
 */
#include "game/install_folder.h"

#include <gtest/gtest.h>

#include "app/app_state.h"
#include "app/config.h"
#include "app/messages.h"
#include "app/ports.h"
#include "game/install/install_fixture.h"
#include "platform/paths.h"
#include "support/fake_ports.h"
#include "support/pe_fixture.h"

namespace {

namespace fs = std::filesystem;
using install_test::ClientSpec;
using install_test::InstallFixture;
using install_test::WriteClient;
using testing_support::WriteFile;

class InstallFolder : public InstallFixture {
 protected:
  void SetUp() override {
    InstallFixture::SetUp();
    // The addon is there, so an adopted client passes the worker's final check.
    testing_support::OverrideUpdate().run_third_party_addon_updates = [] {
      const LauncherConfig c = ConfigSnapshot();
      fs::create_directories(fs::path(c.ClientPath) / "_classic_era_" / "Interface" / "AddOns" / "QUORVEL");
    };
  }
};

TEST_F(InstallFolder, ValidationTable) {
  struct Case {
    const char* name;
    // Positional `ClientSpec` fields; the default spec is the Classic Era 1.14.2 layout with
    // companions, and `type` is compared with `ClientType` after adoption.
    ClientSpec layout;
    // Answers are queued in order, one for each question box the case expects; cases with no
    // question leave this empty.
    std::vector<int> answers;
    bool adopted;
    const char* caption;  // the box shown, nullptr: none
  };
  const Case cases[] = {
      {"Classic Era 1.14.2 with companions", {}, {}, true, nullptr},
      {"incompatible Classic Era", {1, 1, 13, 7}, {}, false, "Incompatible Installation"},
      {"unknown version, No", {1, 1, 14, 2, false}, {platform::IdNo}, false, "Version Unknown"},
      {"unknown version, Yes", {1, 1, 14, 2, false}, {platform::IdYes}, true, "Version Unknown"},
      {"missing companions", {1, 1, 14, 2, true, false, false}, {}, false, "Missing Files"},
      {"Vanilla 1.12.1", {2, 1, 12, 1}, {}, true, nullptr},
      {"Vanilla without a version block", {2, 1, 12, 1, false}, {}, true, nullptr},
      {"Vanilla 1.11, No", {2, 1, 11, 0}, {platform::IdNo}, false, "Version Mismatch"},
      {"Vanilla 1.11, Yes", {2, 1, 11, 0}, {platform::IdYes}, true, "Version Mismatch"},
  };
  // `WaitWorkerDone` takes the expected total of finished passes, and only adopted cases add one.
  // After the first and fourth cases, for example, it is 2.
  int done = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetConfigForTest();
    // Cleared so that the later `InstallValid` check proves the worker set it for this case.
    State().InstallValid = false;
    // Adoption must clear this leftover program path, and a refusal must keep it.
    LockConfig()->CustomLaunchExe = "/old/custom.exe";
    // Each case gets its own parent folder, so the sibling search for companions cannot find
    // another case's files.
    const fs::path folder = Root() / c.name / "client";  // no siblings: companions of other cases stay apart
    WriteClient(folder, c.layout);
    for (int a : c.answers) desk->dialogs.QueueAnswer(a);
    // The dialog history builds up across cases, so only boxes beyond this count belong to the
    // current case.
    const std::size_t boxes = desk->dialogs.Shown().size();
    // True even for refused cases: the result says a client was found there, not that it was
    // adopted.
    EXPECT_TRUE(ValidateInstallFolder(folder));
    const auto shown = desk->dialogs.Shown();
    if (c.caption) {
      ASSERT_EQ(shown.size(), boxes + 1);
      EXPECT_EQ(shown.back().caption, c.caption);
    } else {
      EXPECT_EQ(shown.size(), boxes);
    }
    const LauncherConfig cfg = ConfigSnapshot();
    // A refusal leaves the reset config untouched: type 0, no path, and the old custom program.
    if (!c.adopted) {
      EXPECT_EQ(cfg.ClientType, 0);
      EXPECT_TRUE(cfg.ClientPath.empty());
      EXPECT_EQ(cfg.CustomLaunchExe, "/old/custom.exe");
      continue;
    }
    EXPECT_EQ(cfg.ClientType, c.layout.type);
    EXPECT_EQ(cfg.ClientPath, folder.string());
    EXPECT_EQ(cfg.InstallPath, folder.string());
    EXPECT_TRUE(cfg.CustomLaunchExe.empty());
    // Exactly one entry, because the config was reset before this case.
    ASSERT_EQ(cfg.Recent.size(), 1u);
    EXPECT_EQ(cfg.Recent[0].Path, folder.string());
    // Classic Era records both companions beside the client; Vanilla records only its tweaked
    // executable.
    if (c.layout.type == 1) {
      EXPECT_EQ(cfg.HermesExePath, (folder / "HermesProxy.exe").string());
      EXPECT_EQ(cfg.ArctiumExePath, (folder / "Arctium WoW Launcher.exe").string());
      EXPECT_TRUE(cfg.WowTweakedExePath.empty());
    } else {
      EXPECT_EQ(cfg.WowTweakedExePath, (folder / "_classic_era_" / "Wow_tweaked.exe").string());
      EXPECT_TRUE(cfg.HermesExePath.empty());
    }
    // The adoption started a worker, which finds the client complete.
    ASSERT_TRUE(WaitWorkerDone(++done));
    // A result of 1 is a complete installation; 0 is a failed or incomplete pass.
    EXPECT_EQ(worker_results.back(), 1u);
    EXPECT_TRUE(State().InstallValid);
    EXPECT_TRUE(fs::exists(folder / ".launcher_installed"));
  }
  // A folder that does not exist returns false and shows no box.
  EXPECT_FALSE(ValidateInstallFolder(Root() / "nothing here"));
}

TEST_F(InstallFolder, MissingCompanionsAreListedAndSiblingsFound) {
  const fs::path root = Root() / "game" / "client";
  // This layout has neither companion in the client folder itself.
  WriteClient(root, {1, 1, 14, 2, true, false, false});
  // The root's parent is `game`, so the search covers `game`'s other subfolders, where `proxy`
  // lies.
  WritePe(Root() / "game" / "proxy" / "HermesProxy.exe", {3, 9, 0, 0});  // a sibling of the root: found
  WritePe(Root() / "Arctium WoW Launcher.exe", {1, 0, 0, 0});            // two levels above: not found
  EXPECT_TRUE(ValidateInstallFolder(root));
  // Only the companion that was not found is listed.
  EXPECT_EQ(BoxText("Missing Files"),
            "The following file(s) were not found in or near the selected folder:\r\n\r\n"
            "  - Arctium WoW Launcher.exe\r\n\r\n"
            "If they are installed in a parent folder, please select that folder instead.\r\n"
            "Otherwise choose an empty folder and the launcher will install everything.");
}

TEST_F(InstallFolder, ReadoptingTheSameInstallationKeepsTheCustomProgram) {
  const fs::path folder = Root() / "wow";
  WriteClient(folder, {});
  ASSERT_TRUE(ValidateInstallFolder(folder));
  // The first adoption's worker must finish before the custom program is set; otherwise the pass
  // could race the write.
  ASSERT_TRUE(WaitWorkerDone());
  LockConfig()->CustomLaunchExe = "/my/custom.exe";
  // Unlike adopting a different folder, choosing the same one again keeps the custom program.
  ASSERT_TRUE(ValidateInstallFolder(folder));
  EXPECT_EQ(ConfigSnapshot().CustomLaunchExe, "/my/custom.exe");
  // Valid and unchanged: no second worker.
  desk->loop.Drain();
  EXPECT_EQ(worker_results.size(), 1u);
}

TEST_F(InstallFolder, FolderFlowTable) {
  const fs::path empty = Root() / "empty";
  fs::create_directories(empty);
  const fs::path valid = Root() / "valid";
  WriteClient(valid, {});
  const fs::path busy = Root() / "busy";
  fs::create_directories(busy / "QUORVEL" / "sub");
  const fs::path cloud = Root() / "OneDrive" / "games";
  fs::create_directories(cloud);
  const fs::path launcher_folder = platform::ProgramPath().parent_path();

  struct Case {
    const char* name;
    // Answers to the launcher's own modals. In `installMode`, 0 closes, 1 means new and 2 means
    // existing; in `versionPicker`, 1 is 1.14.2, 2 is 1.12.1 and 0 goes back.
    std::vector<int> modal_answers;
    std::optional<fs::path> folder;  // nullopt: picker cancelled
    std::vector<std::string> expected_modals;
    std::vector<std::string> captions;
    int type;                  // ClientType afterwards
    std::string install_path;  // InstallPath afterwards
    // How often the browse request was posted again; only the "nothing there" case expects one.
    int browse_reposts;
  };
  const Case cases[] = {
      {"closed", {0}, std::nullopt, {"installMode"}, {}, 0, "", 0},
      {"new, back, closed", {1, 0, 0}, std::nullopt, {"installMode", "versionPicker", "installMode"}, {}, 0, "", 0},
      {"existing, picker cancelled", {2}, std::nullopt, {"installMode"}, {}, 0, "", 0},
      {"existing, nothing there", {2}, empty, {"installMode"}, {"Installation Not Found"}, 0, "", 1},
      {"existing, valid", {2}, valid, {"installMode"}, {}, 1, valid.string(), 0},
      {"new 1.14.2, valid installation is adopted",
       {1, 1},
       valid,
       {"installMode", "versionPicker"},
       {},
       1,
       valid.string(),
       0},
      {"new 1.12.1 into an empty folder",
       {1, 2},
       empty,
       {"installMode", "versionPicker"},
       {},
       2,
       (empty / "QUORVEL").string(),
       0},
      {"new, QUORVEL holds an empty folder",
       {1, 1},
       busy,
       {"installMode", "versionPicker"},
       {"Folder Not Empty"},
       0,
       "",
       0},
      {"new into a cloud folder warns and goes on",
       {1, 1},
       cloud,
       {"installMode", "versionPicker"},
       {"Cloud Folder Warning"},
       1,
       (cloud / "QUORVEL").string(),
       0},
      {"the launcher's own folder",
       {1, 1},
       launcher_folder,
       {"installMode", "versionPicker"},
       {"Launcher Inside Installation Folder"},
       0,
       "",
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetConfigForTest();
    modals.clear();
    browse_reposts = 0;
    // A worker would start downloading: with one "running", the choice is saved and none starts.
    State().WorkerBusy = true;
    modal_answers.assign(c.modal_answers.begin(), c.modal_answers.end());
    const std::size_t before = desk->dialogs.Shown().size();
    // Without a queued folder, the picker returns as if cancelled.
    if (c.folder) desk->dialogs.QueueFolder(*c.folder);
    RunFolderChoice();
    desk->loop.Drain();
    EXPECT_EQ(modals, c.expected_modals);
    std::vector<std::string> captions;
    const auto shown = desk->dialogs.Shown();
    // Only boxes added during this case are collected.
    for (std::size_t i = before; i < shown.size(); ++i) captions.push_back(shown[i].caption);
    EXPECT_EQ(captions, c.captions);
    const LauncherConfig cfg = ConfigSnapshot();
    EXPECT_EQ(cfg.ClientType, c.type);
    EXPECT_EQ(cfg.InstallPath, c.install_path);
    EXPECT_EQ(browse_reposts, c.browse_reposts);
  }
  // The busy flag held throughout, so no pass reached the ready state.
  EXPECT_TRUE(play_ready.empty());  // no worker ran
  // The first title comes from the first case that opened the picker (existing), the last from the
  // final case (new 1.14.2).
  const auto titles = desk->dialogs.FolderTitles();
  EXPECT_EQ(titles.front(), "Select your existing WoW installation folder");
  EXPECT_EQ(titles.back(), "Select a folder to install WoW Classic Era 1.14.2");

  // The new Vanilla installation's fields.
  ResetConfigForTest();
  modal_answers = {1, 2};
  desk->dialogs.QueueFolder(empty);
  RunFolderChoice();
  LauncherConfig cfg = ConfigSnapshot();
  // The Vanilla client path is `QUORVEL/client`, and no proxy path is recorded for it.
  EXPECT_EQ(cfg.ClientPath, (empty / "QUORVEL" / "client").string());
  EXPECT_TRUE(cfg.HermesExePath.empty());
  EXPECT_EQ(desk->dialogs.FolderTitles().back(), "Select a folder to install WoW Vanilla 1.12.1");
  // Classic Era: the companions are expected inside the client folder.
  ResetConfigForTest();
  modal_answers = {1, 1};
  desk->dialogs.QueueFolder(empty);
  RunFolderChoice();
  cfg = ConfigSnapshot();
  EXPECT_EQ(cfg.HermesExePath, (empty / "QUORVEL" / "client" / "HermesProxy.exe").string());
  EXPECT_EQ(cfg.ArctiumExePath, (empty / "QUORVEL" / "client" / "Arctium WoW Launcher.exe").string());
  // Cleared so that later tests are not blocked by a flag this test set.
  State().WorkerBusy = false;
}

TEST_F(InstallFolder, RecentEntryThatVanishedIsRemoved) {
  const fs::path gone = Root() / "gone";
  {
    ConfigGuard cfg;
    cfg->Recent.push_back({gone.string(), "old", 1, 0});
    cfg->Recent.push_back({(Root() / "other").string(), "", 1, 0});
  }
  // While a worker runs nothing happens.
  State().WorkerBusy = true;
  // The message carries the chosen path as its string payload.
  desk->loop.Post(platform::MakeMessage(WM_APP_SELECT_RECENT_PATH, 0, gone.string()));
  desk->loop.Drain();
  EXPECT_EQ(ConfigSnapshot().Recent.size(), 2u);
  State().WorkerBusy = false;
  desk->loop.Post(platform::MakeMessage(WM_APP_SELECT_RECENT_PATH, 0, gone.string()));
  desk->loop.Drain();
  // Only the vanished entry is dropped; the other one stays.
  ASSERT_EQ(ConfigSnapshot().Recent.size(), 1u);
  EXPECT_EQ(Captions(), std::vector<std::string>{"Installation Not Found"});

  // A recent entry that still holds a client is adopted again.
  const fs::path wow = Root() / "wow";
  WriteClient(wow, {});
  desk->loop.Post(platform::MakeMessage(WM_APP_SELECT_RECENT_PATH, 0, wow.string()));
  // Choosing an entry that still holds a client starts a worker pass.
  ASSERT_TRUE(WaitWorkerDone());
  EXPECT_EQ(ConfigSnapshot().ClientPath, wow.string());
}

TEST_F(InstallFolder, RecentEntryThatIsNoUtf8CanBeChosen) {
  // A Latin-1 folder name; the page can only send it back with U+FFFD for the bad byte.
  const fs::path latin1 = Root() / "J\xFCrgen";
  WriteClient(latin1, {});
  {
    ConfigGuard cfg;
    cfg->Recent.push_back({latin1.string(), "", 1, 0});
  }
  // The path sent back differs in its bytes from the stored one, so the lookup must match it to
  // the stored entry.
  desk->loop.Post(platform::MakeMessage(WM_APP_SELECT_RECENT_PATH, 0, (Root() / "J\xEF\xBF\xBDrgen").string()));
  ASSERT_TRUE(WaitWorkerDone());
  // The stored bytes are adopted, not the page's replacement character.
  EXPECT_EQ(ConfigSnapshot().ClientPath, latin1.string());
  // A match means no "not found" box is shown.
  EXPECT_TRUE(Captions().empty());
}

}  // namespace
