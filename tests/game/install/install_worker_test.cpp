#include "game/install_worker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include "app/app_state.h"
#include "app/config.h"
#include "app/endpoints.h"
#include "app/messages.h"
#include "app/ports.h"
#include "game/addons_folder.h"
#include "game/install/install_fixture.h"
#include "game/install_game.h"
#include "net/covered_entries.h"
#include "net/install_record.h"
#include "net/transfer_control.h"
#include "support/fake_ports.h"
#include "support/file_route.h"
#include "support/pe_fixture.h"
#include "support/zip_builder.h"
#include "update/update_pass.h"

namespace {

namespace fs = std::filesystem;
using install_test::InstallFixture;
using testing_support::ReadFile;
using testing_support::ZipEntrySpec;

std::string PeBytes(int major, int minor, int patch) {
  const auto bytes = BuildPe({major, minor, patch, 0});
  return std::string(bytes.begin(), bytes.end());
}

// The client archive as the update server ships it: one top folder holding "client/".
std::vector<ZipEntrySpec> ClientArchive(int type, int bulk_files = 40) {
  const std::string top = type == 2 ? "WOW-1.12.1/" : "WOW-1.14.2/";
  std::vector<ZipEntrySpec> e;
  if (type == 2) {
    e.push_back({top + "client/_classic_era_/Wow_tweaked.exe", PeBytes(1, 12, 1)});
  } else {
    e.push_back({top + "client/_classic_era_/WowClassic.exe", PeBytes(1, 14, 2)});
    e.push_back({top + "client/HermesProxy.exe", PeBytes(3, 9, 0)});
    e.push_back({top + "client/Arctium WoW Launcher.exe", PeBytes(1, 0, 0)});
    e.push_back({top + "client/.build.info", "Tags|enUS speech?:enUS text?:deDE text?\n"});
  }
  for (int i = 0; i < bulk_files; ++i)
    e.push_back({top + "client/Data/file" + std::to_string(i) + ".bin",
                 std::string(64 * 1024, static_cast<char>('a' + i % 26)), false, true});
  return e;
}

class InstallWorker : public InstallFixture {
 protected:
  void SetUp() override {
    InstallFixture::SetUp();
    install = Root() / "games" / "QUORVEL";
    // Routes go in before the server starts; "/bad" serves bytes that are no archive.
    Serve("/1.14.2/WOW-1.14.2-new.zip", 1);
    Serve("/1.14.2/WOW-1.14.2-new-new.zip", 1);
    Serve("/1.12.1/WOW-1.12.1.zip", 2);
    const fs::path bad = Root() / "bad.zip";
    testing_support::WriteFile(bad, std::string(5000, 'z'));
    testing_support::ServeFileFromDisk(server.Raw(), "/bad/1.14.2/WOW-1.14.2-new.zip", bad);
    ASSERT_TRUE(server.Start());
    UseServer("");
    // The addon updater's part: it installs the server's addon.
    testing_support::OverrideUpdate().run_third_party_addon_updates = [this] {
      ++addon_runs;
      if (!install_addon) return;
      const LauncherConfig c = ConfigSnapshot();
      fs::create_directories(GetAddOnsFolder(c.ClientType, c.ClientPath) / "QUORVEL");
    };
  }
  void Configure(int type) {
    ConfigGuard cfg;
    cfg->ClientType = type;
    cfg->InstallPath = install.string();
    cfg->ClientPath = (install / "client").string();
    if (type == 1) {
      cfg->HermesExePath = (install / "client" / "HermesProxy.exe").string();
      cfg->ArctiumExePath = (install / "client" / "Arctium WoW Launcher.exe").string();
    }
  }
  void Serve(const std::string& url_path, int type) {
    const fs::path file = Root() / ("served" + std::to_string(type) + ".zip");
    ASSERT_TRUE(WriteZip(file, ClientArchive(type)));
    testing_support::ServeFileFromDisk(server.Raw(), url_path, file, cut);
    if (type == 1) archive_bytes = ReadFile(file);
  }
  void UseServer(const std::string& prefix) {
    EndpointSettings e = Endpoints();
    e.ClientServerBaseUrl = server.BaseUrl() + prefix;
    SetEndpointsForTest(e);
  }
  void RunWorker() {
    State().WorkerBusy = true;
    StartWorkerThread();
  }
  std::vector<std::string> RequestedPaths() const {
    std::vector<std::string> out;
    for (const auto& r : server.Requests()) out.push_back(r.path);
    return out;
  }
  fs::path install;
  std::string archive_bytes;
  std::shared_ptr<std::atomic<std::int64_t>> cut = std::make_shared<std::atomic<std::int64_t>>(-1);
  std::atomic<int> addon_runs{0};
  bool install_addon = true;
};

TEST_F(InstallWorker, FreshInstallDownloadsUnpacksAndOffersTheTransfer) {
  struct Case {
    const char* name;
    int type;
    bool test_mode;
    const char* url_path;
  };
  const Case cases[] = {
      {"Classic Era", 1, false, "/1.14.2/WOW-1.14.2-new.zip"},
      {"Classic Era, test mode", 1, true, "/1.14.2/WOW-1.14.2-new-new.zip"},
      {"Vanilla", 2, false, "/1.12.1/WOW-1.12.1.zip"},
  };
  int done = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(install);
    ResetConfigForTest();
    Configure(c.type);
    State().TestMode = c.test_mode;
    desk->loop.Drain();  // the last case's final messages
    status_texts.clear();
    desk->dialogs.QueueAnswer(platform::IdNo);  // no transfer
    RunWorker();
    ASSERT_TRUE(WaitWorkerDone(++done));
    EXPECT_EQ(worker_results.back(), 1u);
    EXPECT_EQ(RequestedPaths().back(), c.url_path);
    const fs::path client = install / "client";
    EXPECT_TRUE(fs::exists(client / ".launcher_installed"));
    EXPECT_EQ(fs::file_size(client / "Data" / "file39.bin"), 64u * 1024);
    EXPECT_FALSE(fs::exists(install / "wowclient_dl.zip"));
    EXPECT_FALSE(fs::exists(install / "wowclient_dl.zip.part"));
    EXPECT_TRUE(State().InstallValid);
    EXPECT_TRUE(State().PlayReady);
    EXPECT_FALSE(State().FreshInstall);
    EXPECT_FALSE(State().WorkerBusy);
    EXPECT_EQ(State().StatusText(), "Ready to Play");
    const LauncherConfig cfg = ConfigSnapshot();
    ASSERT_EQ(cfg.Recent.size(), 1u);
    EXPECT_EQ(cfg.Recent[0].Path, install.string());
    if (c.type == 1) {
      const auto perms = fs::status(client / "_classic_era_" / "WowClassic.exe").permissions();
      EXPECT_EQ(perms & fs::perms::owner_write, fs::perms::none);
      EXPECT_EQ(ReadFile(client / ".build.info").substr(0, 4), "Tags");
    } else {
      EXPECT_EQ(cfg.WowTweakedExePath, (client / "_classic_era_" / "Wow_tweaked.exe").string());
    }
    // The phases, in order, and the question after a fresh download.
    const auto& t = status_texts;
    auto pos = [&t](const std::string& s) { return std::find(t.begin(), t.end(), s) - t.begin(); };
    EXPECT_LT(pos("Downloading client..."), pos("Extracting client... (this may take a few minutes)"));
    EXPECT_LT(pos("Extracting client... (this may take a few minutes)"), pos("Checking for updates..."));
    EXPECT_LT(pos("Checking for updates..."), pos("Ready to Play"));
    EXPECT_EQ(Captions().back(), "Transfer from existing installation?");
  }
  EXPECT_EQ(transfer_commands, 0);
  State().TestMode = false;
}

