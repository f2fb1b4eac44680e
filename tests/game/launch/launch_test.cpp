#include "game/launch.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "app/config.h"
#include "app/messages.h"
#include "game/game_watch.h"
#include "game/hermes_host.h"
#include "game/start_process.h"
#include "killed_launcher.h"
#include "launch_fixture.h"
#include "listeners.h"
#include "net/file_digest.h"
#include "support/fake_ports.h"
#include "support/https_server.h"
#include "support/pe_fixture.h"
#include "support/release_signer.h"
#include "support/zip_builder.h"

namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using launch_testing::FreePort;

const fs::path kStandIns = fs::path(QUORVEL_BINARY_DIR) / "tools" / "stand-ins";

// A Classic Era installation like the demo world's: Windows program files that the demo runner
// maps to the stand-ins, HermesProxy on free ports.
class LaunchTest : public launch_testing::LaunchFixture {
 protected:
  void SetUp() override {
    LaunchFixture::SetUp();
    unsetenv("DISPLAY");  // the game stand-in runs without a window
    setenv("QUORVEL_GAME_SECONDS", "2", 1);
    unsetenv("QUORVEL_LOADER_DELAY_MS");
    client = Root() / "my client";
    // The loader, the game and the proxy are only PE files here; the runner decides what actually
    // runs for each.
    for (const char* exe : {"_classic_era_/WowClassic.exe", "Arctium WoW Launcher.exe", "HermesProxy.exe"})
      ASSERT_TRUE(WritePe(client / exe, {}));
    testing_support::WriteFile(client / "_classic_era_" / "WTF" / "Config.wtf", "SET textLocale \"enUS\"\r\n");
    // Each test run takes ports that are free at that moment and writes them into the proxy's
    // config. The launch's port check and the proxy then use those ports.
    for (int& p : ports) p = FreePort();
    testing_support::WriteFile(client / "HermesProxy.config",
                               "<add key=\"RestPort\" value=\"" + std::to_string(ports[0]) +
                                   "\" /><add key=\"BNetPort\" value=\"" + std::to_string(ports[1]) +
                                   "\" /><add key=\"RealmPort\" value=\"" + std::to_string(ports[2]) +
                                   "\" /><add key=\"InstancePort\" value=\"" + std::to_string(ports[3]) + "\" />");
    {
      auto c = LockConfig();
      c->ClientType = 1;
      c->ClientPath = client.string();
      c->HermesExePath = (client / "HermesProxy.exe").string();
      c->ArctiumExePath = (client / "Arctium WoW Launcher.exe").string();
      c->Use41ydNameplates = false;
      // The runner path is wrapped in single quotes so it is read as one word.
      c->Runner = "'" + (kStandIns / "quorvel-demo-runner").string() + "'";
    }
    State().PlayReady = true;
    State().InstallValid = true;
    // Shortened launch timings for the test, put back to defaults with {} in TearDown.
    SetLaunchTimingForTest({300ms, {50ms, 3000ms}});
    // Records the worker's result from wparam and clears Launching, so that a later Play in the
    // same test is not blocked by it.
    RouteMessage(WM_APP_WORKER_DONE, [this](platform::Message& m) {
      worker_done.push_back(static_cast<int>(m.wparam));
      State().Launching = false;
      return 0;
    });
    RouteMessage(WM_APP_GAME_EXITED, [this](platform::Message&) { return ++exited; });
  }
  void TearDown() override {
    SetLaunchTimingForTest({});
    LaunchFixture::TearDown();
  }
  void Play() { desk->loop.Post(platform::MakeMessage(WM_COMMAND, CMD_PLAY)); }
  bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    return desk->loop.PumpUntil(done, limit);
  }
  bool HasLine(const std::string& part) const {
    for (const std::string& l : page_lines)
      if (l.find(part) != std::string::npos) return true;
    return false;
  }

  fs::path client;
  int ports[4] = {};
  std::vector<int> worker_done;
  int exited = 0;
};

