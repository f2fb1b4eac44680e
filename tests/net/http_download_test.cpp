/*
 * Tests HttpDownload against a local server that serves generated pattern bytes, and against raw
 * canned replies. In resumable mode bytes go to dest plus ".part", an existing part is continued
 * with a Range request, and dest appears only when the body is complete and matches the expected
 * size and digest. Each failure either keeps the part for a later call (network error, cut body, a
 * range that ends early, a pause) or removes it (stale size, refused or ignored range, wrong
 * start, error page, digest mismatch). The log lines, the error box, the debug log of error pages
 * and the speed limit are checked too.
 */
#include "net/http_download.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "app/config.h"
#include "net/file_digest.h"
#include "net/net_fixture.h"
#include "platform/paths.h"
#include "support/raw_server.h"

namespace {

namespace fs = std::filesystem;
using testing_support::BodyFraming;
using testing_support::GeneratedBody;
using testing_support::PatternBytes;
using testing_support::RangeMode;
using testing_support::ReadFile;
using testing_support::ServeGenerated;
using testing_support::WriteFile;

// Sizes are built from MiB so that resume offsets show up in the logs as exact byte counts such as
// 4194304.
constexpr std::uint64_t kMiB = 1024 * 1024;
using Call = std::pair<std::uint64_t, std::uint64_t>;

class HttpDownloadTest : public net_test::NetFixture {
 protected:
  fs::path Dest() const { return Root() / "dl" / "file.bin"; }
  // The working file of a resumable download is the destination path with ".part" appended.
  fs::path Part() const { return fs::path(Dest().native() + ".part"); }
  void SetUp() override {
    NetFixture::SetUp();
    fs::create_directories(Dest().parent_path());
  }
  // Every (done, total) pair passed to the callback, in order.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
  DownloadCallback Recorder() {
    return [this](std::uint64_t done, std::uint64_t total) { calls.emplace_back(done, total); };
  }
};

TEST_F(HttpDownloadTest, ResumesFromPartWhenRangeHonoured) {
  const std::uint64_t size = 4 * kMiB + 300'000;
  ServeGenerated(server, "/client.zip", {.size = size});
  ASSERT_TRUE(server.Start());
  // The part already holds the first 4 MiB of exactly what the server serves, so continuing it
  // gives the right file.
  WriteFile(Part(), PatternBytes(0, 4 * kMiB));

  ASSERT_TRUE(HttpDownload(server.Url("/client.zip"), Dest(), Recorder(), size, true));
  // The request asks for the rest of the file from the part's length, and asks caches for a fresh
  // copy.
  EXPECT_EQ(server.Requests().at(0).Header("Range"), "bytes=4194304-");
  EXPECT_EQ(server.Requests().at(0).Header("Cache-Control"), "no-cache");
  EXPECT_EQ(server.Requests().at(0).Header("Pragma"), "no-cache");
  EXPECT_FALSE(fs::exists(Part()));
  EXPECT_TRUE(ReadFile(Dest()) == PatternBytes(0, size));
  ASSERT_FALSE(calls.empty());
  // done counts the part's bytes, and the first report comes after one 65536-byte block, not at
  // the start.
  EXPECT_EQ(calls.front(), Call(4 * kMiB + 65536, size));
  EXPECT_EQ(calls.back(), Call(size, size));
  const std::string log = LogText();
  EXPECT_NE(log.find("HttpDownload: found .part file (4194304 bytes), will attempt resume url='" +
                     server.Url("/client.zip") + "'"),
            std::string::npos);
  EXPECT_NE(log.find("HttpDownload: HTTP 206 (resumeOffset=4194304)"), std::string::npos);
  // fullTotal is the 206 body length plus the offset: 300000 + 4194304 = 4494304.
  EXPECT_NE(log.find("HttpDownload: contentLen=300000 fullTotal=4494304 resumeOffset=4194304"), std::string::npos);
  EXPECT_NE(log.find("HttpDownload: completed successfully (4494304 bytes) dest='" + Dest().string() + "'"),
            std::string::npos);
}

TEST_F(HttpDownloadTest, RangeIgnoredStartsOver) {
  const std::uint64_t size = 1 * kMiB + 5;
  ServeGenerated(server, "/f", {.size = size, .ranges = RangeMode::kIgnore});
  ASSERT_TRUE(server.Start());
  // 'x' bytes differ from the served pattern, so a correct result proves the part was thrown away,
  // not appended to.
  WriteFile(Part(), std::string(500'000, 'x'));  // not the server's bytes: appending would corrupt

  // An expected size of 0 means no size is checked in advance.
  ASSERT_TRUE(HttpDownload(server.Url("/f"), Dest(), Recorder(), 0, true));
  EXPECT_TRUE(ReadFile(Dest()) == PatternBytes(0, size));
  // After the 200, counting restarts at zero, so the first report is a single block.
  EXPECT_EQ(calls.front(), Call(65536, size));
  EXPECT_NE(LogText().find("HttpDownload: server returned 200 instead of 206, discarding .part"), std::string::npos);
}

TEST_F(HttpDownloadTest, PartialReplyThatDoesNotContinueThePartIsRejected) {
  // The 206 names a start other than the part's length; the whole attempt is dropped, with no
  // progress reported and no box shown.
  ServeGenerated(server, "/f", {.size = 2 * kMiB, .ranges = RangeMode::kWrongStart});
  ASSERT_TRUE(server.Start());
  WriteFile(Part(), PatternBytes(0, kMiB));
  EXPECT_FALSE(HttpDownload(server.Url("/f"), Dest(), Recorder(), 0, true));
  EXPECT_FALSE(fs::exists(Part()));
  EXPECT_FALSE(fs::exists(Dest()));
  EXPECT_TRUE(calls.empty());
  EXPECT_TRUE(Boxes().empty());
}

TEST_F(HttpDownloadTest, PartialRepliesMustBeTheRestOfTheFile) {
  ServeGenerated(server, "/short-end", {.size = 2 * kMiB, .ranges = RangeMode::kShortEnd});
  ServeGenerated(server, "/unasked", {.size = 2 * kMiB, .ranges = RangeMode::kAlwaysPartial});
  ASSERT_TRUE(server.Start());

  // A range that stops before the end: refused, and our good bytes stay for the next attempt.
  WriteFile(Part(), PatternBytes(0, kMiB));
  // The expected size is known here, so the short range is detected against it.
  EXPECT_FALSE(HttpDownload(server.Url("/short-end"), Dest(), Recorder(), 2 * kMiB, true));
  EXPECT_TRUE(ReadFile(Part()) == PatternBytes(0, kMiB));
  EXPECT_FALSE(fs::exists(Dest()));
  EXPECT_NE(LogText().find("stops before the end of the file, refused"), std::string::npos);

  // A length that disagrees with the range it names: the bytes cannot be placed.
  {
    // The range 1048576-2097151 covers 1048576 bytes, while the length says 1000.
    testing_support::RawReplyServer raw(
        "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 1048576-2097151/2097152\r\n"
        "Content-Length: 1000\r\n\r\n" +
        PatternBytes(kMiB, 1000));
    EXPECT_FALSE(HttpDownload(raw.Url("/f"), Dest(), Recorder(), 0, true));
    EXPECT_TRUE(ReadFile(Part()) == PatternBytes(0, kMiB));
    EXPECT_NE(LogText().find("HttpDownload: 206 with Content-Length 1000 for a range of 1048576 bytes, refused"),
              std::string::npos);
  }

  // A 206 to a request that asked for no range is a piece of the file, never the file.
  fs::remove(Part());
  // No part exists, so no Range is sent in either mode, yet the server still answers 206.
  for (bool resumable : {false, true}) {
    SCOPED_TRACE(resumable);
    EXPECT_FALSE(HttpDownload(server.Url("/unasked"), Dest(), Recorder(), 0, resumable));
    EXPECT_FALSE(fs::exists(Dest()));
    EXPECT_FALSE(fs::exists(Part()));
  }
  EXPECT_TRUE(calls.empty());
  EXPECT_NE(LogText().find("to a request without a range, refused"), std::string::npos);
  EXPECT_TRUE(Boxes().empty());
}

TEST_F(HttpDownloadTest, ReplyCutInsideItsHeadKeepsThePart) {
  // Each reply ends before its head is complete, or sends only an interim 100 with nothing after.
  // All are treated as network failures.
  for (const char* reply : {"HTTP/1.1 200 OK\r\nContent-Length: 3000000\r\nContent-Ty", "HTTP/1.1 206 Partial",
                            "HTTP/1.1 200 OK\r\n", "HTTP/1.1 100 Continue\r\n\r\n"}) {
    SCOPED_TRACE(reply);
    testing_support::RawReplyServer raw(reply);
    WriteFile(Part(), PatternBytes(0, kMiB));
    EXPECT_FALSE(HttpDownload(raw.Url("/client.zip"), Dest(), Recorder(), 3 * kMiB, true));
    // A failure to read the reply keeps the part untouched for the next attempt.
    EXPECT_TRUE(ReadFile(Part()) == PatternBytes(0, kMiB));
    EXPECT_FALSE(fs::exists(Dest()));
    // The same reply without resuming must fail too and leave no file.
    EXPECT_FALSE(HttpDownload(raw.Url("/plain"), Dest(), Recorder(), 0, false));
    EXPECT_FALSE(fs::exists(Dest()));
  }
  EXPECT_TRUE(calls.empty());
  EXPECT_NE(LogText().find("HttpDownload: send/recv failed (0x00002F78)"), std::string::npos);
  ASSERT_FALSE(Boxes().empty());
  // Only the first box is checked; its code matches the one in the log line.
  EXPECT_EQ(Boxes()[0].text, "Network error (WinHTTP 0x00002F78).\nCheck your internet connection and try again.");
}

TEST_F(HttpDownloadTest, StalePartIsDiscarded) {
  const std::uint64_t size = 200'000;
  ServeGenerated(server, "/f", {.size = size});
  ASSERT_TRUE(server.Start());
  // The part size is checked against the expected size before any request; 200000 >= 200000 marks
  // it stale.
  WriteFile(Part(), std::string(size, 'x'));  // exactly the expected size counts as stale too
  ASSERT_TRUE(HttpDownload(server.Url("/f"), Dest(), nullptr, size, true));
  // No Range header is sent once the stale part is dropped.
  EXPECT_EQ(server.Requests().at(0).Header("Range"), "");
  EXPECT_TRUE(ReadFile(Dest()) == PatternBytes(0, size));
  EXPECT_NE(LogText().find("HttpDownload: stale .part (200000 >= expected 200000), discarding"), std::string::npos);
}

TEST_F(HttpDownloadTest, RefusedRangeDropsPartForAFreshStart) {
  ServeGenerated(server, "/f", {.size = 1000});
  ASSERT_TRUE(server.Start());
  WriteFile(Part(), std::string(5000, 'x'));  // longer than the file the server has now
  // With expected size 0 the stale check cannot apply, so the range is sent and refused with a
  // 416. The part is dropped so the next call starts over.
  EXPECT_FALSE(HttpDownload(server.Url("/f"), Dest(), nullptr, 0, true));
  EXPECT_FALSE(fs::exists(Part()));
  ASSERT_EQ(Boxes().size(), 1u);
  EXPECT_EQ(Boxes()[0].text.rfind("HTTP error 416\nCheck: ", 0), 0u);
  // The second call succeeds because no part is left to ask a range for.
  ASSERT_TRUE(HttpDownload(server.Url("/f"), Dest(), nullptr, 1000, true));
  EXPECT_TRUE(ReadFile(Dest()) == PatternBytes(0, 1000));
}

TEST_F(HttpDownloadTest, CutBodiesAreNeverTakenForComplete) {
  struct Case {
    const char* name;
    BodyFraming framing;
    bool resumable;
    bool part_kept;
  };
  const Case cases[] = {
      {"length-resumable", BodyFraming::kLength, true, true},
      {"length-plain", BodyFraming::kLength, false, false},
      {"chunked-resumable", BodyFraming::kChunked, true, true},
      {"chunked-plain", BodyFraming::kChunked, false, false},
  };
  for (const auto& c : cases) {
    ServeGenerated(server, std::string("/") + c.name, {.size = kMiB, .framing = c.framing, .cut_after = 300'000});
  }
  ASSERT_TRUE(server.Start());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The file that receives bytes: the part when resuming, otherwise dest itself.
    const fs::path work = c.resumable ? Part() : Dest();
    EXPECT_FALSE(HttpDownload(server.Url(std::string("/") + c.name), Dest(), nullptr, 0, c.resumable));
    EXPECT_EQ(fs::exists(work), c.part_kept);
    if (c.part_kept) {
      // Whatever arrived stays, so the next call continues from there.
      EXPECT_TRUE(ReadFile(work) == PatternBytes(0, fs::file_size(work)));
      EXPECT_GT(fs::file_size(work), 0u);
      fs::remove(work);
    }
    EXPECT_FALSE(fs::exists(Dest()));
  }
  EXPECT_NE(LogText().find("HttpDownload: truncated, got "), std::string::npos);
  // "offset was 0" means no part was resumed before the cut.
  EXPECT_NE(LogText().find(" of 1048576 bytes (offset was 0)"), std::string::npos);
  EXPECT_TRUE(Boxes().empty());
}

TEST_F(HttpDownloadTest, ResumeAfterTruncationCompletes) {
  const std::uint64_t size = 3 * kMiB;
  // Both paths serve the same pattern bytes, so the second call can continue the part left by the
  // first.
  ServeGenerated(server, "/first", {.size = size, .cut_after = kMiB + 123});
  ServeGenerated(server, "/first-again", {.size = size});
  ASSERT_TRUE(server.Start());
  EXPECT_FALSE(HttpDownload(server.Url("/first"), Dest(), nullptr, size, true));
  ASSERT_TRUE(fs::exists(Part()));
  ASSERT_TRUE(HttpDownload(server.Url("/first-again"), Dest(), nullptr, size, true));
  EXPECT_TRUE(ReadFile(Dest()) == PatternBytes(0, size));
}

TEST_F(HttpDownloadTest, PausedDownloadKeepsItsPartAndContinuesLater) {
  const std::uint64_t size = 3 * kMiB;
  ServeGenerated(server, "/client.zip", {.size = size});
  ASSERT_TRUE(server.Start());
  std::atomic<bool> pause{false};
  std::uint64_t seen = 0;
  EXPECT_FALSE(HttpDownload(
      server.Url("/client.zip"), Dest(), [&](std::uint64_t done, std::uint64_t) { seen = done, pause = done > kMiB; },
      size, true, {}, &pause));
  EXPECT_FALSE(fs::exists(Dest()));
  ASSERT_TRUE(fs::exists(Part()));
  // The part ends exactly at the last reported count, so the block that set the flag was written
  // and nothing after it.
  EXPECT_EQ(fs::file_size(Part()), seen);  // nothing after the block that asked for the pause
  EXPECT_LT(seen, size);
  ASSERT_TRUE(HttpDownload(server.Url("/client.zip"), Dest(), nullptr, size, true));
  EXPECT_TRUE(ReadFile(Dest()) == PatternBytes(0, size));
  // The later call resumes from the paused length.
  EXPECT_EQ(server.Requests().back().Header("Range"), "bytes=" + std::to_string(seen) + "-");
}

TEST_F(HttpDownloadTest, SizeMismatchWithoutLengthDeletesFile) {
  ServeGenerated(server, "/short", {.size = 999, .framing = BodyFraming::kClose});
  ASSERT_TRUE(server.Start());
  // The close framing sends no Content-Length, so the callback's total stays 0 and only the final
  // size reveals the mismatch. dest is deleted.
  EXPECT_FALSE(HttpDownload(server.Url("/short"), Dest(), Recorder(), 1000, false));
  EXPECT_FALSE(fs::exists(Dest()));
  EXPECT_EQ(calls.back(), Call(999, 0));
  EXPECT_NE(LogText().find("HttpDownload: size mismatch, file=999 expected=1000 url='" + server.Url("/short") + "'"),
            std::string::npos);
}

TEST_F(HttpDownloadTest, DigestMustMatch) {
  ServeGenerated(server, "/asset.zip", {.size = 100'000});
  ASSERT_TRUE(server.Start());
  WriteFile(Root() / "expected", PatternBytes(0, 100'000));
  // The digest is computed from a local copy of the same bytes, so it is the one the served file
  // has.
  const std::string good = Sha256File(Root() / "expected").value();

  ASSERT_TRUE(HttpDownload(server.Url("/asset.zip"), Dest(), nullptr, 100'000, false, good));
  EXPECT_TRUE(fs::exists(Dest()));

  fs::remove(Dest());
  std::string bad = good;
  // Changing the first character to '0', or to '1' when it already is '0', always yields a
  // different digest.
  bad[0] = bad[0] == '0' ? '1' : '0';
  // Even in resumable mode, a digest mismatch leaves neither dest nor part.
  EXPECT_FALSE(HttpDownload(server.Url("/asset.zip"), Dest(), nullptr, 100'000, true, bad));
  EXPECT_FALSE(fs::exists(Dest()));
  EXPECT_FALSE(fs::exists(Part()));
  EXPECT_NE(LogText().find("HttpDownload: digest mismatch, file=sha256:" + good + " expected=sha256:" + bad),
            std::string::npos);
}

TEST_F(HttpDownloadTest, ErrorPageGoesToDebugLogAndBox) {
  const std::string page = std::string(5000, 'E');
  server.Raw().Get("/missing.zip", [&](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content(page, "text/html");
  });
  ASSERT_TRUE(server.Start());
  WriteFile(Part(), "old bytes");

  EXPECT_FALSE(HttpDownload(server.Url("/missing.zip"), Dest(), nullptr, 0, true));
  EXPECT_FALSE(fs::exists(Part()));
  const fs::path debug_log = platform::ScratchFolder() / "quorvel_debug.log";
  const std::string entry = ReadFile(debug_log);
  // The debug log entry is the URL, the status, the first 2048 of the 5000 page bytes, then a
  // "---" separator.
  EXPECT_EQ(entry, "URL: " + server.Url("/missing.zip") + "\nHTTP 404\n" + std::string(2048, 'E') + "\n---\n");

  const auto boxes = Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, "Download Failed");
  EXPECT_EQ(boxes[0].text, "HTTP error 404\nCheck: " + debug_log.string());
  EXPECT_EQ(boxes[0].icon, platform::Icon::Error);
  EXPECT_NE(LogText().find("HttpDownload: HTTP error 404 (see " + debug_log.string() + ") url='"), std::string::npos);

  // The log is only ever appended to.
  EXPECT_FALSE(HttpDownload(server.Url("/missing.zip"), Dest(), nullptr, 0, false));
  // A second failure adds an identical entry after the first.
  EXPECT_EQ(ReadFile(debug_log), entry + entry);
}

TEST_F(HttpDownloadTest, NetworkFailureShowsBoxAndKeepsPart) {
  WriteFile(Part(), "partial");
  // The .invalid domain never resolves, so the request fails before any reply and the part stays.
  EXPECT_FALSE(HttpDownload("https://no-such-host.invalid/f", Dest(), nullptr, 0, true));
  EXPECT_EQ(ReadFile(Part()), "partial");
  const auto boxes = Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, "Download Failed");
  EXPECT_EQ(boxes[0].text, "Network error (WinHTTP 0x00002EE7).\nCheck your internet connection and try again.");
  EXPECT_NE(LogText().find("HttpDownload: send/recv failed (0x00002EE7) url='https://no-such-host.invalid/f'"),
            std::string::npos);
}

TEST_F(HttpDownloadTest, StalledServerFailsInsteadOfHanging) {
  // The server sends 100000 bytes and then neither sends more nor closes.
  ServeGenerated(server, "/stall", {.size = kMiB, .cut_after = 100'000, .stall = true});
  ASSERT_TRUE(server.Start());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(HttpDownload(server.Url("/stall"), Dest(), nullptr, 0, true));
  // The download must give up by itself well within 20 seconds instead of waiting on the silent
  // connection.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  // The bytes that did arrive stay in the part.
  EXPECT_EQ(fs::file_size(Part()), 100'000u);
  EXPECT_NE(LogText().find("HttpDownload: truncated, got 100000 of 1048576 bytes (offset was 0)"), std::string::npos);
}

TEST_F(HttpDownloadTest, SpeedLimitHoldsOverTenSeconds) {
  // A behaviour with a tolerance: over ten seconds, the rate stays within a tenth of the limit,
  // however fast the loopback is. The first second (connection, first buffers) is not counted.
  constexpr int kLimitKB = 256;
  constexpr std::uint64_t kPerSecond = kLimitKB * 1024;
  // Eleven seconds of data at the limit: the first second is skipped and ten are measured.
  const std::uint64_t size = 11 * kPerSecond;
  ServeGenerated(server, "/limited.bin", {.size = size});
  ASSERT_TRUE(server.Start());
  // ConfigGuard changes the shared configuration for this call only; the limit is set back to 0
  // after the download.
  ConfigGuard()->DownloadSpeedLimitKB = kLimitKB;
  std::optional<std::chrono::steady_clock::time_point> from;
  std::uint64_t from_bytes = 0;
  ASSERT_TRUE(HttpDownload(
      server.Url("/limited.bin"), Dest(),
      [&](std::uint64_t done, std::uint64_t) {
        // The start is taken once, when the count first reaches one second's worth of data; the
        // comma sets both values together.
        if (!from && done >= kPerSecond) from = std::chrono::steady_clock::now(), from_bytes = done;
      },
      size, false));
  ConfigGuard()->DownloadSpeedLimitKB = 0;
  ASSERT_TRUE(from);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - *from).count();
  // The rate in KB per second over the bytes received after the starting point.
  const double rate = static_cast<double>(size - from_bytes) / seconds / 1024;
  EXPECT_LE(rate, kLimitKB * 1.1) << seconds << " s";
  EXPECT_GE(rate, kLimitKB * 0.9) << seconds << " s";
}

}  // namespace
