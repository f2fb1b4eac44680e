#include "net/stream_install.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <map>
#include <random>

#include "net/install_fixture.h"
#include "net/install_record.h"
#include "net/zip_extract.h"
#include "support/zip64_builder.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ReadFile;
using testing_support::ZipEntrySpec;

using net_test::ClientEntries;
using net_test::Expected;
using net_test::StreamInstallTest;
using testing_support::BodyBytesAsked;
using testing_support::FileTree;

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
      ExpectRecordTrue();
      EXPECT_GE(fs::file_size(Part()), last_part);  // each attempt keeps what came before
      last_part = fs::file_size(Part());
    }
    pending_cut_ = -1;
    if (result != StreamInstall::kInstalled) result = Run(options);
    ASSERT_EQ(result, StreamInstall::kInstalled) << "after " << attempts << " attempts";
    EXPECT_GT(attempts, 1);  // the cuts did cut
    EXPECT_EQ(FileTree(Out()), Expected(entries, "WOW/"));
    EXPECT_FALSE(fs::exists(Part()));
    EXPECT_FALSE(fs::exists(Record()));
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
  EXPECT_EQ(FileTree(Out()), Expected(entries, "WOW/"));
  struct stat after {};
  ASSERT_EQ(::stat(last.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);  // recorded as written, so not written again from the hole
}

TEST_F(StreamInstallTest, OlderRangesRecordThatDoesNotFitIsNotTrusted) {
  std::mt19937 rng(11);
  const auto entries = ClientEntries(rng, 30);
  ASSERT_TRUE(testing_support::WriteZip(archive_, entries));
  const std::uint64_t size = fs::file_size(archive_);
  const std::string half = std::to_string(size / 2);
  const fs::path ranges = download_.native() + ".part.ranges";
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
    testing_support::WriteFile(ranges, record);
    ASSERT_EQ(Run({.connections = 4, .min_stretch = 64 * 1024}), StreamInstall::kInstalled);
    EXPECT_EQ(FileTree(Out()), Expected(entries, "WOW/"));
    EXPECT_FALSE(fs::exists(ranges));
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
  EXPECT_EQ(FileTree(Out()), Expected(entries, "WOW/"));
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
  EXPECT_EQ(FileTree(Out()), Expected(entries, "Top/"));

  fs::remove_all(Out());
  std::vector<ZipEntrySpec> wide = entries;
  for (auto& e : wide) e.store = true;
  ASSERT_TRUE(testing_support::WriteZip64Stored(archive_, wide));
  // libzip reads the same archive, so it is a sound zip64 archive and not only one we agree with.
  ASSERT_TRUE(ExtractZipEntries(archive_, Root() / "libzip", true, nullptr, {}));
  EXPECT_EQ(FileTree(Root() / "libzip"), Expected(entries, "Top/"));
  ASSERT_EQ(Run(), StreamInstall::kInstalled);
  EXPECT_EQ(FileTree(Out()), Expected(entries, "Top/"));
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
  EXPECT_EQ(FileTree(Out()), Expected(entries, "c/"));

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
      testing_support::WriteFile(Record(),
                                 "quorvel install record 1\nsize 2000\nidentity \nhave 0 10\nhave 1000 1500\n");
      EXPECT_EQ(StreamInstallZip(server.Url(path), download_, Out(), nullptr, options), StreamInstall::kNoRanges);
      // The one-stream download that follows starts from an empty ".part".
      EXPECT_FALSE(fs::exists(Part()));
      EXPECT_FALSE(fs::exists(Record()));
    }
  }
  EXPECT_FALSE(fs::exists(Out() / "x.txt"));
}

