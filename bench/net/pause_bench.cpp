// How long the player's pause takes to hold while the client streams in: the time from setting the
// flag to StreamInstallZip returning, at several speed limits and connection counts, over loopback
// HTTPS. The aim is well under a second everywhere.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <thread>

#include "app/config.h"
#include "bench_util.h"
#include "net/stream_install.h"
#include "platform/headless/headless.h"
#include "support/backends/real_backends.h"
#include "support/file_route.h"
#include "support/https_server.h"
#include "support/zip_builder.h"

namespace fs = std::filesystem;

// For each speed limit and connection count the install is run `runs` times, paused once it is
// streaming, and the median time to hold is printed.
int main(int argc, char** argv) {
  testing_support::InstallRealBackends();
  const int runs = bench::RunsFromArgs(argc, argv, 3);
  (void)platform::headless::InstallHeadless();
  const fs::path folder = bench::ScratchFolder("pause");
  const fs::path archive = folder / "served.zip";
  std::mt19937 rng(3);
  std::vector<testing_support::ZipEntrySpec> entries;
  // Sixteen entries of 512 KiB random bytes, 8 MiB in all, marked store; mt19937 seeded with 3
  // makes the same archive every time.
  for (int i = 0; i < 16; ++i) {
    std::string noise(512 * 1024, '\0');
    for (char& c : noise) c = static_cast<char>(rng());
    entries.push_back({.name = "t/f" + std::to_string(i) + ".bin", .data = std::move(noise), .store = true});
  }
  if (!testing_support::WriteZip(archive, entries)) return 1;

  testing_support::TestHttpServer server;
  testing_support::ServeFileFromDisk(server.Raw(), "/c.zip", archive);
  server.ServeLikeAWebServer(100);
  if (!bench::StartTrustedServer(server)) return 1;

  for (const int limit_kb : {16, 128, 1024}) {
    for (const int connections : {1, 4}) {
      std::vector<double> held;
      for (int r = 0; r < runs; ++r) {
        fs::remove_all(folder / "out");
        fs::remove_all(folder / "dl");
        fs::create_directories(folder / "dl");
        // The limit goes through the shared config before each run and is set back to 0 at the
        // end.
        ConfigGuard()->DownloadSpeedLimitKB = limit_kb;
        std::atomic<bool> pause{false};
        // Requests seen before this run, so body_requests counts only this run's requests.
        const std::size_t seen = server.Requests().size();
        auto body_requests = [&] {
          const auto requests = server.Requests();
          // Suffix ranges ("bytes=-N") only fetch the archive's tail, where a zip keeps its
          // central directory; every other request counts as a body request.
          return std::count_if(requests.begin() + static_cast<std::ptrdiff_t>(seen), requests.end(),
                               [](const auto& q) { return q.Header("Range").rfind("bytes=-", 0) != 0; });
        };
        std::chrono::steady_clock::time_point returned;
        StreamInstall result = StreamInstall::kFailed;
        // result and returned are written on the install thread and read only after join.
        std::jthread install([&] {
          result = StreamInstallZip(server.Url("/c.zip"), folder / "dl" / "client.zip", folder / "out", nullptr,
                                    {.pause = &pause, .connections = connections, .min_stretch = 256 * 1024});
          returned = std::chrono::steady_clock::now();
        });
        // Every connection asked for its stretch, then a moment for each to be inside a block.
        while (body_requests() < connections) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // Gives each connection time to be in the middle of a block when the pause lands.
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        // Taken just before the flag is set, so the held time runs from the flag to
        // StreamInstallZip's return.
        const auto pressed = std::chrono::steady_clock::now();
        pause = true;
        install.join();
        // A run that ends any other way, for example by finishing before the flag, is reported and
        // left out of the median.
        if (result != StreamInstall::kPaused) {
          std::fprintf(stderr, "limit %d KB/s, %d connections: not paused (%d)\n", limit_kb, connections,
                       static_cast<int>(result));
          continue;
        }
        held.push_back(std::chrono::duration<double>(returned - pressed).count());
      }
      if (!held.empty()) {
        std::printf("pause     limit %4d KB/s  %d connection%s  held in %.3f s (median of %zu)\n", limit_kb,
                    connections, connections == 1 ? " " : "s", bench::Median(held), held.size());
      }
    }
  }
  // Clears the limit so it does not stay in the config.
  ConfigGuard()->DownloadSpeedLimitKB = 0;
  return 0;
}