TEST_F(LaunchTest, PlayStartsProxyAndGameThroughTheLoaderAndEndsTheProxyWithTheGame) {
  Play();
  desk->loop.Drain();
  EXPECT_TRUE(State().Launching);
  EXPECT_EQ(State().StatusText(), "Launching...");
  // The launch grace timer is started as soon as Play is handled.
  EXPECT_TRUE(desk->loop.TimerActive(TIMER_LAUNCH_GRACE));

  ASSERT_TRUE(PumpUntil([] { return State().GameLaunchSeen; }));
  EXPECT_EQ(State().RunningGames, 1);
  EXPECT_EQ(State().StatusText(), "Game is running");
  const int proxy = HermesPidForTest();
  ASSERT_GT(proxy, 0);
  EXPECT_EQ(platform::ReadProcess(proxy)->name, "HermesProxy.exe");
  ASSERT_TRUE(PumpUntil([this] { return HasLine("Ready: waiting for the game client"); }));
  EXPECT_EQ(page_lines.front(), "--- HermesProxy starting ---");
  EXPECT_TRUE(HasLine("\x1b[32mINFO"));  // colours reach the console
  EXPECT_TRUE(HasLine("Setting override: SpellQueueWindow=300"));
  EXPECT_TRUE(State().HermesActive);

  ASSERT_TRUE(PumpUntil([this] { return !worker_done.empty(); }));
  // A result of 1 from the worker: the launch finished after the game ended.
  EXPECT_EQ(worker_done, std::vector<int>{1});
  EXPECT_EQ(exited, 1);
  EXPECT_EQ(State().RunningGames, 0);
  EXPECT_EQ(State().LaunchedClassicGames, 0);
  // The proxy id is cleared when the last game ends, and the process itself ends shortly after.
  EXPECT_EQ(HermesPidForTest(), 0);
  EXPECT_TRUE(launch_testing::EndedWithin(proxy, 2s));
  desk->loop.Drain();
  EXPECT_FALSE(State().HermesActive);  // WM_APP_HERMES_EXITED was handled
  EXPECT_TRUE(desk->dialogs.Shown().empty());
  // Config.wtf now points the client at the local proxy.
  EXPECT_NE(testing_support::ReadFile(client / "_classic_era_" / "WTF" / "Config.wtf").find("SET portal"),
            std::string::npos);
}

TEST_F(LaunchTest, AMissingRunnerIsReportedOnceAndEndsTheLaunch) {
  LockConfig()->Runner = "quorvel-no-such-runner";
  Play();
  ASSERT_TRUE(PumpUntil([this] { return !worker_done.empty(); }));
  desk->loop.Drain();
  // The proxy fails on the missing runner and the launch ends there, so no game is tried.
  ASSERT_EQ(desk->dialogs.Shown().size(), 1u);  // the game needs the same runner: no second box
  EXPECT_EQ(desk->dialogs.Shown().front().caption, "Runner Not Found");
  EXPECT_EQ(worker_done, std::vector<int>{1});
  EXPECT_EQ(HermesPidForTest(), 0);
  EXPECT_EQ(State().RunningGames, 0);
}

TEST_F(LaunchTest, SecondPlayReusesTheRunningProxyAndTheLastGameEndsIt) {
  setenv("QUORVEL_GAME_SECONDS", "3", 1);
  Play();
  ASSERT_TRUE(PumpUntil([] { return State().RunningGames == 1; }));
  const int proxy = HermesPidForTest();
  // The proxy holds its ports now: a port check would refuse the second launch.
  Play();
  ASSERT_TRUE(PumpUntil([] { return State().RunningGames == 2; }));
  EXPECT_TRUE(desk->dialogs.Shown().empty());
  EXPECT_EQ(HermesPidForTest(), proxy);
  EXPECT_EQ(State().LaunchedClassicGames, 2);
  ASSERT_TRUE(PumpUntil([this] { return exited == 1; }));
  EXPECT_EQ(HermesPidForTest(), proxy);  // one game still runs
  ASSERT_TRUE(PumpUntil([this] { return worker_done.size() == 2; }));
  EXPECT_EQ(HermesPidForTest(), 0);
  EXPECT_TRUE(launch_testing::EndedWithin(proxy, 2s));
}