TEST_F(InstallWorker, CutDownloadResumesFromThePartFile) {
  Configure(1);
  // The cut is for the body; the request for the archive's end comes first and passes.
  std::atomic<std::int64_t> pending{static_cast<std::int64_t>(archive_bytes.size() / 2)};
  server.OnRequest([&](const httplib::Request& req) {
    if (req.get_header_value("Range").rfind("bytes=-", 0) != 0) cut->store(pending.exchange(-1));
  });
  RunWorker();
  ASSERT_TRUE(WaitWorkerDone(1));
  EXPECT_EQ(worker_results.back(), 0u);
  EXPECT_EQ(State().StatusText(), "Error - check your connection or installation path.");
  EXPECT_FALSE(State().InstallValid);
  EXPECT_FALSE(State().WorkerBusy);
  const fs::path part = install / "wowclient_dl.zip.part";
  ASSERT_TRUE(fs::exists(part));
  const auto kept = fs::file_size(part);
  EXPECT_GT(kept, 0u);
  // The bytes of files already written may have been given back (holes, read as zeros); every
  // byte outside the record of them is the archive's.
  std::string on_disk = ReadFile(part);
  std::string expected = archive_bytes.substr(0, kept);
  const auto record = ParseInstallRecord(ReadFile(install / "wowclient_dl.zip.part.record"));
  ASSERT_TRUE(record);
  for (const ByteSpan& run : record->written) {
    ASSERT_LE(run.end, kept);
    std::fill(on_disk.begin() + static_cast<std::ptrdiff_t>(run.begin),
              on_disk.begin() + static_cast<std::ptrdiff_t>(run.end), '\0');
    std::fill(expected.begin() + static_cast<std::ptrdiff_t>(run.begin),
              expected.begin() + static_cast<std::ptrdiff_t>(run.end), '\0');
  }
  EXPECT_TRUE(on_disk == expected);  // (not EXPECT_EQ: a mismatch would print the whole archive)
  EXPECT_NE(LogText().find("Worker: client download failed"), std::string::npos);

  desk->dialogs.QueueAnswer(platform::IdNo);
  RunWorker();
  ASSERT_TRUE(WaitWorkerDone(2));
  EXPECT_EQ(worker_results.back(), 1u);
  const auto requests = server.Requests();
  EXPECT_EQ(requests.back().Header("Range").rfind("bytes=" + std::to_string(kept) + "-", 0), 0u)
      << requests.back().Header("Range");
  EXPECT_TRUE(fs::exists(install / "client" / "_classic_era_" / "WowClassic.exe"));
}

