#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>

#include "net/install_fixture.h"
#include "net/stream_install.h"
#include "support/file_route.h"

// Servers as they are: some answer a range with the whole file now and then, some cap the length
// of a range, and the archive behind a URL may be replaced between two runs or during one.

namespace {

namespace fs = std::filesystem;
using net_test::ClientEntries;
using net_test::Expected;
using testing_support::BodyBytesAsked;
using testing_support::FileTree;
using testing_support::ReadFile;

struct Quirks {
  std::atomic<int> whole_answers{0};  // this many body requests get the whole archive (200)
  std::uint64_t cap = 0;              // not 0: no answer carries more bytes than this
  bool etag = false;                  // name the archive with an ETag and honour If-Range
  std::function<void()> before_body;  // called once, before the first body request is answered
  std::once_flag body_began;
};

// Serves `file` (read per request, so it may be replaced) with `quirks`.
void ServeQuirky(testing_support::TestHttpServer& server, const std::string& path, fs::path file,
                 std::shared_ptr<Quirks> quirks) {
  server.Raw().Get(path, [file, quirks](const httplib::Request& req, httplib::Response& res) {
    const std::string range = req.get_header_value("Range");
    const bool body = range.rfind("bytes=-", 0) != 0;
    if (body && quirks->before_body) std::call_once(quirks->body_began, quirks->before_body);
    const std::string bytes = ReadFile(file);
    const std::string etag = "\"" + std::to_string(std::hash<std::string>{}(bytes)) + "\"";
    if (quirks->etag) res.set_header("ETag", etag);
    const std::string if_range = req.get_header_value("If-Range");
    const bool changed = quirks->etag && !if_range.empty() && if_range != etag;
    if (changed || (body && quirks->whole_answers.fetch_sub(1) > 0)) {
      const_cast<httplib::Request&>(req).ranges.clear();
      res.status = 200;
      res.set_content(bytes, "application/zip");
      return;
    }
    const auto reply = testing_support::PickReplyRange(req, res, bytes.size());
    if (!reply) return;
    std::uint64_t length = reply->length;
    if (quirks->cap != 0 && length > quirks->cap) {
      length = quirks->cap;
      res.headers.erase("Content-Range");
      res.set_header("Content-Range", "bytes " + std::to_string(reply->first) + "-" +
                                          std::to_string(reply->first + length - 1) + "/" +
                                          std::to_string(bytes.size()));
    }
    res.set_content(bytes.substr(reply->first, length), "application/zip");
  });
}

class StreamInstallServersTest : public net_test::StreamInstallTest {
 protected:
  StreamInstall RunQuirky(const std::shared_ptr<Quirks>& quirks, const StreamInstallOptions& options) {
    if (!served_) ServeQuirky(server, "/q.zip", archive_, quirks);
    served_ = true;
    return StreamInstallZip(server.Url("/q.zip"), download_, Out(), nullptr, options);
  }
  bool served_ = false;
};

const StreamInstallOptions kFour{.connections = 4, .min_stretch = 64 * 1024};

TEST_F(StreamInstallServersTest, OneBodyRequestAnsweredWholeCostsOneConnection) {
  std::mt19937 rng(21);
  const auto entries = ClientEntries(rng, 60);
  ASSERT_TRUE(testing_support::WriteZip(archive_, entries));
  const std::uint64_t size = fs::file_size(archive_);
  auto quirks = std::make_shared<Quirks>();
  quirks->whole_answers = 1;
  ASSERT_EQ(RunQuirky(quirks, kFour), StreamInstall::kInstalled);
  EXPECT_EQ(FileTree(Out()), Expected(entries, "WOW/"));
  // The other connections went on, and the stretch of the one that got the whole archive came by range.
  EXPECT_LT(BodyBytesAsked(server.Requests()), size * 3 / 2);
}

TEST_F(StreamInstallServersTest, ServerWithoutRangesForTheBodyIsLeftToTheUsualPath) {
  std::mt19937 rng(22);
  ASSERT_TRUE(testing_support::WriteZip(archive_, ClientEntries(rng, 20)));
  auto quirks = std::make_shared<Quirks>();
  quirks->whole_answers = 1000;
  EXPECT_EQ(RunQuirky(quirks, kFour), StreamInstall::kNoRanges);
  EXPECT_FALSE(fs::exists(Part()));
  EXPECT_FALSE(fs::exists(Record()));
}

TEST_F(StreamInstallServersTest, RangesCutShortByTheServerAreAskedForAgainFromWhereTheyStop) {
  std::mt19937 rng(23);
  const auto entries = ClientEntries(rng, 60);
  ASSERT_TRUE(testing_support::WriteZip(archive_, entries));
  auto quirks = std::make_shared<Quirks>();
  quirks->cap = 40000;  // shorter than the directory's first request, too
  for (const int connections : {1, 4}) {
    SCOPED_TRACE(std::to_string(connections) + " connections");
    fs::remove_all(Out());
    ASSERT_EQ(RunQuirky(quirks, {.connections = connections, .min_stretch = 64 * 1024}), StreamInstall::kInstalled);
    EXPECT_EQ(FileTree(Out()), Expected(entries, "WOW/"));
  }
}

TEST_F(StreamInstallServersTest, ArchiveReplacedBetweenRunsIsFetchedAgainWhole) {
  std::mt19937 rng(24);
  // Stored entries: the new archive has the old one's size, so only its name tells them apart.
  auto old_entries = ClientEntries(rng, 40);
  for (auto& e : old_entries) e.store = true;
  ASSERT_TRUE(testing_support::WriteZip(archive_, old_entries));
  auto quirks = std::make_shared<Quirks>();
  quirks->etag = true;
  std::atomic<bool> pause{false};
  StreamInstallOptions options{.pause = &pause, .connections = 1};
  ServeQuirky(server, "/q.zip", archive_, quirks);
  served_ = true;
  // Half of the old archive comes, with entries written from it.
  ASSERT_EQ(StreamInstallZip(
                server.Url("/q.zip"), download_, Out(),
                [&](std::uint64_t done, std::uint64_t total) {
                  if (done > total / 2) pause = true;
                },
                options),
            StreamInstall::kPaused);
  ASSERT_FALSE(FileTree(Out()).empty());

  auto new_entries = old_entries;
  for (auto& e : new_entries) {
    for (char& c : e.data) c = static_cast<char>(c ^ 0x5A);
  }
  const std::uint64_t old_size = fs::file_size(archive_);
  ASSERT_TRUE(testing_support::WriteZip(archive_, new_entries));
  ASSERT_EQ(fs::file_size(archive_), old_size);
  pause = false;
  ASSERT_EQ(RunQuirky(quirks, options), StreamInstall::kInstalled);
  EXPECT_EQ(FileTree(Out()), Expected(new_entries, "WOW/"));
  ASSERT_EQ(Boxes().size(), 1U);
  EXPECT_EQ(Boxes()[0].caption, "Download Restarted");
}

TEST_F(StreamInstallServersTest, ArchiveReplacedDuringARunIsNotMixedWithTheOld) {
  std::mt19937 rng(25);
  const auto old_entries = ClientEntries(rng, 40);
  ASSERT_TRUE(testing_support::WriteZip(archive_, old_entries));
  auto new_entries = old_entries;
  for (auto& e : new_entries) {
    for (char& c : e.data) c = static_cast<char>(c ^ 0x33);
  }
  auto quirks = std::make_shared<Quirks>();
  quirks->etag = true;
  // Replaced after the directory came, before the body is answered: the body request's If-Range
  // no longer names it, so the server answers with the whole new archive.
  quirks->before_body = [&] { ASSERT_TRUE(testing_support::WriteZip(archive_, new_entries)); };
  ASSERT_EQ(RunQuirky(quirks, kFour), StreamInstall::kInstalled);
  EXPECT_EQ(FileTree(Out()), Expected(new_entries, "WOW/"));
}

}  // namespace
