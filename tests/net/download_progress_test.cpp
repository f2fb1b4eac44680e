/*
 * Checks how download progress becomes status-bar output. FormatByteSize chooses a binary unit and
 * a precision for a byte count. DownloadProgress::Report turns (done, total) pairs into bar values
 * scaled by percentScale, plus text lines that the fixture collects. With a known total, every
 * report posts a bar value, but text is posted only when the whole percent changes and always at
 * 100 %. With an unknown total, only text is posted, at most once per second of the fixture's loop
 * clock, and a speed is added once a second has passed since the first report.
 */
#include "net/download_progress.h"

#include <gtest/gtest.h>

#include "net/net_fixture.h"

namespace {

TEST(FormatByteSizeTest, BinaryUnits) {
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "0 B"},
      {320, "320 B"},
      {1023, "1023 B"},
      {1024, "1 KB"},
      {1048575, "1024 KB"},
      {1048576, "1.0 MB"},
      {1468006, "1.4 MB"},
      {1073741823, "1024.0 MB"},
      {1073741824, "1.00 GB"},
      {5368709120, "5.00 GB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(FormatByteSize(bytes), text) << bytes;
}

class DownloadProgressTest : public net_test::NetFixture {
 protected:
  // Moves the loop clock the speed and the once-per-second refresh are measured against; no real
  // time passes.
  void Advance(int ms) { desk->loop.AdvanceTime(std::chrono::milliseconds(ms)); }
};

TEST_F(DownloadProgressTest, TextOncePerPercentBarEveryBlock) {
  // percentScale 70 makes 100 % map to a bar value of 70.
  DownloadProgress p{.label = "Downloading HermesProxy update...", .percentScale = 70};
  const std::uint64_t total = 1000 * 1024;
  p.Report(1024, total);       // 0 %
  p.Report(2048, total);       // still 0 %: bar only
  p.Report(10 * 1024, total);  // 1 %
  Advance(1000);
  p.Report(430 * 1024, total);  // 43 %, first speed sample: 429 KiB in one second
  // Text lines are the label, three spaces, the percent, two spaces and done / total, then "   -
  // " and the speed once it is known.
  p.Report(total, total);
  p.Report(total, total);  // the final 100 % is always shown

  // The bar value is the percent times 70 / 100, rounded down: 1 % gives 0, 43 % gives 30 and 100
  // % gives 70. The 2048-byte report still posts a bar value, though its percent posts no text.
  EXPECT_EQ(PostedProgress(), (std::vector<int>{0, 0, 0, 30, 70, 70}));
  EXPECT_EQ(PostedTexts(), (std::vector<std::string>{
                               "Downloading HermesProxy update...   0%  1 KB / 1000 KB",
                               "Downloading HermesProxy update...   1%  10 KB / 1000 KB",
                               "Downloading HermesProxy update...   43%  430 KB / 1000 KB   -   429 KB/s",
                               "Downloading HermesProxy update...   100%  1000 KB / 1000 KB   -   429 KB/s",
                               "Downloading HermesProxy update...   100%  1000 KB / 1000 KB   -   429 KB/s",
                           }));
}

// The line a small file leaves on the status bar: its start and its end, in bytes below 1 KB.
TEST_F(DownloadProgressTest, SmallFilesShowTheirSizeInBytes) {
  // Each case lists every text that the two reports of one download should post, in order.
  const struct {
    std::uint64_t size;
    std::vector<std::string> texts;
  } cases[] = {
      {0, {"Downloading QUORVEL addon update...   0 B"}},  // no size known: the count alone
      {320,
       {"Downloading QUORVEL addon update...   0%  0 B / 320 B",
        "Downloading QUORVEL addon update...   100%  320 B / 320 B"}},
      {1024,
       {"Downloading QUORVEL addon update...   0%  0 B / 1 KB",
        "Downloading QUORVEL addon update...   100%  1 KB / 1 KB"}},
      {1048576,
       {"Downloading QUORVEL addon update...   0%  0 B / 1.0 MB",
        "Downloading QUORVEL addon update...   100%  1.0 MB / 1.0 MB"}},
  };
  for (const auto& c : cases) {
    // Texts accumulate across cases in the fixture, so only those added since this count belong to
    // the current case.
    const std::size_t before = PostedTexts().size();
    DownloadProgress p{.label = "Downloading QUORVEL addon update...", .percentScale = 100};
    // With size 0 both calls are Report(0, 0), so the second falls in the same second and adds
    // nothing: one line for that case.
    p.Report(0, c.size);
    p.Report(c.size, c.size);
    const std::vector<std::string> all = PostedTexts();
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()), c.texts)
        << c.size;
  }
}

// With a total of 0 no percent or bar value exists: only the count is shown, refreshed at most
// once a second.
TEST_F(DownloadProgressTest, UnknownTotalRefreshesOncePerSecond) {
  DownloadProgress p{.label = "Downloading", .percentScale = 100};
  p.Report(3 * 1048576, 0);
  Advance(400);
  p.Report(4 * 1048576, 0);  // within the second: nothing
  Advance(600);
  p.Report(6 * 1048576 + 524288, 0);  // 3.5 MiB in one second
  EXPECT_TRUE(PostedProgress().empty());
  // The speed is measured from the first report: (6.5 MiB - 3 MiB) over the 1000 ms advanced gives
  // 3.5 MB/s. The 4 MiB report at 400 ms contributes nothing.
  EXPECT_EQ(PostedTexts(), (std::vector<std::string>{"Downloading   3.0 MB", "Downloading   6.5 MB   -   3.5 MB/s"}));
}

}  // namespace
