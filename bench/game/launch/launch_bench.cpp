// Figures for the game launch (see README.md beside this file).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "app/app_state.h"
#include "app/config.h"
#include "app/endpoints.h"
#include "app/ports.h"
#include "support/fake_ports.h"
#include "base/log.h"
#include "app/messages.h"
#include "app/shell/window_proc.h"
#include "game/hermes_host.h"
#include "game/install_launch.h"
#include "game/launch.h"
#include "platform/headless/headless.h"
#include "support/app_fixture.h"
#include "support/pe_fixture.h"

namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Desk {
  Desk() : root(testing_support::MakeTempFolder("launch-bench")) {
    setenv("HOME", root.c_str(), 1);
    setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    fs::create_directories(root / "data" / "QUORVELLauncher");
    desk = &platform::headless::InstallHeadless();
    ResetStateForTest();
    ResetConfigForTest();
    ports::Reset();
    ClearRoutes();
    StartLog(root / "data" / "QUORVELLauncher" / "launcher.log");
    desk->loop.SetWindowProc(MainWindowProc);
    InstallLaunch();
  }
  ~Desk() {
    ResetHermesForTest();
    StartLog({});
    platform::InstallBackend(nullptr);
    fs::remove_all(root);
  }
  fs::path root;
  platform::headless::HeadlessBackend* desk;
};

// Proxy lines from the pipe to the page port, through the log, as fast as the main thread takes
// them: items per second is lines per second; the page keeps its own last 3,000.
void BM_HermesConsoleLines(benchmark::State& state) {
  Desk d;
  std::size_t delivered = 0;
  testing_support::OverridePage().post_hermes_line = [&delivered](const std::string&) { ++delivered; };
  std::string block;
  for (int i = 0; i < 1000; ++i) {
    block += "\x1b[90m12:00:00\x1b[0m \x1b[32mINFO \x1b[0m [WorldClient] Sent SMSG_UPDATE_OBJECT for guid " +
             std::to_string(i) + "\r\n";
  }
  for (auto _ : state) {
    int fds[2];
    if (pipe(fds) != 0) state.SkipWithError("pipe");
    std::thread reader(HermesPipeReader, platform::UniqueFd(fds[0]));
    std::thread writer([&block, fd = fds[1]] {
      for (int i = 0; i < 10; ++i) {
        for (std::size_t off = 0; off < block.size();) {
          const ssize_t n = write(fd, block.data() + off, block.size() - off);
          if (n <= 0) break;
          off += static_cast<std::size_t>(n);
        }
      }
      close(fd);
    });
    const std::size_t target = delivered + 10000;
    d.desk->loop.PumpUntil([&] { return delivered >= target; }, 60s);
    writer.join();
    reader.join();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(delivered));
}
BENCHMARK(BM_HermesConsoleLines)->Unit(benchmark::kMillisecond)->Iterations(5);

// Play pressed -> game process running and reported, with the proxy's fixed wait set to 0: what
// remains is the launcher's own work (port check, config files, proxy and game starts through
// the runner). The 41-yard path starts the game itself, so no watch interval is counted.
void BM_PlayToGameSeen(benchmark::State& state) {
  Desk d;
  const fs::path stand_ins = fs::path(QUORVEL_BINARY_DIR) / "tools" / "stand-ins";
  const fs::path client = d.root / "client";
  for (const char* exe : {"_classic_era_/WowClassic41yd.exe", "HermesProxy.exe"}) WritePe(client / exe, {});
  testing_support::WriteFile(client / "_classic_era_" / "WTF" / "Config.wtf", "SET textLocale \"enUS\"\r\n");
  testing_support::WriteFile(client / "HermesProxy.config",
                             "<add key=\"RestPort\" value=\"18081\" /><add key=\"BNetPort\" value=\"11119\" />"
                             "<add key=\"RealmPort\" value=\"18084\" /><add key=\"InstancePort\" value=\"18086\" />");
  {
    auto c = LockConfig();
    c->ClientType = 1;
    c->ClientPath = client.string();
    c->HermesExePath = (client / "HermesProxy.exe").string();
    c->Use41ydNameplates = true;
    c->Runner = "'" + (stand_ins / "quorvel-demo-runner").string() + "'";
  }
  unsetenv("DISPLAY");
  setenv("QUORVEL_GAME_SECONDS", "1", 1);
  SetLaunchTimingForTest({0ms, {}});
  bool done = false;
  RouteMessage(WM_APP_WORKER_DONE, [&done](platform::Message&) {
    done = true;
    State().Launching = false;
    return 0;
  });
  for (auto _ : state) {
    State().PlayReady = true;
    State().InstallValid = true;
    State().GameLaunchSeen = false;
    done = false;
    const auto start = std::chrono::steady_clock::now();
    d.desk->loop.Post(platform::MakeMessage(WM_COMMAND, CMD_PLAY));
    d.desk->loop.PumpUntil([] { return State().GameLaunchSeen; }, 10s);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    d.desk->loop.PumpUntil([&done] { return done; }, 10s);
  }
  SetLaunchTimingForTest({});
}
BENCHMARK(BM_PlayToGameSeen)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

}  // namespace