TEST_F(StreamInstallTest, QuitWithTheOlderRecordsOutOfStepKeepsTheDownload) {
  // What a quit left behind with the two records earlier versions kept: four stretches each 70 %
  // there, the entries of each written and their bytes already given back as holes, but the
  // ranges record (rewritten only once a second) still at 40 %. The entries record then reaches
  // past the bytes the ranges record has; that must cost the bytes past it, not the download.
  std::mt19937 rng(3);
  const auto entries = ClientEntries(rng, 80);
  ASSERT_TRUE(testing_support::WriteZip(archive_, entries));
  const std::string bytes = ReadFile(archive_);
  const ZipDirectory dir = net_test::DirectoryOf(bytes);
  ASSERT_FALSE(dir.entries.empty());
  std::map<std::string, std::string> data;
  for (const auto& e : entries) data[e.name] = e.data;

  std::string ranges = std::to_string(bytes.size()) + "\n";
  std::string done;
  fs::path kept_file;  // an entry the ranges record still covers: it must not be written again
  const int fd = ::open(Part().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  for (std::uint64_t k = 0; k < 4; ++k) {
    const std::uint64_t start = dir.offset * k / 4, end = dir.offset * (k + 1) / 4;
    const std::uint64_t reached = start + (end - start) * 7 / 10, stale = start + (end - start) * 4 / 10;
    std::uint64_t run_begin = UINT64_MAX, run_end = 0;
    for (const ZipDirEntry& e : dir.entries) {
      if (e.IsDirectory() || e.local_offset < start || e.span_end > reached) continue;
      run_begin = std::min(run_begin, e.local_offset);
      run_end = std::max(run_end, e.span_end);
      const fs::path file = Out() / e.name.substr(4);
      testing_support::WriteFile(file, data[e.name]);
      if (e.span_end <= stale && kept_file.empty()) kept_file = file;
    }
    ASSERT_LT(run_begin, run_end);
    for (const ByteSpan piece : {ByteSpan{start, run_begin}, ByteSpan{run_end, reached}}) {
      ASSERT_EQ(::pwrite(fd, bytes.data() + piece.begin, piece.end - piece.begin, static_cast<off_t>(piece.begin)),
                static_cast<ssize_t>(piece.end - piece.begin));
    }
    ranges += std::to_string(start) + " " + std::to_string(stale) + " " + std::to_string(end) + "\n";
    done += std::to_string(run_begin) + " " + std::to_string(run_end) + "\n";
  }
  ::close(fd);
  testing_support::WriteFile(download_.native() + ".part.ranges", ranges);
  testing_support::WriteFile(download_.native() + ".part.done", done);
  ASSERT_FALSE(kept_file.empty());
  struct stat before {};
  ASSERT_EQ(::stat(kept_file.c_str(), &before), 0);

  ASSERT_EQ(Run({.connections = 4, .min_stretch = 64 * 1024}), StreamInstall::kInstalled);
  EXPECT_EQ(FileTree(Out()), Expected(entries, "WOW/"));
  // The 60 % past the ranges record's reach comes again, the 40 % before it does not.
  EXPECT_LT(BodyBytesAsked(server.Requests()), dir.offset * 7 / 10);
  struct stat after {};
  ASSERT_EQ(::stat(kept_file.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_FALSE(fs::exists(download_.native() + ".part.done"));
  EXPECT_FALSE(fs::exists(download_.native() + ".part.ranges"));
}

TEST_F(StreamInstallTest, FullDiskKeepsTheDownloadAndGoesOnOnceThereIsRoom) {
  std::mt19937 rng(13);
  const auto entries = ClientEntries(rng, 60);
  ASSERT_TRUE(testing_support::WriteZip(archive_, entries));
  const std::uint64_t size = fs::file_size(archive_);
  const StreamInstallOptions options{.connections = 1};
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  const auto old_signal = std::signal(SIGXFSZ, SIG_IGN);
  auto run_limited = [&](std::uint64_t largest_file) {
    rlimit low = old;
    low.rlim_cur = largest_file;
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &low), 0);
    const StreamInstall result = Run(options);
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &old), 0);
    return result;
  };
  // The ".part" cannot grow past 60 % of the archive, as on a disk that fills.
  const StreamInstall full = run_limited(size * 6 / 10);
  ASSERT_EQ(full, StreamInstall::kFailed);
  ASSERT_TRUE(fs::exists(Part()));
  ExpectRecordTrue();
  const auto record = ParseInstallRecord(ReadFile(Record()));
  ASSERT_TRUE(record);
  ASSERT_FALSE(record->have.empty());
  EXPECT_GT(record->have.front().end, size / 2);  // what came before the disk filled is kept

  // Not even the record can be written now: the one on disk stays as it was, and so does the ".part".
  const std::string record_before = ReadFile(Record());
  const std::string part_before = ReadFile(Part());
  ASSERT_EQ(run_limited(64), StreamInstall::kFailed);
  std::signal(SIGXFSZ, old_signal);
  EXPECT_EQ(ReadFile(Record()), record_before);
  EXPECT_TRUE(ReadFile(Part()) == part_before);

  const std::size_t asked_before = server.Requests().size();
  ASSERT_EQ(Run(options), StreamInstall::kInstalled);
  EXPECT_EQ(FileTree(Out()), Expected(entries, "WOW/"));
  const auto requests = server.Requests();
  EXPECT_LT(BodyBytesAsked(requests, asked_before), size / 2);
}

TEST_F(StreamInstallTest, NoRoomForTheFilesSaysWhereAndHowMuchAndKeepsTheDownload) {
  // A small file system of its own for the installation (root only: skipped elsewhere).
  const fs::path small = Root() / "small";
  fs::create_directories(small);
  if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=256k") != 0) GTEST_SKIP() << "cannot mount a tmpfs here";
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{small};
  std::mt19937 rng(17);
  const auto entries = ClientEntries(rng, 40);
  ASSERT_TRUE(testing_support::WriteZip(archive_, entries));
  const StreamInstallOptions options{.connections = 4, .min_stretch = 64 * 1024};
  ASSERT_EQ(StreamInstallZip(server.Url("/c.zip"), download_, small / "client", nullptr, options),
            StreamInstall::kFailed);
  ASSERT_EQ(Boxes().size(), 1U);
  EXPECT_EQ(Boxes()[0].caption, "Not Enough Disk Space");
  EXPECT_NE(Boxes()[0].text.find("Folder: " + (small / "client").string()), std::string::npos) << Boxes()[0].text;
  EXPECT_NE(Boxes()[0].text.find("Needed: "), std::string::npos);

  // Room again: the install goes on.
  ASSERT_EQ(::mount("tmpfs", small.c_str(), "tmpfs", MS_REMOUNT, "size=64m"), 0);
  ASSERT_EQ(StreamInstallZip(server.Url("/c.zip"), download_, small / "client", nullptr, options),
            StreamInstall::kInstalled);
  EXPECT_EQ(FileTree(small / "client"), Expected(entries, "WOW/"));
}

}  // namespace