TEST_F(InstallWorker, ArchiveThatDoesNotUnpackFailsAndIsDeleted) {
  UseServer("/bad");
  Configure(1);
  RunWorker();
  ASSERT_TRUE(WaitWorkerDone(1));
  EXPECT_EQ(worker_results.back(), 0u);
  EXPECT_FALSE(fs::exists(install / "wowclient_dl.zip"));
  EXPECT_FALSE(fs::exists(install / "client" / ".launcher_installed"));
  EXPECT_NE(LogText().find("Worker: client extraction failed"), std::string::npos);
  EXPECT_EQ(State().StatusText(), "Error - check your connection or installation path.");
  EXPECT_EQ(addon_runs, 0);
}

// An extraction that stopped half way leaves programs on disk; they are no installation. Here a
// folder the player left where an archive file goes makes the unpacking fail every time.
TEST_F(InstallWorker, AHalfUnpackedClientIsInstalledAgainNotAdopted) {
  Configure(1);
  testing_support::WriteFile(install / "client" / "Data" / "file7.bin" / "mine.txt", "in the way");
  std::vector<long> fetches;  // requests for the archive after each pass
  for (int pass = 0; pass < 2; ++pass) {
    RunWorker();
    ASSERT_TRUE(WaitWorkerDone(pass + 1));
    EXPECT_EQ(worker_results.back(), 0u) << pass;
    EXPECT_FALSE(fs::exists(install / "client" / ".launcher_installed")) << pass;
    EXPECT_FALSE(State().PlayReady) << pass;
    const std::vector<std::string> requested = RequestedPaths();
    fetches.push_back(std::count(requested.begin(), requested.end(), "/1.14.2/WOW-1.14.2-new.zip"));
  }
  // The second pass fetched from the archive again (how many requests depends on how far the
  // streamed unpacking got before the folder stopped it).
  ASSERT_EQ(fetches.size(), 2u);
  EXPECT_GT(fetches[0], 0);
  EXPECT_GT(fetches[1], fetches[0]);

  fs::remove_all(install / "client" / "Data" / "file7.bin");
  RunWorker();
  ASSERT_TRUE(WaitWorkerDone(3));
  EXPECT_TRUE(fs::exists(install / "client" / ".launcher_installed"));
  EXPECT_FALSE(fs::exists(install / ".launcher_install_pending"));
  EXPECT_EQ(ReadFile(install / "client" / "Data" / "file7.bin"), std::string(64 * 1024, 'h'));
}

