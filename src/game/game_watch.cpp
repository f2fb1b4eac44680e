/*
 * Finds the game that the loader starts and follows it to its end. WatchClassicGame takes a
 * process snapshot every poll interval and passes it to FindGameProcess, which matches by name and
 * by ancestry or process group. Once the game is found, it is counted in RunningGames while it
 * runs, and the main loop is told of its launch and exit; ClassicGameEnded then gives back the
 * launch's use of the proxy. Either way, the thread ends by posting WM_APP_WORKER_DONE.
 */
#include "game/game_watch.h"

#include <map>
#include <thread>

#include "app/app_state.h"
#include "base/log.h"
#include "app/messages.h"
#include "app/status.h"
#include "base/text.h"
#include "game/hermes_host.h"
#include "platform/platform.h"

std::optional<int> FindGameProcess(const std::vector<platform::ProcessInfo>& table, int loader_pid) {
  std::map<int, int> parent;
  // The parent map is built once, so each candidate's ancestry is walked without rescanning the
  // table. When a pid appears twice, the last row wins.
  for (const platform::ProcessInfo& p : table) parent[p.pid] = p.ppid;
  const auto descends_from_loader = [&](int pid) {
    // Walks up the parents; the table is a snapshot, so a bound keeps a cycle of reused ids finite.
    for (int hops = 0, at = pid; hops < 64; ++hops) {
      const auto it = parent.find(at);
      if (it == parent.end() || it->second <= 0) return false;
      if (it->second == loader_pid) return true;
      at = it->second;
    }
    return false;
  };
  for (const platform::ProcessInfo& p : table) {
    // A zombie has already ended, so it is never taken for the running game.
    if (p.state == 'Z' || !EqualsNoCase(p.name, "WowClassic.exe")) continue;
    if (p.pgid == loader_pid || descends_from_loader(p.pid)) return p.pid;
  }
  return std::nullopt;
}

void WatchClassicGame(std::unique_ptr<platform::ChildProcess> loader, WatchTiming timing) {
  platform::EventLoop& loop = platform::Current().Loop();
  const int loader_pid = loader->Pid();
  // waited adds up poll intervals only, not the time the snapshots take. With the defaults the
  // loop gives up after 120 polls (60000 / 500).
  for (auto waited = std::chrono::milliseconds(0);;) {
    std::this_thread::sleep_for(timing.poll);
    const std::optional<int> game = FindGameProcess(platform::SnapshotProcesses(), loader_pid);
    if (game) {
      // The loader is let go as soon as the game is found; from then on the game is followed by
      // its pid.
      loader.reset();
      if (auto watched = platform::WatchedProcess::Open(*game)) {
        AppState& s = State();
        ++s.RunningGames;
        PostStatusText("Game is running");
        PostProgress(100);
        loop.Post(platform::MakeMessage(WM_APP_GAME_LAUNCHED));
        watched->Wait();
        --s.RunningGames;
        loop.Post(platform::MakeMessage(WM_APP_GAME_EXITED));
        ClassicGameEnded();
      } else {
        ClassicGameEnded();  // gone before it could be followed: it ended all the same
      }
      break;
    }
    waited += timing.poll;
    if (waited >= timing.limit) {
      LogLine("WatchClassicGame: no WowClassic.exe from the loader (pid %d) within %lld s", loader_pid,
              static_cast<long long>(timing.limit.count() / 1000));
      loader.reset();
      --State().LaunchedClassicGames;  // no game came: this launch no longer uses the proxy
      break;
    }
  }
  loop.Post(platform::MakeMessage(WM_APP_WORKER_DONE, 1));
}
