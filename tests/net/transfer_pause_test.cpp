// The player's pause while the client streams in at a low speed limit over several connections:
// it holds in the middle of a block, not only once the block is full.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

#include "app/config.h"
#include "net/net_fixture.h"
#include "net/stream_install.h"
#include "support/file_route.h"
#include "support/zip_builder.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ZipEntrySpec;

class TransferPauseTest : public net_test::NetFixture {
 protected:
  void TearDown() override {
    ConfigGuard()->DownloadSpeedLimitKB = 0;
    NetFixture::TearDown();
  }
  // Requests for the body, not for the archive's end.
  std::size_t BodyRequests() const {
    std::size_t n = 0;
    for (const auto& q : server.Requests()) n += q.Header("Range").rfind("bytes=-", 0) != 0;
    return n;
  }
};

TEST_F(TransferPauseTest, PauseHoldsInTheMiddleOfABlockAtSixteenKilobytesOverFourConnections) {
  std::mt19937 rng(5);
  std::vector<ZipEntrySpec> entries;
  for (int i = 0; i < 8; ++i) {
    std::string noise(256 * 1024, '\0');
    for (char& c : noise) c = static_cast<char>(rng());
    entries.push_back({.name = "t/f" + std::to_string(i) + ".bin", .data = std::move(noise), .store = true});
  }
  const fs::path archive = Root() / "served.zip";
  ASSERT_TRUE(testing_support::WriteZip(archive, entries));
  testing_support::ServeFileFromDisk(server.Raw(), "/c.zip", archive);
  server.ServeLikeAWebServer(100);
  ASSERT_TRUE(server.Start());
  // 4 KB/s for each connection: a 128 KiB block takes half a minute to fill.
  ConfigGuard()->DownloadSpeedLimitKB = 16;

  std::atomic<bool> pause{false};
  std::atomic<std::uint64_t> on_disk{0};
  StreamInstall result = StreamInstall::kFailed;
  const fs::path download = Root() / "dl" / "client.zip";
  fs::create_directories(download.parent_path());
  std::jthread install([&] {
    result = StreamInstallZip(server.Url("/c.zip"), download, Root() / "out",
                              [&](std::uint64_t done, std::uint64_t) { on_disk = done; },
                              {.pause = &pause, .connections = 4, .min_stretch = 64 * 1024});
  });
  // All four connections receiving, each in the middle of its first block.
  for (int waited = 0; BodyRequests() < 4 && waited < 600; ++waited) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_EQ(BodyRequests(), 4u);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const std::uint64_t before = on_disk;
  pause = true;  // the player's press, from another thread
  install.join();

  EXPECT_EQ(result, StreamInstall::kPaused);
  // Not one block was finished after the pause: the reads waiting for their blocks ended at once.
  // (Checked only between blocks, each connection went on until its block was full.)
  EXPECT_EQ(on_disk.load(), before);
  EXPECT_TRUE(fs::exists(download.native() + ".part"));
}

}  // namespace