TEST_F(InstallWorker, PresentClientWithMissingComponentsIsReadyButNotValid) {
  Configure(1);
  const fs::path client = install / "client";
  WritePe(client / "Arctium WoW Launcher.exe", {1, 0, 0, 0});  // this alone counts as present
  install_addon = false;
  RunWorker();
  ASSERT_TRUE(WaitWorkerDone(1));
  EXPECT_TRUE(server.Requests().empty());  // nothing downloaded
  EXPECT_EQ(play_ready, std::vector<std::uint64_t>{1});
  EXPECT_EQ(worker_results.back(), 0u);
  EXPECT_TRUE(State().PlayReady);
  EXPECT_FALSE(State().InstallValid);
  EXPECT_TRUE(fs::exists(client / ".launcher_installed"));
  ASSERT_GE(status_texts.size(), 2u);
  EXPECT_EQ(status_texts[status_texts.size() - 2], "Missing components: HermesProxy.exe  QUORVEL addon");
  EXPECT_EQ(status_texts.back(), "Error - check your connection or installation path.");
  EXPECT_EQ(addon_runs, 1);

  // HermesProxy found two levels below the client root: its path is repaired and saved.
  WritePe(client / "tools" / "proxy" / "HermesProxy.exe", {3, 9, 0, 0});
  install_addon = true;
  RunWorker();
  ASSERT_TRUE(WaitWorkerDone(2));
  EXPECT_EQ(worker_results.back(), 1u);
  EXPECT_EQ(ConfigSnapshot().HermesExePath, (client / "tools" / "proxy" / "HermesProxy.exe").string());
}

TEST_F(InstallWorker, VanillaMissingProgramIsNamed) {
  Configure(2);
  testing_support::WriteFile(install / "client" / ".launcher_installed", "");
  install_addon = false;
  RunWorker();
  ASSERT_TRUE(WaitWorkerDone(1));
  EXPECT_NE(std::find(status_texts.begin(), status_texts.end(), "Missing components: Wow_tweaked.exe  QUORVEL addon"),
            status_texts.end());
}

TEST_F(InstallWorker, AFolderChosenDuringThePassGetsItsOwnPass) {
  // The worker repairs paths of the installation it started with; once the user chose another,
  // nothing of the old one may be written over the new fields, and its result is not the new
  // installation's: the new one gets a pass of its own (here a fresh download).
  Configure(1);
  const fs::path client = install / "client";
  WritePe(client / "_classic_era_" / "WowClassic.exe", {1, 14, 2, 0});
  WritePe(client / "x" / "HermesProxy.exe", {3, 9, 0, 0});
  const fs::path other = Root() / "elsewhere" / "QUORVEL";
  testing_support::OverrideUpdate().run_hermes_update_check = [&other] {
    static int runs = 0;
    if (runs++ > 0) return;
    ConfigGuard cfg;
    cfg->InstallPath = other.string();
    cfg->ClientPath = (other / "client").string();
    cfg->HermesExePath = (other / "client" / "HermesProxy.exe").string();
    cfg->ArctiumExePath = (other / "client" / "Arctium WoW Launcher.exe").string();
  };
  desk->dialogs.QueueAnswer(platform::IdNo);  // no transfer after the new download
  RunWorker();
  ASSERT_TRUE(WaitWorkerDone(1));
  EXPECT_FALSE(State().InstallValid);
  ASSERT_TRUE(WaitWorkerDone(2));
  EXPECT_EQ(worker_results, (std::vector<std::uint64_t>{0, 1}));  // the old pass lacked the loader
  EXPECT_TRUE(State().InstallValid);
  EXPECT_TRUE(fs::exists(other / "client" / "_classic_era_" / "WowClassic.exe"));
  const LauncherConfig cfg = ConfigSnapshot();
  EXPECT_EQ(cfg.HermesExePath, (other / "client" / "HermesProxy.exe").string());
  ASSERT_EQ(cfg.Recent.size(), 1u);
  EXPECT_EQ(cfg.Recent[0].Path, other.string());
}

TEST_F(InstallWorker, DailyPassRunsOnTheTimerOnlyWhileIdle) {
  Configure(1);
  std::atomic<int> launcher_checks{0};
  auto& update = testing_support::OverrideUpdate();
  update.run_launcher_update_check = [&launcher_checks] { ++launcher_checks; };
  update.start_update_pass = [&update] { StartUpdatePassThread(update); };
  desk->loop.SetTimer(TIMER_UPDATE_PASS, std::chrono::hours(24));
  State().WorkerBusy = true;
  desk->loop.AdvanceTime(std::chrono::hours(24));
  State().WorkerBusy = false;
  State().InstallValid = true;
  desk->loop.AdvanceTime(std::chrono::hours(24));
  // The pass posts its progress after the status: once that arrived, its thread no longer needs
  // the loop this test is about to take down.
  ASSERT_TRUE(desk->loop.PumpUntil([&] { return State().StatusText() == "Ready to Play" && State().Progress == 100; },
                                   std::chrono::seconds(10)));
  EXPECT_EQ(launcher_checks, 1);
  EXPECT_EQ(addon_runs, 1);
  EXPECT_FALSE(State().WorkerBusy);
}

