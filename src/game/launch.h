#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include "game/game_watch.h"
#include "platform/message.h"

// The play command and the launch threads.

struct LaunchRequest {
  std::filesystem::path HermesExePath;
  std::filesystem::path LaunchProgram;  // CustomLaunchExe when set, else ArctiumExePath
  std::filesystem::path ClientPath;
  bool Use41ydNameplates = true;
  bool Loader = true;  // the launch program is the Arctium loader
  std::string GameLocale;
};

// WM_COMMAND 101 on the main thread.
std::int64_t OnPlayCommand(platform::Message& m);

// Thread bodies; each ends by posting WM_APP_WORKER_DONE 1 (the Classic Era one may leave that
// to the game watch it starts).
void LaunchVanilla(std::filesystem::path program);
void LaunchClassic(LaunchRequest request);

// How long the launch waits for HermesProxy to come up, and the game watch's timing. Tests
// shorten them.
struct LaunchTiming {
  std::chrono::milliseconds proxy_wait{2000};
  WatchTiming watch;
};
void SetLaunchTimingForTest(const LaunchTiming& timing);
