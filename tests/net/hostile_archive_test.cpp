// Archives a hostile or broken server could hand out, each built here, through every reader the
// launcher has: the installer that unpacks while it downloads and both readers of a downloaded
// archive. Each is refused with nothing written.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "net/net_fixture.h"
#include "net/stream_install.h"
#include "net/zip_extract.h"
#include "support/file_route.h"
#include "support/zip64_builder.h"
#include "support/zip_builder.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ReadFile;
using testing_support::ZipEntrySpec;

void Put64(std::string& bytes, std::size_t at, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) bytes[at + static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

bool EmptyOrAbsent(const fs::path& folder) {
  std::error_code ec;
  return !fs::exists(folder, ec) || fs::is_empty(folder, ec);
}

class HostileArchiveTest : public net_test::NetFixture {
 protected:
  void SetUp() override {
    NetFixture::SetUp();
    archive_ = Root() / "served.zip";
    testing_support::ServeFileFromDisk(server.Raw(), "/h.zip", archive_);
    ASSERT_TRUE(server.Start());
  }
  // The archive's bytes as libzip writes them.
  std::string Zip(const std::vector<ZipEntrySpec>& entries) {
    const fs::path file = Root() / "built.zip";
    EXPECT_TRUE(testing_support::WriteZip(file, entries));
    return ReadFile(file);
  }
  fs::path archive_;
};

TEST_F(HostileArchiveTest, RefusedWithNothingWrittenByEveryReader) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> write;  // puts the archive at the given path
    bool downloaded_readers;                     // also through ExtractZip and the second reader (name rules)
  };
  const Case cases[] = {
      {"zip64 local offset near 2^64",
       [&](const fs::path& file) {
         ASSERT_TRUE(testing_support::WriteZip64Stored(file, {{.name = "t/a.bin", .data = std::string(3000, 'a')},
                                                              {.name = "t/b.bin", .data = std::string(3000, 'b')},
                                                              {.name = "t/c.bin", .data = std::string(3000, 'c')}}));
         std::string bytes = ReadFile(file);
         // The zip64 extra field of b's directory record: size, compressed size, then the offset.
         const std::size_t record = bytes.rfind("t/b.bin") - 46;
         ASSERT_EQ(bytes.compare(record, 4, "PK\x01\x02"), 0);
         Put64(bytes, record + 46 + 7 + 4 + 16, 0xFFFFFFFFFFFFFFF0ULL);
         testing_support::WriteFile(file, bytes);
       },
       false},
      {"directory claimed larger than any client's",
       [&](const fs::path& file) {
         // 80 MiB of nothing (a sparse file) whose end record claims a 70 MiB directory.
         constexpr std::uint64_t kSize = 80ULL << 20, kClaimed = 70ULL << 20;
         std::string end("PK\x05\x06", 4);
         end += std::string(4, '\0');
         end += std::string("\x01\x00\x01\x00", 4);
         for (std::uint64_t v : {kClaimed, kSize - 22 - kClaimed}) {
           for (int i = 0; i < 4; ++i) end.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
         }
         end += std::string(2, '\0');
         testing_support::WriteFile(file, "");
         fs::resize_file(file, kSize - end.size());
         std::ofstream(file, std::ios::binary | std::ios::app) << end;
         ASSERT_EQ(fs::file_size(file), kSize);
       },
       false},
      {"file beside a deeper folder",
       [&](const fs::path& file) {
         testing_support::WriteFile(file, Zip({{.name = "t/a", .data = "file"},
                                               {.name = "t/a/b/c", .data = "below it"},
                                               {.name = "t/z", .data = "z"}}));
       },
       true},
      {"deeper folder, then a file of its top's name",
       [&](const fs::path& file) {
         testing_support::WriteFile(
             file,
             Zip({{.name = "t/a/b/", .folder = true}, {.name = "t/z", .data = "z"}, {.name = "t/a", .data = "file"}}));
       },
       true},
      {"files whose names differ only in case",
       [&](const fs::path& file) {
         testing_support::WriteFile(
             file, Zip({{.name = "t/Data/x.txt", .data = "lower"}, {.name = "t/Data/X.txt", .data = "upper"}}));
       },
       true},
      {"folders whose names differ only in case",
       [&](const fs::path& file) {
         testing_support::WriteFile(
             file, Zip({{.name = "t/Data/x.txt", .data = "x"}, {.name = "t/data/sub/y.txt", .data = "y"}}));
       },
       true},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ++round;
    c.write(archive_);
    const std::size_t seen = server.Requests().size();
    const fs::path download = Root() / ("dl" + std::to_string(round)) / "client.zip";
    fs::create_directories(download.parent_path());
    const fs::path streamed = Root() / ("streamed" + std::to_string(round));
    EXPECT_EQ(StreamInstallZip(server.Url("/h.zip"), download, streamed, nullptr, {}), StreamInstall::kRefused);
    EXPECT_TRUE(EmptyOrAbsent(streamed));
    EXPECT_FALSE(fs::exists(download.native() + ".part"));
    // Nothing of the archive but its end was asked for: a claimed directory is not fetched
    // before it is known to be sane.
    const auto requests = server.Requests();
    for (auto q = requests.begin() + static_cast<std::ptrdiff_t>(seen); q != requests.end(); ++q) {
      EXPECT_EQ(q->Header("Range").rfind("bytes=-", 0), 0u) << q->Header("Range");
    }
    if (!c.downloaded_readers) continue;
    const fs::path first = Root() / ("first" + std::to_string(round));
    EXPECT_FALSE(ExtractZip(archive_, first, true, nullptr));
    EXPECT_TRUE(EmptyOrAbsent(first));
    const fs::path second = Root() / ("second" + std::to_string(round));
    EXPECT_FALSE(ExtractArchiveFallback(archive_, second, true, nullptr));
    EXPECT_TRUE(EmptyOrAbsent(second));
  }
  EXPECT_NE(LogText().find("names that differ only in case"), std::string::npos);
  EXPECT_NE(LogText().find("a file and a folder of the same name"), std::string::npos);
}

TEST_F(HostileArchiveTest, TheSameNameTwiceInOneCaseIsOneFileNotAClash) {
  // A later entry for the same file wins, as in any unzip; only a different case is refused.
  testing_support::WriteFile(archive_, Zip({{.name = "t/Data/x.txt", .data = "old"},
                                            {.name = "t/Data/", .folder = true},
                                            {.name = "t/Data/x.txt", .data = "new"}}));
  const fs::path download = Root() / "dl" / "client.zip";
  fs::create_directories(download.parent_path());
  ASSERT_EQ(StreamInstallZip(server.Url("/h.zip"), download, Root() / "streamed", nullptr, {}),
            StreamInstall::kInstalled);
  EXPECT_EQ(ReadFile(Root() / "streamed" / "Data" / "x.txt"), "new");
  ASSERT_TRUE(ExtractZip(archive_, Root() / "first", true, nullptr));
  EXPECT_EQ(ReadFile(Root() / "first" / "Data" / "x.txt"), "new");
}

}  // namespace