// The daily pass's component steps hold the busy flag: Play waits, a second pass does not run
// beside it, and an installation chosen meanwhile gets its pass when the steps end.
TEST_F(InstallWorker, TheDailyPassHoldsTheFlagAndHandsOverToAChosenInstallation) {
  Configure(1);
  std::atomic<bool> entered{false}, release{false}, busy_inside{false};
  std::atomic<int> addon_steps{0}, worker_starts{0};
  auto& update = testing_support::OverrideUpdate();
  update.run_launcher_update_check = [] {};
  update.run_hermes_update_check = [] {};
  update.run_third_party_addon_updates = [&] {
    ++addon_steps;
    busy_inside = State().WorkerBusy.load();
    entered = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  };
  testing_support::OverrideInstall().start_install_worker = [&] { ++worker_starts; };

  StartUpdatePassThread(update);
  ASSERT_TRUE(desk->loop.PumpUntil([&] { return entered.load(); }, std::chrono::seconds(10)));
  EXPECT_TRUE(busy_inside);
  StartUpdatePassThread(update);  // "Check for updates" again while the first runs
  EXPECT_NE(LogText().find("PeriodicUpdatePass: a pass is already running"), std::string::npos);
  State().InstallPassWanted = true;  // what choosing an installation now leaves behind
  release = true;
  ASSERT_TRUE(desk->loop.PumpUntil([&] { return worker_starts.load() == 1; }, std::chrono::seconds(10)));
  EXPECT_EQ(addon_steps, 1);
  EXPECT_TRUE(State().WorkerBusy);  // handed to the installation's pass, never released between
  EXPECT_FALSE(State().InstallPassWanted);
  State().WorkerBusy = false;
}

TEST_F(InstallWorker, PausedDownloadStaysPausedAcrossARestartAndResumes) {
  Configure(1);
  ConfigGuard()->DownloadSpeedLimitKB = 512;  // slow enough to press Pause in the middle
  RunWorker();
  ASSERT_TRUE(desk->loop.PumpUntil([] { return State().Progress > 0; }, std::chrono::seconds(30)));
  desk->loop.Post(platform::MakeMessage(WM_COMMAND, CMD_PAUSE_DOWNLOAD));
  ASSERT_TRUE(WaitWorkerDone(1));
  EXPECT_EQ(worker_results.back(), 0u);
  EXPECT_EQ(status_texts.back(), "Download paused - press Resume to continue.");
  EXPECT_FALSE(State().WorkerBusy);
  const fs::path part = install / "wowclient_dl.zip.part";
  ASSERT_TRUE(fs::exists(part));
  const auto kept = fs::file_size(part);
  EXPECT_GT(kept, 0u);
  EXPECT_LT(kept, archive_bytes.size());

  // A restart: only the disk carries over. The next pass does not touch the network.
  ClientDownloadPaused() = false;
  ConfigGuard()->DownloadSpeedLimitKB = 0;
  InstallGame();
  const std::size_t requests_before = server.Requests().size();
  RunWorker();
  ASSERT_TRUE(WaitWorkerDone(2));
  EXPECT_EQ(worker_results.back(), 0u);
  EXPECT_EQ(server.Requests().size(), requests_before);
  EXPECT_EQ(fs::file_size(part), kept);

  // Resume from the page: the download continues where it stopped.
  desk->dialogs.QueueAnswer(platform::IdNo);
  desk->loop.Post(platform::MakeMessage(WM_COMMAND, CMD_RESUME_DOWNLOAD));
  ASSERT_TRUE(WaitWorkerDone(3));
  EXPECT_EQ(worker_results.back(), 1u);
  const auto requests = server.Requests();
  EXPECT_EQ(requests.back().Header("Range").rfind("bytes=" + std::to_string(kept) + "-", 0), 0u)
      << requests.back().Header("Range");
  EXPECT_TRUE(fs::exists(install / "client" / ".launcher_installed"));
  EXPECT_FALSE(fs::exists(part));
  EXPECT_FALSE(ClientDownloadPaused());
}

}  // namespace
