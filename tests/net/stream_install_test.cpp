#include "net/stream_install.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <random>

#include "net/net_fixture.h"
#include "net/zip_extract.h"
#include "support/file_route.h"
#include "support/zip64_builder.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ReadFile;
using testing_support::ZipEntrySpec;

// Every file below `root` with its contents, by relative path.
std::map<std::string, std::string> Tree(const fs::path& root) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_regular_file()) out[fs::relative(it->path(), root).generic_string()] = ReadFile(it->path());
  }
  return out;
}

// A client-shaped archive: one top folder, nested folders, text that deflates and noise that does
// not, some entries stored, sizes from empty to a few hundred KB.
std::vector<ZipEntrySpec> ClientEntries(std::mt19937& rng, int files) {
  std::vector<ZipEntrySpec> out{{.name = "WOW/", .folder = true}, {.name = "WOW/client/", .folder = true}};
  for (int i = 0; i < files; ++i) {
    const std::size_t size = i % 7 == 0 ? 0 : rng() % (i % 5 == 0 ? 300000 : 20000);
    std::string data(size, '\0');
    for (std::size_t k = 0; k < size; ++k) {
      data[k] =
          i % 2 == 0 ? static_cast<char>('a' + (k * 7 + static_cast<std::size_t>(i)) % 13) : static_cast<char>(rng());
    }
    out.push_back({.name = "WOW/client/d" + std::to_string(i % 4) + "/f" + std::to_string(i) + ".bin",
                   .data = std::move(data),
                   .store = i % 3 == 0});
  }
  return out;
}

std::map<std::string, std::string> Expected(const std::vector<ZipEntrySpec>& entries, const std::string& top) {
  std::map<std::string, std::string> out;
  for (const auto& e : entries) {
    if (!e.folder) out[e.name.substr(top.size())] = e.data;
  }
  return out;
}

class StreamInstallTest : public net_test::NetFixture {
 protected:
  void SetUp() override {
    NetFixture::SetUp();
    archive_ = Root() / "served.zip";
    download_ = Root() / "dl" / "client.zip";
    fs::create_directories(download_.parent_path());
    testing_support::ServeFileFromDisk(server.Raw(), "/c.zip", archive_, cut_);
    // Connections kept as a web server keeps them: the body goes on over the directory's, and a
    // connection done with its stretch takes over the next one.
    server.ServeLikeAWebServer(100);
    // A cut is meant for the body: the request for the archive's end passes untouched.
    // With several connections the first of them takes the cut.
    server.OnRequest([this](const httplib::Request& req) {
      if (req.get_header_value("Range").rfind("bytes=-", 0) != 0) {
        const std::int64_t cut = pending_cut_.exchange(-1);
        if (cut >= 0) cut_->store(cut);
      }
    });
    ASSERT_TRUE(server.Start());
  }
  StreamInstall Run(const StreamInstallOptions& options = {}, DownloadCallback progress = nullptr) {
    return StreamInstallZip(server.Url("/c.zip"), download_, Out(), progress, options);
  }
  fs::path Out() const { return Root() / "out"; }
  fs::path Part() const { return download_.native() + ".part"; }
  fs::path Ranges() const { return download_.native() + ".part.ranges"; }

  fs::path archive_;
  fs::path download_;
  std::shared_ptr<std::atomic<std::int64_t>> cut_ = std::make_shared<std::atomic<std::int64_t>>(-1);
  std::atomic<std::int64_t> pending_cut_{-1};
};

