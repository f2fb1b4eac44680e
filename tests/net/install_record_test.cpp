#include "net/install_record.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/file_sync.h"
#include "support/app_fixture.h"

namespace {

std::string Text(const std::vector<ByteSpan>& spans) {
  std::string out;
  for (const ByteSpan& s : spans) out += "[" + std::to_string(s.begin) + "," + std::to_string(s.end) + ")";
  return out;
}

TEST(InstallRecordTest, TextReadsBackAndAnythingElseReadsAsNoRecord) {
  const InstallRecord record{123456, "\"v1-abc\"", {{0, 100}, {200, 300}}, {{10, 50}, {60, 90}}, {{300, 400}}};
  const auto back = ParseInstallRecord(InstallRecordText(record));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->archive_size, 123456U);
  EXPECT_EQ(back->identity, "\"v1-abc\"");
  EXPECT_EQ(Text(back->have), Text(record.have));
  EXPECT_EQ(Text(back->written), Text(record.written));
  EXPECT_EQ(Text(back->unchecked), Text(record.unchecked));
  // Last-Modified has spaces; an archive without a name has none.
  EXPECT_EQ(ParseInstallRecord(InstallRecordText({5, "Tue, 15 Dec 2026 02:00:00 GMT", {}, {}}))->identity,
            "Tue, 15 Dec 2026 02:00:00 GMT");
  EXPECT_EQ(ParseInstallRecord(InstallRecordText({5, "", {}, {}}))->identity, "");

  const char* broken[] = {
      "",
      "size 5\nhave 0 1\n",                                            // no first line: an older record
      "quorvel install record 1\nhave 0 10\n",                         // no size
      "quorvel install record 1\nsize 5\nhave 10 5\n",                 // backwards
      "quorvel install record 1\nsize 5\nhave 0 10\nhave 5 20\n",      // overlapping
      "quorvel install record 1\nsize 5\nwritten 0 10 20\n",           // a number too many
      "quorvel install record 1\nsize 5\nhave 0 1x\n",                 // not a number
      "quorvel install record 1\nsize 5\nreached 0 10\n",              // not a word of it
      "quorvel install record 1\nsize 5\nwritten 0 10\nwritten 3 4\n"  // out of order
  };
  for (const char* text : broken) EXPECT_FALSE(ParseInstallRecord(text)) << text;
}

TEST(InstallRecordTest, OlderRecordsAreReadAsTheyWere) {
  // Stretches each on their own: the one that makes no sense is dropped, the others kept.
  const InstallRecord stretched =
      LegacyInstallRecord("5000\n100 400 1000\n1000 900 2000\n2000 2500 3000\n", "150 300\n", 9999);
  EXPECT_EQ(stretched.archive_size, 5000U);
  EXPECT_EQ(Text(stretched.have), "[0,400)[2000,2500)");
  EXPECT_EQ(Text(stretched.written), "[150,300)");
  // Without a ranges record the ".part" held the archive's first bytes; "<n>" is the old entries record.
  const InstallRecord plain = LegacyInstallRecord(std::nullopt, "700\n", 900);
  EXPECT_EQ(Text(plain.have), "[0,900)");
  EXPECT_EQ(Text(plain.written), "[0,700)");
}

// A ".part" of eight 4 KiB blocks, each an entry: 'H' a local header and its data, 'Z' zeros
// written, '.' a hole.
class KeepWhatFitsTest : public testing_support::AppFixture {
 protected:
  static constexpr std::uint64_t kBlock = 4096;
  int MakePart(const std::string& blocks) {
    const auto file = Root() / "x.part";
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(blocks.size() * kBlock)), 0);
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      if (blocks[i] == '.') continue;
      std::string data(kBlock, blocks[i] == 'H' ? 'd' : '\0');
      if (blocks[i] == 'H') data.replace(0, 4, "PK\x03\x04", 4);
      EXPECT_EQ(::pwrite(fd, data.data(), data.size(), static_cast<off_t>(i * kBlock)), static_cast<ssize_t>(kBlock));
    }
    return fd;
  }
  static std::vector<ByteSpan> Entries() {
    std::vector<ByteSpan> out;
    for (std::uint64_t i = 0; i < 8; ++i) out.push_back({i * kBlock, (i + 1) * kBlock});
    return out;
  }
};

TEST_F(KeepWhatFitsTest, KeepsWhatTheDiskStillBacksAndNothingElse) {
  constexpr std::uint64_t K = 4096;
  struct Case {
    const char* what;
    std::string blocks;
    std::vector<ByteSpan> have, written;
    std::uint64_t body_end;
    std::string kept_have, kept_written;
    std::vector<ByteSpan> unchecked = {};
  };
  const std::vector<Case> cases = {
      {"true record, written entries given back",
       "..HHHH..",
       {{0, 6 * K}},
       {{0, 2 * K}},
       8 * K,
       "[0,24576)",
       "[0,8192)"},
      {"a run outside the bytes drops that run alone",
       "..HH..HH",
       {{0, 4 * K}, {6 * K, 8 * K}},
       {{0, 2 * K}, {4 * K, 6 * K}},
       8 * K,
       "[0,16384)[24576,32768)",
       "[0,8192)"},
      {"of a run reaching past the bytes, its entries inside stay",
       "...HHHHH",
       {{0, 3 * K}, {4 * K, 8 * K}},
       {{0, 4 * K}},
       8 * K,
       "[0,12288)[16384,32768)",
       "[0,12288)"},
      {"a hole no run explains ends the bytes there",
       "HHH..HHH",
       {{0, 8 * K}},
       {},
       8 * K,
       "[0,12288)[20480,32768)",
       ""},
      {"zeros where a local header should be are fetched again",
       "HZHHHHHH",
       {{0, 8 * K}},
       {},
       8 * K,
       "[0,4096)[8192,32768)",
       ""},
      {"bytes past the file's end or the body's", "HHHH", {{0, 8 * K}}, {}, 3 * K, "[0,12288)", ""},
      // Entries 0 to 2 were given back before their files were synced; only the first one's file is whole.
      {"given back unchecked: a whole file counts, the others are fetched again",
       "...HHHHH",
       {{3 * K, 8 * K}},
       {},
       8 * K,
       "[0,4096)[12288,32768)",
       "[0,4096)",
       {{0, 3 * K}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int fd = MakePart(c.blocks);
    // The holes above are real ones: a file system without them would not test the first cases.
    if (c.blocks.front() == '.') {
      const auto hole = NextHole(fd, 0);
      ASSERT_TRUE(hole);
      ASSERT_EQ(hole->begin, 0U);
    }
    InstallRecord record{1, "", c.have, c.written, c.unchecked};
    KeepWhatFits(record, c.body_end, fd, Entries(), [](std::size_t k) { return k == 0; });
    ::close(fd);
    EXPECT_EQ(Text(record.have), c.kept_have);
    EXPECT_EQ(Text(record.written), c.kept_written);
  }
}

}  // namespace
