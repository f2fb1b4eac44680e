/*
 * Provides the stream-install test helpers: client-like archive contents, the file tree they
 * should unpack to, and an in-memory central directory reader. StreamInstallTest serves an on-disk
 * archive at /c.zip. A cut armed in pending_cut_ is moved into the shared cut_ by the first body
 * request. ExpectRecordTrue then checks that the install record on disk matches the bytes of the
 * .part file.
 */
#include "net/install_fixture.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "base/file_sync.h"
#include "net/install_record.h"
#include "support/file_route.h"

namespace net_test {

namespace fs = std::filesystem;
using testing_support::ZipEntrySpec;

std::vector<ZipEntrySpec> ClientEntries(std::mt19937& rng, int files) {
  std::vector<ZipEntrySpec> out{{.name = "WOW/", .folder = true}, {.name = "WOW/client/", .folder = true}};
  for (int i = 0; i < files; ++i) {
    // Indexes divisible by 7 are empty, and those divisible by 5 go up to 299,999 bytes; the rest
    // stay under 20,000. Even-indexed files get a repeating 13-letter text that deflates well, odd
    // ones random bytes.
    const std::size_t size = i % 7 == 0 ? 0 : rng() % (i % 5 == 0 ? 300000 : 20000);
    std::string data(size, '\0');
    for (std::size_t k = 0; k < size; ++k) {
      data[k] =
          i % 2 == 0 ? static_cast<char>('a' + (k * 7 + static_cast<std::size_t>(i)) % 13) : static_cast<char>(rng());
    }
    // Files spread over four subfolders by index, and every third one is stored. For example, file
    // 6 goes to d2/f6.bin and is stored.
    out.push_back({.name = "WOW/client/d" + std::to_string(i % 4) + "/f" + std::to_string(i) + ".bin",
                   .data = std::move(data),
                   .store = i % 3 == 0});
  }
  return out;
}

std::map<std::string, std::string> Expected(const std::vector<ZipEntrySpec>& entries, const std::string& top) {
  std::map<std::string, std::string> out;
  for (const auto& e : entries) {
    // Folders are skipped, and each name loses the top prefix by length alone, so top must be a
    // prefix of every file name. For example, "WOW/client/d1/f1.bin" with top "WOW/" becomes
    // "client/d1/f1.bin".
    if (!e.folder) out[e.name.substr(top.size())] = e.data;
  }
  return out;
}

ZipDirectory DirectoryOf(const std::string& archive) {
  const auto location = LocateZipDirectory(archive, 0, archive.size());
  // An archive whose directory cannot be located or parsed yields an empty directory.
  if (!location) return {};
  return ParseZipDirectory(archive, 0, *location, archive.size()).value_or(ZipDirectory{});
}

void StreamInstallTest::SetUp() {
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
    // Requests for a suffix range ("bytes=-") pass untouched. Exchanging with -1 hands the pending
    // cut to exactly one later request.
    if (req.get_header_value("Range").rfind("bytes=-", 0) != 0) {
      const std::int64_t cut = pending_cut_.exchange(-1);
      if (cut >= 0) cut_->store(cut);
    }
  });
  ASSERT_TRUE(server.Start());
}

StreamInstall StreamInstallTest::Run(const StreamInstallOptions& options, DownloadCallback progress) {
  return StreamInstallZip(server.Url("/c.zip"), download_, Out(), progress, options);
}

void StreamInstallTest::ExpectRecordTrue() {
  const auto record = ParseInstallRecord(testing_support::ReadFile(Record()));
  ASSERT_TRUE(record) << testing_support::ReadFile(Record());
  for (const ByteSpan& run : record->written) {
    EXPECT_TRUE(InsideOne(record->have, run)) << "written " << run.begin << "-" << run.end;
  }
  const std::string archive = testing_support::ReadFile(archive_);
  const std::string part = testing_support::ReadFile(Part());
  const int fd = ::open(Part().c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  for (const ByteSpan& have : record->have) {
    ASSERT_LE(have.end, part.size());
    std::vector<ByteSpan> vouched{have};
    // Bytes inside written or unchecked runs may have been given back, so only the rest must match
    // the served archive byte for byte.
    for (const ByteSpan& run : record->written) vouched = Without(vouched, run);
    for (const ByteSpan& run : record->unchecked) vouched = Without(vouched, run);
    for (const ByteSpan& v : vouched) {
      EXPECT_EQ(part.compare(v.begin, v.end - v.begin, archive, v.begin, v.end - v.begin), 0)
          << "bytes " << v.begin << "-" << v.end;
    }
    // Walks the holes of the .part within this span. Each hole, clipped to the span, must lie
    // inside a single written or unchecked run.
    for (std::uint64_t at = have.begin; at < have.end;) {
      const auto hole = NextHole(fd, at);
      ASSERT_TRUE(hole);
      if (hole->begin >= have.end) break;
      const ByteSpan in_have{hole->begin, std::min(hole->end, have.end)};
      EXPECT_TRUE(InsideOne(record->written, in_have) || InsideOne(record->unchecked, in_have))
          << "hole " << in_have.begin << "-" << in_have.end;
      // Advancing by at least one byte keeps the loop moving even if NextHole reports a hole with
      // no length.
      at = std::max(hole->end, hole->begin + 1);
    }
  }
  ::close(fd);
}

}  // namespace net_test