// The second game is still on its way through the loader when the first one ends: the proxy it
// will use stays.
TEST_F(LaunchTest, AGameEndingWhileAnotherStartsKeepsTheProxy) {
  // The first game runs 2 s, so the second game, delayed 3 s by the loader, arrives after the
  // first has ended.
  setenv("QUORVEL_GAME_SECONDS", "2", 1);
  Play();
  ASSERT_TRUE(PumpUntil([] { return State().GameLaunchSeen; }));
  const int proxy = HermesPidForTest();
  ASSERT_GT(proxy, 0);
  setenv("QUORVEL_LOADER_DELAY_MS", "3000", 1);  // the second game comes after the first has ended
  // Cleared by hand because the first launch's worker has not reported yet.
  State().Launching = false;
  Play();
  ASSERT_TRUE(PumpUntil([this] { return exited == 1; }));
  EXPECT_EQ(State().RunningGames, 0);
  // The first game's exit leaves RunningGames at 0, but the proxy stays because the second launch
  // still counts as a user.
  EXPECT_EQ(HermesPidForTest(), proxy);
  // The limit is 15 s because the second game needs a 3 s loader delay plus 2 s of play.
  ASSERT_TRUE(PumpUntil([this] { return exited == 2 && worker_done.size() == 2; }, 15s));
  EXPECT_EQ(State().LaunchedClassicGames, 0);
  EXPECT_EQ(HermesPidForTest(), 0);
  EXPECT_TRUE(launch_testing::EndedWithin(proxy, 2s));
}

TEST_F(LaunchTest, APortHeldByAnotherProgramStopsTheLaunch) {
  platform::ProcessStart s;
  s.argv = {"python3", "-c",
            "import socket,time;s=socket.socket();s.bind(('127.0.0.1'," + std::to_string(ports[2]) +
                "));s.listen();print('up',flush=True);time.sleep(30)"};
  s.capture_output = true;
  auto holder = platform::ChildProcess::Start(s);
  if (!holder) GTEST_SKIP() << "python3 is needed to hold a port from another program";
  platform::UniqueFd out = holder->TakeOutput();
  std::string said;  // "up" once it listens
  // Reads one byte at a time up to the first newline, so Play starts only once the port is held.
  for (char ch; said.find('\n') == std::string::npos && read(out.Get(), &ch, 1) == 1;) said += ch;
  ASSERT_EQ(said, "up\n");
  Play();
  ASSERT_TRUE(PumpUntil([this] { return !worker_done.empty(); }));
  const auto shown = desk->dialogs.Shown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].caption, "Ports Unavailable");
  EXPECT_EQ(shown[0].icon, platform::Icon::Warning);
  // The box lists the held port with the holding program's name and its process id.
  EXPECT_NE(shown[0].text.find("    " + std::to_string(ports[2]) + "  (python3"), std::string::npos) << shown[0].text;
  EXPECT_NE(shown[0].text.find("process id " + std::to_string(holder->Pid())), std::string::npos);
  EXPECT_EQ(HermesPidForTest(), 0);
  EXPECT_FALSE(State().GameLaunchSeen);
  holder->Terminate();
}

