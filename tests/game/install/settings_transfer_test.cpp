/*
 * Tests the command that copies settings, addons and HermesProxy account data from an older client
 * installation into the configured one. The fixture builds a current client holding stock files
 * that a transfer must replace, points the config at it and marks play as ready. WriteOld builds a
 * source installation. Run queues the folder the picker will return, starts the command and waits
 * for the worker's result. The tests check what replaces what, which source folders are accepted
 * or refused and with which dialog, and how a failed copy is reported.
 */
#include "game/settings_transfer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/app_state.h"
#include "app/config.h"
#include "app/messages.h"
#include "game/install/install_fixture.h"
#include "support/pe_fixture.h"

namespace {

namespace fs = std::filesystem;
using install_test::ClientSpec;
using install_test::InstallFixture;
using install_test::WriteClient;
using testing_support::ReadFile;
using testing_support::WriteFile;

class SettingsTransfer : public InstallFixture {
 protected:
  // The current installation gets a Config.wtf, a Stock addon, a Cache folder and an AccountData
  // file. Tests can then see each of them replaced or left alone. InstallPath is the client
  // folder's parent, one level above ClientPath.
  void SetUp() override {
    InstallFixture::SetUp();
    client = Root() / "new" / "QUORVEL" / "client";
    WriteClient(client, {});
    WriteFile(Era() / "WTF" / "Config.wtf", "fresh");
    WriteFile(Era() / "Interface" / "AddOns" / "Stock" / "a.lua", "stock");
    WriteFile(Era() / "Cache" / "x.wdb", "stale");
    WriteFile(client / "AccountData" / "new.txt", "new account");
    ConfigGuard cfg;
    cfg->ClientType = 1;
    cfg->ClientPath = client.string();
    cfg->InstallPath = client.parent_path().string();
    // Without PlayReady the command does nothing, as the end of RefusalsAskAgainOrEnd shows.
    State().PlayReady = true;
  }
  // For a Classic Era client, WTF, Interface and Cache sit under this subfolder rather than in the
  // client root.
  [[nodiscard]] fs::path Era() const { return client / "_classic_era_"; }
  // An old installation: client root `root`, with settings, addons and (optionally) HermesProxy.
  static void WriteOld(const fs::path& root, bool with_wtf, bool with_proxy, int type = 1) {
    // The version fields follow `type`. Type 2 gets the other pair of numbers, which the refusal
    // text in RefusalsAskAgainOrEnd reports as 1.12.1 against the current 1.14.2.
    WriteClient(root, {type, 1, type == 2 ? 12 : 14, type == 2 ? 1 : 2, true, false, false});
    const fs::path era = root / "_classic_era_";
    if (with_wtf) WriteFile(era / "WTF" / "Account" / "ME" / "macros-cache.txt", "my macros");
    WriteFile(era / "Interface" / "AddOns" / "Mine" / "Mine.toc", "## Title: Mine");
    // The proxy's AccountData is what the transfer copies into the new client's AccountData.
    if (with_proxy) {
      WriteFile(root / "HermesProxy" / "HermesProxy.exe", "MZ");
      WriteFile(root / "HermesProxy" / "AccountData" / "acc.json", "account");
    }
  }
  // Returns -1 when the command started no worker (a refusal, a No answer or a cancelled picker),
  // -2 when the worker never reported, and otherwise the reported result: 1 on success, 0 on a
  // failed copy. transfer_done is reset first so a result left by an earlier run is never read.
  int Run(const fs::path& chosen) {
    transfer_done = -1;
    desk->dialogs.QueueFolder(chosen);
    RunTransferCommand();
    // A started transfer leaves WorkerBusy set when the command returns, so false here means
    // nothing was started.
    if (!State().WorkerBusy) return -1;  // refused
    return WaitTransferDone() ? transfer_done.load() : -2;
  }
  fs::path client;
};

TEST_F(SettingsTransfer, SourceShapesAllTransfer) {
  const fs::path old_root = Root() / "old" / "WoW" / "client";
  WriteOld(old_root, true, true);
  const auto stamp = fs::last_write_time(old_root / "_classic_era_" / "WTF" / "Account" / "ME" / "macros-cache.txt");
  // The installation is accepted whether the picker returns its _classic_era_ folder, its client
  // root or the folder above it. Each pass copies over the result of the one before, so the same
  // checks also show that a repeated transfer ends the same way.
  for (const fs::path& chosen : {old_root / "_classic_era_", old_root, old_root.parent_path()}) {
    SCOPED_TRACE(chosen);
    ASSERT_EQ(Run(chosen), 1);
    EXPECT_EQ(ReadFile(Era() / "WTF" / "Account" / "ME" / "macros-cache.txt"), "my macros");
    // WTF is replaced as a whole, not merged: the fresh Config.wtf is gone.
    EXPECT_FALSE(fs::exists(Era() / "WTF" / "Config.wtf"));
    EXPECT_TRUE(fs::exists(Era() / "Interface" / "AddOns" / "Mine" / "Mine.toc"));
    EXPECT_FALSE(fs::exists(Era() / "Interface" / "AddOns" / "Stock"));
    // Cache is deleted rather than copied, since the source has none and the stale one is gone.
    EXPECT_FALSE(fs::exists(Era() / "Cache"));
    EXPECT_EQ(ReadFile(client / "AccountData" / "acc.json"), "account");
    // AccountData is replaced as a whole too when the source has a proxy.
    EXPECT_FALSE(fs::exists(client / "AccountData" / "new.txt"));
    // The copy keeps the source file's modification time.
    EXPECT_EQ(fs::last_write_time(Era() / "WTF" / "Account" / "ME" / "macros-cache.txt"), stamp);
    EXPECT_EQ(State().StatusText(), "Transfer complete! UI, macros, addons and account data have been copied.");
    EXPECT_FALSE(State().WorkerBusy);
  }
  // After a success the taskbar shows no progress or error state.
  EXPECT_EQ(desk->taskbar.state, platform::Taskbar::State::None);
}

TEST_F(SettingsTransfer, WithoutProxyOrWtfTheRestIsStillCopied) {
  const fs::path old_root = Root() / "old2";
  WriteOld(old_root, false, false);
  ASSERT_EQ(Run(old_root), 1);
  // Even with no WTF in the source, the destination WTF is emptied and left as an empty folder.
  EXPECT_TRUE(fs::is_directory(Era() / "WTF"));
  EXPECT_FALSE(fs::exists(Era() / "WTF" / "Config.wtf"));
  EXPECT_TRUE(fs::exists(Era() / "Interface" / "AddOns" / "Mine" / "Mine.toc"));
  // With no proxy in the source, the new client's AccountData is kept.
  EXPECT_EQ(ReadFile(client / "AccountData" / "new.txt"), "new account");  // untouched
}

TEST_F(SettingsTransfer, RefusalsAskAgainOrEnd) {
  // Another client type, then the new installation itself (whose folders would be deleted before
  // being copied), then a folder without a client; the picker is cancelled at the end.
  const fs::path vanilla = Root() / "vanilla";
  WriteOld(vanilla, true, false, 2);
  desk->dialogs.QueueFolder(vanilla);
  desk->dialogs.QueueFolder(client.parent_path());
  // The installation folder, its _classic_era_ folder and the folder above it are all recognised
  // as the same installation.
  desk->dialogs.QueueFolder(Era());
  desk->dialogs.QueueFolder(Root() / "new");
  fs::create_directories(Root() / "empty");
  desk->dialogs.QueueFolder(Root() / "empty");
  RunTransferCommand();
  EXPECT_FALSE(State().WorkerBusy);
  EXPECT_EQ(Captions(), (std::vector<std::string>{"Incompatible Versions", "Same Installation", "Same Installation",
                                                  "Same Installation", "Installation Not Found"}));
  EXPECT_EQ(BoxText("Incompatible Versions"),
            "Cannot transfer: the selected installation is version 1.12.1,\nbut your current installation is version "
            "1.14.2.\n\nAddons, macros, UI layouts, and settings are NOT compatible\nbetween 1.12.1 and 1.14.2. "
            "Please select a 1.14.2 installation.");
  EXPECT_EQ(ReadFile(Era() / "WTF" / "Config.wtf"), "fresh");
  // Six pickers were opened: one for each of the five refusals, and a sixth that found nothing
  // queued and counts as a cancel, ending the command.
  EXPECT_EQ(desk->dialogs.FolderTitles().size(), 6u);

  // A 1.13 client asks first; No ends the command.
  const fs::path old113 = Root() / "old113";
  WriteClient(old113, {1, 1, 13, 7, true, false, false});
  // A 1.13 client gets a yes/no question before anything is copied, and No ends the command
  // without starting the worker.
  desk->dialogs.QueueAnswer(platform::IdNo);
  EXPECT_EQ(Run(old113), -1);
  EXPECT_EQ(Captions().back(), "Version Mismatch");

  // Busy or not ready: the command does nothing at all.
  State().PlayReady = false;
  RunTransferCommand();
  // The count stays at seven, six from above plus the one Run opened, so no picker was opened
  // while not ready.
  EXPECT_EQ(desk->dialogs.FolderTitles().size(), 7u);
}

TEST_F(SettingsTransfer, FailedCopyIsReported) {
  const fs::path old_root = Root() / "old3";
  WriteOld(old_root, true, false);
  // A special file in the old AddOns folder cannot be copied (not even by root).
  ASSERT_EQ(::mkfifo((old_root / "_classic_era_" / "Interface" / "AddOns" / "Mine" / "pipe").c_str(), 0600), 0);
  // 0 is the worker's failure result. The status text, an error box and the taskbar's Error state
  // all report it.
  ASSERT_EQ(Run(old_root), 0);
  EXPECT_EQ(State().StatusText(), "Transfer failed. Some files may not have been copied.");
  EXPECT_EQ(Captions().back(), "Transfer Error");
  EXPECT_EQ(desk->taskbar.state, platform::Taskbar::State::Error);
}

TEST_F(SettingsTransfer, VanillaToVanillaAsksNoVersionQuestion) {
  LockConfig()->ClientType = 2;
  const fs::path old_root = Root() / "old-vanilla";
  // When the current client is also type 2, an older version is taken without the 1.13-style
  // question, and no dialog is shown at all.
  WriteClient(old_root, {2, 1, 11, 0});  // a version that is not 1.14 would ask for Classic Era
  WriteFile(old_root / "_classic_era_" / "WTF" / "realm.txt", "vanilla");
  ASSERT_EQ(Run(old_root), 1);
  EXPECT_TRUE(Captions().empty());
  EXPECT_EQ(ReadFile(Era() / "WTF" / "realm.txt"), "vanilla");
}

// A Vanilla client may hold its program, WTF and Interface in its root: the transfer reads and
// writes beside the programs, and leaves no "_classic_era_" behind for the game to ignore.
TEST_F(SettingsTransfer, VanillaInTheRootCopiesBesideThePrograms) {
  // The current client is rebuilt flat: only Wow_tweaked.exe, with WowTweakedExePath in the config
  // telling where it is.
  fs::remove_all(client);
  ASSERT_TRUE(WritePe(client / "Wow_tweaked.exe", {1, 12, 1, 0}));
  {
    // Scoped so that the guard ends before the transfer runs.
    ConfigGuard cfg;
    cfg->ClientType = 2;
    cfg->WowTweakedExePath = (client / "Wow_tweaked.exe").string();
  }
  const fs::path old_root = Root() / "old-flat";
  ASSERT_TRUE(WritePe(old_root / "Wow_tweaked.exe", {1, 12, 1, 0}));
  WriteFile(old_root / "WTF" / "Account" / "ME" / "macros-cache.txt", "my macros");
  WriteFile(old_root / "Interface" / "AddOns" / "Mine" / "Mine.toc", "## Title: Mine");
  ASSERT_EQ(Run(old_root), 1);
  EXPECT_EQ(ReadFile(client / "WTF" / "Account" / "ME" / "macros-cache.txt"), "my macros");
  EXPECT_EQ(ReadFile(client / "Interface" / "AddOns" / "Mine" / "Mine.toc"), "## Title: Mine");
  // Nothing is written under _classic_era_, so that folder is never created.
  EXPECT_FALSE(fs::exists(Era()));
}

}  // namespace