TEST_F(StreamInstallTest, CutAtRandomPlacesAndResumedGivesTheSameTree) {
  // QUORVEL_TEST_SEED=<n> replays a failure with the seed it printed.
  const char* fixed = std::getenv("QUORVEL_TEST_SEED");
  const unsigned seed = fixed ? static_cast<unsigned>(std::strtoul(fixed, nullptr, 10)) : std::random_device{}();
  std::printf("seed %u\n", seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  const auto entries = ClientEntries(rng, 60);
  ASSERT_TRUE(testing_support::WriteZip(archive_, entries));
  const std::uint64_t size = fs::file_size(archive_);

  // Several connections: each cut leaves stretches part-filled, and every one of them must go on.
  for (const int connections : {1, 4}) {
    SCOPED_TRACE(std::to_string(connections) + " connections");
    fs::remove_all(Out());
    const StreamInstallOptions options{.connections = connections, .min_stretch = 64 * 1024};
    int attempts = 0;
    StreamInstall result = StreamInstall::kFailed;
    std::uint64_t last_part = 0;
    for (int cuts = 0; cuts < 4; ++cuts) {
      // Inside the first connection's stretch, so the first attempt is always cut.
      pending_cut_ = static_cast<std::int64_t>(rng() % (size / (4 * static_cast<unsigned>(connections))));
      result = Run(options);
      ++attempts;
      if (result == StreamInstall::kInstalled) break;
      ASSERT_EQ(result, StreamInstall::kFailed);
      ASSERT_TRUE(fs::exists(Part()));
      EXPECT_EQ(fs::exists(Ranges()), connections > 1);
      EXPECT_GE(fs::file_size(Part()), last_part);  // each attempt keeps what came before
      last_part = fs::file_size(Part());
    }
    pending_cut_ = -1;
    if (result != StreamInstall::kInstalled) result = Run(options);
    ASSERT_EQ(result, StreamInstall::kInstalled) << "after " << attempts << " attempts";
    EXPECT_GT(attempts, 1);  // the cuts did cut
    EXPECT_EQ(Tree(Out()), Expected(entries, "WOW/"));
    EXPECT_FALSE(fs::exists(Part()));
    EXPECT_FALSE(fs::exists(download_.native() + ".part.done"));
    EXPECT_FALSE(fs::exists(Ranges()));
  }
}

TEST_F(StreamInstallTest, EntriesOfLaterStretchesAreWrittenWhileAnEarlierOneIsCut) {
  std::mt19937 rng(5);
  const auto entries = ClientEntries(rng, 60);
  ASSERT_TRUE(testing_support::WriteZip(archive_, entries));
  const std::uint64_t size = fs::file_size(archive_);
  const StreamInstallOptions options{.connections = 4, .min_stretch = 64 * 1024};
  // The first connection breaks off at once; the other three bring their stretches whole.
  pending_cut_ = 100;
  ASSERT_EQ(Run(options), StreamInstall::kFailed);
  const fs::path last = Out() / "client/d3/f59.bin";  // the archive's last entry, in the last stretch
  ASSERT_TRUE(fs::exists(last));
  EXPECT_EQ(ReadFile(last), entries.back().data);
  // What was written is given back: the ".part" keeps little more than the stretch that broke off.
  struct stat part {};
  ASSERT_EQ(::stat(Part().c_str(), &part), 0);
  EXPECT_LT(static_cast<std::uint64_t>(part.st_blocks) * 512, size / 3);
  struct stat before {};
  ASSERT_EQ(::stat(last.c_str(), &before), 0);

  pending_cut_ = -1;
  ASSERT_EQ(Run(options), StreamInstall::kInstalled);
  EXPECT_EQ(Tree(Out()), Expected(entries, "WOW/"));
  struct stat after {};
  ASSERT_EQ(::stat(last.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);  // recorded as written, so not written again from the hole
}

TEST_F(StreamInstallTest, RangesRecordThatDoesNotFitStartsOver) {
  std::mt19937 rng(11);
  const auto entries = ClientEntries(rng, 30);
  ASSERT_TRUE(testing_support::WriteZip(archive_, entries));
  const std::uint64_t size = fs::file_size(archive_);
  const std::string half = std::to_string(size / 2);
  // Each would have the bytes after a stretch's start taken as the archive's, which they are not.
  const std::string records[] = {
      std::to_string(size + 1) + "\n0 100 " + half + "\n",  // another archive's
      std::to_string(size) + "\n0 " + half + " " + half + "\n" + half + " " + half + " 999999999\n",  // past the body
      std::to_string(size) + "\n0 10 100\n200 200 " + std::to_string(size) + "\n",                    // a gap
      std::to_string(size) + "\n0 500 100\n",                                                         // reached > end
      std::to_string(size) + "\n0 100 x\n",
  };
  for (const auto& record : records) {
    SCOPED_TRACE(record);
    fs::remove_all(Out());
    testing_support::WriteFile(Part(), std::string(size / 2, 'Q'));
    testing_support::WriteFile(Ranges(), record);
    ASSERT_EQ(Run({.connections = 4, .min_stretch = 64 * 1024}), StreamInstall::kInstalled);
    EXPECT_EQ(Tree(Out()), Expected(entries, "WOW/"));
    EXPECT_FALSE(fs::exists(Ranges()));
  }
}

TEST_F(StreamInstallTest, PausedInstallContinuesInALaterRun) {
  std::mt19937 rng(7);
  const auto entries = ClientEntries(rng, 40);
  ASSERT_TRUE(testing_support::WriteZip(archive_, entries));
  std::atomic<bool> pause{false};
  std::uint64_t seen = 0;
  const auto paused = Run({.pause = &pause}, [&](std::uint64_t done, std::uint64_t) {
    seen = done;
    if (done > 200000) pause = true;
  });
  ASSERT_EQ(paused, StreamInstall::kPaused);
  const std::uint64_t kept = fs::file_size(Part());
  EXPECT_EQ(kept, seen);
  // A later run (another process: only the disk carries over) asks only for the rest.
  ASSERT_EQ(Run(), StreamInstall::kInstalled);
  EXPECT_EQ(Tree(Out()), Expected(entries, "WOW/"));
  const auto requests = server.Requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().Header("Range").rfind("bytes=" + std::to_string(kept) + "-", 0), 0U)
      << requests.back().Header("Range");
}

TEST_F(StreamInstallTest, StoredDeflatedAndZip64EntriesInstall) {
  const std::vector<ZipEntrySpec> entries = {
      {.name = "Top/empty.txt", .data = ""},
      {.name = "Top/stored.bin", .data = std::string(70000, 'x'), .store = true},
      {.name = "Top/deflated.txt", .data = std::string(90000, 'y')},
      {.name = "Top/sub/small.txt", .data = "small"},
  };
  ASSERT_TRUE(testing_support::WriteZip(archive_, entries));
  ASSERT_EQ(Run(), StreamInstall::kInstalled);
  EXPECT_EQ(Tree(Out()), Expected(entries, "Top/"));

  fs::remove_all(Out());
  std::vector<ZipEntrySpec> wide = entries;
  for (auto& e : wide) e.store = true;
  ASSERT_TRUE(testing_support::WriteZip64Stored(archive_, wide));
  // libzip reads the same archive, so it is a sound zip64 archive and not only one we agree with.
  ASSERT_TRUE(ExtractZipEntries(archive_, Root() / "libzip", true, nullptr, {}));
  EXPECT_EQ(Tree(Root() / "libzip"), Expected(entries, "Top/"));
  ASSERT_EQ(Run(), StreamInstall::kInstalled);
  EXPECT_EQ(Tree(Out()), Expected(entries, "Top/"));
}

TEST_F(StreamInstallTest, LocalHeaderThatContradictsTheDirectoryIsRefused) {
  struct Case {
    const char* what;
    std::size_t field;  // offset in the local header
    char value;
  };
  const Case cases[] = {
      {"name", 30, 'Z'},
      {"method", 8, 1},
      {"crc", 14, 0x5A},
      {"size", 22, 0x33},
  };
  const std::vector<ZipEntrySpec> entries = {
      {.name = "a/first.txt", .data = std::string(5000, 'a')},
      {.name = "a/target.txt", .data = std::string(6000, 'b')},
      {.name = "a/last.txt", .data = std::string(7000, 'c')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(testing_support::WriteZip(archive_, entries));
    std::string bytes = ReadFile(archive_);
    const std::size_t local = bytes.find("PK\x03\x04", bytes.find("a/target.txt") - 40);
    ASSERT_EQ(bytes.compare(local + 30, 12, "a/target.txt"), 0);
    bytes[local + c.field] = static_cast<char>(bytes[local + c.field] ^ c.value);
    testing_support::WriteFile(archive_, bytes);
    fs::remove_all(Out());
    EXPECT_EQ(Run(), StreamInstall::kRefused);
    EXPECT_FALSE(fs::exists(Out() / "target.txt"));
    EXPECT_FALSE(fs::exists(Part()));  // a refused archive is not resumed either
  }
}

TEST_F(StreamInstallTest, DamagedDataIsRefusedInSmallAndLargeEntries) {
  // 9 MiB inflated: above the size an entry is inflated in one piece, so it streams.
  std::mt19937 rng(11);
  std::string large(9 << 20, '\0');
  for (char& c : large) c = static_cast<char>('a' + rng() % 16);
  const std::vector<ZipEntrySpec> entries = {
      {.name = "c/small.txt", .data = std::string(20000, 's') + large.substr(0, 20000)},
      {.name = "c/large.bin", .data = large},
      {.name = "c/stored.bin", .data = large.substr(100, 30000), .store = true},
      {.name = "c/last.txt", .data = "last"},
  };
  ASSERT_TRUE(testing_support::WriteZip(archive_, entries));
  const std::string sound = ReadFile(archive_);
  ASSERT_EQ(Run(), StreamInstall::kInstalled);
  EXPECT_EQ(Tree(Out()), Expected(entries, "c/"));

  struct Case {
    const char* name;
    bool data;  // true: a byte of the entry's data flipped; false: its CRC, in both headers alike
  };
  const Case cases[] = {
      {"c/small.txt", true},  {"c/small.txt", false}, {"c/large.bin", true},
      {"c/large.bin", false}, {"c/stored.bin", true}, {"c/stored.bin", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.data ? " data" : " crc"));
    std::string bytes = sound;
    const std::string name = c.name;
    const std::size_t local = bytes.find(name) - 30;
    const std::size_t central = bytes.rfind(name) - 46;
    ASSERT_EQ(bytes.compare(local, 4, "PK\x03\x04"), 0);
    ASSERT_EQ(bytes.compare(central, 4, "PK\x01\x02"), 0);
    if (c.data) {
      bytes[local + 30 + name.size() + 1000] ^= 0x10;
    } else {
      bytes[local + 14] ^= 0x01;
      bytes[central + 16] ^= 0x01;
    }
    testing_support::WriteFile(archive_, bytes);
    fs::remove_all(Out());
    EXPECT_EQ(Run(), StreamInstall::kRefused);
    EXPECT_FALSE(fs::exists(Out() / fs::path(name).filename()));
  }
}

TEST_F(StreamInstallTest, ServerWithoutRangesIsLeftToTheUsualPath) {
  ASSERT_TRUE(testing_support::WriteZip(archive_, {{.name = "x.txt", .data = std::string(300000, 'x')}}));
  server.Raw().Get("/whole.zip", [this](const httplib::Request& req, httplib::Response& res) {
    const_cast<httplib::Request&>(req).ranges.clear();
    res.set_content(ReadFile(archive_), "application/zip");
  });
  // A server that gives the archive's end as a range but its body only whole.
  server.Raw().Get("/tail-only.zip", [this](const httplib::Request& req, httplib::Response& res) {
    const std::string bytes = ReadFile(archive_);
    const std::string range = req.get_header_value("Range");
    if (range.rfind("bytes=-", 0) == 0) {
      const std::size_t n = std::min<std::size_t>(std::stoul(range.substr(7)), bytes.size());
      res.status = 206;
      res.set_header("Content-Range", "bytes " + std::to_string(bytes.size() - n) + "-" +
                                          std::to_string(bytes.size() - 1) + "/" + std::to_string(bytes.size()));
      res.set_content(bytes.substr(bytes.size() - n), "application/zip");
    } else {
      res.set_content(bytes, "application/zip");
    }
    const_cast<httplib::Request&>(req).ranges.clear();
  });
  for (const char* path : {"/whole.zip", "/tail-only.zip"}) {
    for (const int connections : {1, 4}) {
      SCOPED_TRACE(std::string(path) + " over " + std::to_string(connections));
      const StreamInstallOptions options{.connections = connections, .min_stretch = 1024};
      // Left by an earlier call that had ranges: stretches with holes between them.
      testing_support::WriteFile(Part(), std::string(2000, 'Q'));
      testing_support::WriteFile(Ranges(), "2000\n0 10 1000\n1000 1500 2000\n");
      EXPECT_EQ(StreamInstallZip(server.Url(path), download_, Out(), nullptr, options), StreamInstall::kNoRanges);
      // The one-stream download that follows starts from an empty ".part".
      EXPECT_FALSE(fs::exists(Part()));
      EXPECT_FALSE(fs::exists(Ranges()));
    }
  }
  EXPECT_FALSE(fs::exists(Out() / "x.txt"));
}

}  // namespace