TEST_F(LaunchTest, ACustomLaunchProgramGetsNoLoaderArguments) {
  const fs::path record = Root() / "args";
  LockConfig()->CustomLaunchExe =
      Script(Root() / "custom launcher", "echo \"$#:$*\" > '" + record.string() + "'\n").string();
  // The second watch value is cut to 200 ms, so the watch gives up soon on a launcher that starts
  // no game.
  SetLaunchTimingForTest({300ms, {50ms, 200ms}});
  Play();
  ASSERT_TRUE(PumpUntil([this] { return !worker_done.empty(); }));
  // "0:" means the script got no arguments at all, so the loader's arguments were not passed to
  // it.
  EXPECT_EQ(testing_support::ReadFile(record), "0:\n");
  EXPECT_FALSE(State().GameLaunchSeen);  // it started no WowClassic.exe: the watch gave up
}

TEST_F(LaunchTest, WatchFindsOnlyTheLoadersGameAndWaitsForALateOne) {
  struct Case {
    const char* name;
    const char* loader_delay_ms;
    bool loader_is_the_loader;  // false: some other program, while a game runs elsewhere
    bool found;
  } cases[] = {
      {"late start inside the limit", "600", true, true},
      {"started past the limit", "1500", true, false},
      {"a game with another parent", "0", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setenv("QUORVEL_LOADER_DELAY_MS", c.loader_delay_ms, 1);
    const int before = exited;
    std::unique_ptr<platform::ChildProcess> elsewhere;
    std::unique_ptr<platform::ChildProcess> loader;
    if (c.loader_is_the_loader) {
      loader = StartProcess(client / "Arctium WoW Launcher.exe", "--staticseed --version=ClassicEra");
    } else {
      elsewhere = StartProcess(client / "_classic_era_" / "WowClassic.exe");
      loader = StartProcess("/bin/sleep", "5");
    }
    ASSERT_TRUE(loader);
    worker_done.clear();
    // The launch counted itself; one more proxy user keeps ClassicGameEnded quiet.
    State().LaunchedClassicGames = 2;
    // The watch posts the worker's result when it finishes, whether or not it found a game.
    std::thread(WatchClassicGame, std::move(loader), WatchTiming{50ms, 1000ms}).detach();
    ASSERT_TRUE(PumpUntil([this] { return !worker_done.empty(); }));
    EXPECT_EQ(exited - before, c.found ? 1 : 0);
    EXPECT_EQ(State().LaunchedClassicGames, 1);  // the watch gave its launch's count back
    if (elsewhere) elsewhere->Terminate();
    State().LaunchedClassicGames = 0;
  }
}

// The 41-yard client is fetched on first use and opened only when the signature the server
// publishes beside it was made by the update key. Without the program the player is told why, and
// the proxy this launch started goes with it: nothing of that Play keeps running.
TEST_F(LaunchTest, FortyOneYardClientIsFetchedAndCheckedAgainstItsSignature) {
  const fs::path pe = Root() / "pe" / "WowClassic41yd.exe";
  ASSERT_TRUE(WritePe(pe, {}));
  const fs::path zip = Root() / "41yd.zip";
  ASSERT_TRUE(testing_support::WriteZip(zip, {{"WowClassic41yd.exe", testing_support::ReadFile(pe)}}));
  const std::string archive = testing_support::ReadFile(zip);
  testing_support::TestHttpServer server;
  std::string signature;
  bool served = true;
  server.Raw().Get("/1.14.2/WowClassic41yd.zip", [&](const httplib::Request&, httplib::Response& res) {
    // The archive is still sent with the 503, so only the status marks the download as failed.
    if (!served) res.status = 503;
    res.set_content(archive, "application/zip");
  });
  server.Raw().Get("/1.14.2/WowClassic41yd.zip.sig", [&signature](const httplib::Request&, httplib::Response& res) {
    // An empty signature is served as 404, that is, no signature at all.
    if (signature.empty()) res.status = 404;
    res.set_content(signature, "application/octet-stream");
  });
  ASSERT_TRUE(server.Start());
  // maker stands for the update key named in the endpoints; stranger is any other key.
  const testing_support::SigningKey maker, stranger;
  EndpointSettings e;
  e.ClientServerBaseUrl = server.BaseUrl();
  e.CaFile = server.CaFile().string();
  LockConfig()->Use41ydNameplates = true;

  struct Case {
    const char* name;
    std::string key;
    bool served;
    std::string signature;
    const char* caption;  // empty: the game starts
    const char* says;
  } cases[] = {
      {"a build with no key", "", true, maker.Sign(archive), "Download Refused", "no key to check downloads"},
      {"server unreachable", maker.PublicHex(), false, maker.Sign(archive), "Download Error",
       "Check your internet connection"},
      {"no signature", maker.PublicHex(), true, "", "Download Refused", "not signed by QUORVEL"},
      {"signed by another key", maker.PublicHex(), true, stranger.Sign(archive), "Download Refused",
       "not signed by QUORVEL"},
      {"signature of other bytes", maker.PublicHex(), true, maker.Sign(archive + "x"), "Download Refused",
       "not signed by QUORVEL"},
      {"signed by the update key", maker.PublicHex(), true, maker.Sign(archive), "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    e.UpdateSigningPublicKey = c.key;
    SetEndpointsForTest(e);
    served = c.served;
    signature = c.signature;
    worker_done.clear();
    const std::size_t boxes = desk->dialogs.Shown().size();
    const int exits = exited;
    Play();
    ASSERT_TRUE(PumpUntil([this] { return !worker_done.empty(); }));
    desk->loop.Drain();
    // An empty caption marks the case in which the game starts.
    const bool starts = *c.caption == '\0';
    // The program is placed in _classic_era_ only when the download was accepted.
    EXPECT_EQ(fs::exists(client / "_classic_era_" / "WowClassic41yd.exe"), starts);
    EXPECT_EQ(exited - exits, starts ? 1 : 0);
    EXPECT_EQ(worker_done, std::vector<int>{1});
    // Both success and refusal leave no proxy behind and give back this launch's game count.
    EXPECT_EQ(HermesPidForTest(), 0);
    EXPECT_EQ(State().LaunchedClassicGames, 0);
    EXPECT_FALSE(State().HermesActive);
    const auto shown = desk->dialogs.Shown();
    if (starts) {
      EXPECT_EQ(shown.size(), boxes);
    } else {
      // The last box says why (a failed download has said so once already); none says "HermesProxy
      // failed to start" for the proxy the launch ended.
      ASSERT_GT(shown.size(), boxes);
      EXPECT_EQ(shown.back().caption, c.caption);
      for (std::size_t i = boxes; i < shown.size(); ++i) EXPECT_NE(shown[i].caption, "HermesProxy Error");
      EXPECT_NE(shown.back().text.find(c.says), std::string::npos);
    }
  }
}

// A refused 41-yard client ends only what its own Play started: the proxy a running game uses stays.
TEST_F(LaunchTest, ARefusedSecondLaunchKeepsTheProxyOfARunningGame) {
  setenv("QUORVEL_GAME_SECONDS", "3", 1);
  Play();
  ASSERT_TRUE(PumpUntil([] { return State().RunningGames == 1; }));
  const int proxy = HermesPidForTest();
  ASSERT_GT(proxy, 0);
  // Each refused launch must end only what it started itself.
  LockConfig()->Use41ydNameplates = true;  // this build names no key: the fetch is refused
  State().Launching = false;
  Play();
  ASSERT_TRUE(PumpUntil([this] { return worker_done.size() == 1; }));
  EXPECT_EQ(Captions(), std::vector<std::string>{"Download Refused"});
  EXPECT_EQ(HermesPidForTest(), proxy);
  // The count left is the running game's; the refused launch gave its own back.
  EXPECT_EQ(State().LaunchedClassicGames, 1);
  ASSERT_TRUE(PumpUntil([this] { return worker_done.size() == 2; }));
  EXPECT_EQ(HermesPidForTest(), 0);
  EXPECT_TRUE(launch_testing::EndedWithin(proxy, 2s));
}

TEST_F(LaunchTest, VanillaProgramIsFoundRememberedAndFollowedToItsEnd) {
  const fs::path vanilla = Root() / "vanilla";
  // The program sits two folders below ClientPath, so Play has to search for it.
  ASSERT_TRUE(WritePe(vanilla / "WOW-1.12.1" / "client" / "Wow_tweaked.exe", {}));
  {
    auto c = LockConfig();
    c->ClientType = 2;
    c->ClientPath = vanilla.string();
  }
  Play();
  ASSERT_TRUE(PumpUntil([] { return State().GameLaunchSeen; }));
  EXPECT_EQ(State().RunningGames, 1);
  EXPECT_EQ(HermesPidForTest(), 0);  // no proxy for Vanilla
  ASSERT_TRUE(PumpUntil([this] { return !worker_done.empty(); }));
  EXPECT_EQ(exited, 1);
  EXPECT_EQ(State().RunningGames, 0);
  const std::string found = (vanilla / "WOW-1.12.1" / "client" / "Wow_tweaked.exe").string();
  // The found path is kept in memory and also written to the config file, as the next line checks.
  EXPECT_EQ(ConfigSnapshot().WowTweakedExePath, found);
  EXPECT_NE(testing_support::ReadFile(ConfigPath()).find("WowTweakedExePath=" + found), std::string::npos);
}

TEST_F(LaunchTest, PlayCommandStates) {
  struct Case {
    const char* name;
    bool busy, ready, valid;
    const char* client;
    int type;
    bool launches;
    bool worker_started;
    std::vector<std::string> captions;
  } cases[] = {
      {"busy worker: ignored", true, true, true, "/games/wow", 2, false, false, {}},
      {"not ready with a folder: install pass", false, false, true, "/games/wow", 2, false, true, {}},
      {"not ready without a folder: nothing", false, false, true, "", 2, false, false, {}},
      {"ready but invalid: ignored", false, true, false, "/games/wow", 2, false, false, {}},
      {"cloud folder warns and goes on",
       false,
       true,
       true,
       "/home/u/Dropbox/wow",
       2,
       true,
       false,
       {"Cloud Folder Warning", "Launch Error"}},
      {"vanilla without its program", false, true, true, "/games/none", 2, true, false, {"Launch Error"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a fresh state, headless desk and config, so nothing from one case
    // carries into the next.
    ResetStateForTest();
    desk = &platform::headless::InstallHeadless();
    desk->loop.SetWindowProc(MainWindowProc);
    worker_done.clear();
    bool worker = false;
    // The install worker is replaced by a flag, so a case can see whether the install pass
    // started.
    testing_support::OverrideInstall().start_install_worker = [&worker] { worker = true; };
    {
      auto cfg = LockConfig();
      *cfg = LauncherConfig{};
      cfg->ClientPath = c.client;
      cfg->ClientType = c.type;
    }
    State().WorkerBusy = c.busy;
    State().PlayReady = c.ready;
    State().InstallValid = c.valid;
    Play();
    desk->loop.Drain();
    if (c.launches) {
      ASSERT_TRUE(PumpUntil([this] { return !worker_done.empty(); }));
    }
    EXPECT_EQ(worker, c.worker_started);
    EXPECT_EQ(!worker_done.empty(), c.launches);
    // The grace timer runs exactly in the cases where a launch went ahead.
    EXPECT_EQ(desk->loop.TimerActive(TIMER_LAUNCH_GRACE), c.launches);
    if (c.worker_started) {
      EXPECT_TRUE(State().WorkerBusy);
      // The install pass marks the installation invalid until it has been checked again.
      EXPECT_FALSE(State().InstallValid);
    }
    EXPECT_EQ(Captions(), c.captions);
  }
}

}  // namespace
