#pragma once
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "platform/process.h"

// The Classic Era game is started by the Arctium loader, not by the launcher; the watch finds it
// in the process table, counts it while it runs, and ends HermesProxy after the last game.

// The first "WowClassic.exe" (any case) started by the loader: its parent is the loader or, when
// a runner stands between them, any descendant of it. A game whose starter has already ended is
// no longer anybody's child on Linux (Wine even starts programs that way), but it stays in the
// process group the launcher made for the loader, so that counts too.
[[nodiscard]] std::optional<int> FindGameProcess(const std::vector<platform::ProcessInfo>& table, int loader_pid);

struct WatchTiming {
  std::chrono::milliseconds poll{500};
  std::chrono::milliseconds limit{60000};  // how long the loader has to start the game
};

// Thread body: polls for the game, follows it to its end, then posts WM_APP_WORKER_DONE 1. The
// launch counted itself in LaunchedClassicGames before it started the loader; the watch gives that
// count back when the game ends (ClassicGameEnded) or never comes.
void WatchClassicGame(std::unique_ptr<platform::ChildProcess> loader, WatchTiming timing = {});
