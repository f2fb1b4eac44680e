/*
 * Exercises the zip extraction entry points and the name helpers beside them. The fixture writes a
 * numbered archive for each Zip call and pairs it with a fresh output folder. Byte helpers then
 * patch header fields to damage archives in chosen ways. Each test runs the first reader, the
 * fallback reader or both, and checks the files they leave on disk, the log text and any message
 * boxes. JoinBelow is checked against std::filesystem's own lexical joining.
 */
#include "net/zip_extract.h"

#include <gtest/gtest.h>

#include "net/net_fixture.h"
#include "net/zip_entry_name.h"
#include "support/zip_builder.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ReadFile;
using testing_support::WriteZip;
using testing_support::ZipEntrySpec;

// The files below `root` as sorted relative paths with "/" separators.
std::vector<std::string> ListFiles(const fs::path& root) {
  std::vector<std::string> out;
  std::error_code ec;
  // The error_code overload turns a missing root into an end iterator, so a folder that was never
  // created lists as empty instead of throwing.
  for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); ++it) {
    if (it->is_regular_file()) out.push_back(fs::relative(it->path(), root).generic_string());
  }
  // Sorting makes listings comparable whatever order the directory walk yields.
  std::sort(out.begin(), out.end());
  return out;
}

// Little-endian field access on a zip's bytes, to damage archives the way disks and hostile
// servers do.
void Put16(std::string& bytes, std::size_t at, unsigned value) {
  // Low byte first, as zip headers store it: 0x0800 becomes the bytes 0x00 then 0x08.
  bytes[at] = static_cast<char>(value & 0xFF);
  bytes[at + 1] = static_cast<char>((value >> 8) & 0xFF);
}
void Put32(std::string& bytes, std::size_t at, std::uint32_t value) {
  // Byte i takes bits 8*i to 8*i+7, so 0x01020304 is written as 04 03 02 01.
  for (int i = 0; i < 4; ++i) bytes[at + static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
}
std::uint32_t Get32(const std::string& bytes, std::size_t at) {
  std::uint32_t v = 0;
  // Reads from the highest byte at at+3 down to at, shifting each earlier one up: bytes 04 03 02
  // 01 give 0x01020304 again.
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  return v;
}
// Offsets of the local header and the central directory record of the entry named `name`.
std::pair<std::size_t, std::size_t> EntryHeaders(const std::string& bytes, const std::string& name) {
  // Local headers have a 30-byte fixed part and central records a 46-byte one, and the name
  // follows each. The first header whose name bytes begin with `name` wins, and either offset
  // stays npos when none matches.
  const std::size_t local = bytes.find("PK\x03\x04");
  std::size_t l = std::string::npos;
  for (std::size_t at = local; at != std::string::npos; at = bytes.find("PK\x03\x04", at + 1)) {
    if (bytes.compare(at + 30, name.size(), name) == 0) {
      l = at;
      break;
    }
  }
  std::size_t c = std::string::npos;
  for (std::size_t at = bytes.find("PK\x01\x02"); at != std::string::npos; at = bytes.find("PK\x01\x02", at + 1)) {
    if (bytes.compare(at + 46, name.size(), name) == 0) {
      c = at;
      break;
    }
  }
  return {l, c};
}
// The end record claims one entry more than the directory holds: the first reader refuses the
// archive and the second one gets it.
void DamageEndRecord(std::string& bytes) {
  // Offsets 8 and 10 of the end record hold the entry count on this disk and the total count. Only
  // the low byte of each is raised, which is enough for the small archives used here.
  const auto end_record = bytes.rfind("PK\x05\x06");
  ASSERT_NE(end_record, std::string::npos);
  bytes[end_record + 8] = static_cast<char>(bytes[end_record + 8] + 1);
  bytes[end_record + 10] = static_cast<char>(bytes[end_record + 10] + 1);
}

// Zip bumps made_ before naming the archive and Out reads the same counter. Out must therefore be
// called after the Zip it belongs to, and each archive gets its own output folder.
class ZipExtractTest : public net_test::NetFixture {
 protected:
  fs::path Zip(const std::vector<ZipEntrySpec>& entries) {
    const fs::path file = Root() / ("a" + std::to_string(++made_) + ".zip");
    EXPECT_TRUE(WriteZip(file, entries));
    return file;
  }
  fs::path Out() const { return Root() / ("out" + std::to_string(made_)); }
  int made_ = 0;
};

TEST_F(ZipExtractTest, StripsOnlyASharedTopFolder) {
  struct Case {
    std::vector<ZipEntrySpec> entries;
    std::vector<std::string> files;
  };
  // Stripping needs every entry to share one first component, compared without case, so "Top" and
  // "top" strip. Two different folders or a file at the root keep all names whole.
  const Case cases[] = {
      {{{.name = "Release/", .folder = true},
        {.name = "Release/HermesProxy.exe", .data = "exe"},
        {.name = "Release/Data/x.bin", .data = "x"}},
       {"Data/x.bin", "HermesProxy.exe"}},
      {{{.name = "a/x", .data = "1"}, {.name = "b/y", .data = "2"}}, {"a/x", "b/y"}},
      {{{.name = "Top/x", .data = "1"}, {.name = "readme.txt", .data = "2"}}, {"Top/x", "readme.txt"}},
      {{{.name = "Top/x", .data = "1"}, {.name = "top/y", .data = "2"}}, {"x", "y"}},
  };
  for (const auto& c : cases) {
    const fs::path zip = Zip(c.entries);
    EXPECT_TRUE(ExtractZip(zip, Out(), true, nullptr));
    // Streaming the archive path names the failing case, since each case has its own archive.
    EXPECT_EQ(ListFiles(Out()), c.files) << zip;
  }
  // Without the flag nothing is stripped.
  const fs::path zip = Zip(cases[0].entries);
  // The output folder is again fresh because Zip was just called, so files from the stripped run
  // cannot mix in.
  EXPECT_TRUE(ExtractZip(zip, Out(), false, nullptr));
  EXPECT_EQ(ListFiles(Out()), (std::vector<std::string>{"Release/Data/x.bin", "Release/HermesProxy.exe"}));
  EXPECT_EQ(ReadFile(Out() / "Release" / "HermesProxy.exe"), "exe");
  // A clean extraction writes no log line with this prefix.
  EXPECT_EQ(LogText().find("ExtractZip:"), std::string::npos);
}

TEST_F(ZipExtractTest, HostileEntriesStopTheExtraction) {
  struct Case {
    const char* name;
    ZipEntrySpec bad;
  };
  const Case cases[] = {
      {"dot-dot", {.name = "a/../../evil.dll", .data = "evil"}},
      {"backslash dot-dot", {.name = "a\\..\\..\\evil.dll", .data = "evil"}},
      {"absolute", {.name = "/tmp/evil.dll", .data = "evil"}},
      {"drive letter", {.name = "C:/evil.dll", .data = "evil"}},
      {"symlink", {.name = "link", .data = "/etc/passwd", .unix_mode = 0120777}},
      {"encrypted", {.name = "secret.txt", .data = "secret", .password = "pw"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The bad entry sits between two good ones. A reader that wrote entries as it met them would
    // leave first.txt behind, and the empty listing below rules that out.
    const fs::path zip = Zip({{.name = "first.txt", .data = "1"}, c.bad, {.name = "last.txt", .data = "3"}});
    EXPECT_FALSE(ExtractZip(zip, Out(), false, nullptr));
    // Refused before anything is written: not the entries before the bad one, nothing outside.
    EXPECT_EQ(ListFiles(Out()), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(Root() / "evil.dll"));
    EXPECT_FALSE(fs::exists("/tmp/evil.dll"));
  }
}

TEST_F(ZipExtractTest, UnsafeFirstComponentIsNoTopFolder) {
  // Stripping a shared "/", ".." or "C:" would turn hostile names into harmless-looking ones; they
  // must be refused whole, by both readers, whatever the other entries are.
  for (const char* top : {"/tmp/quorvel-top", "..", "C:"}) {
    SCOPED_TRACE(top);
    const fs::path zip =
        Zip({{.name = std::string(top) + "/a.dll", .data = "a"}, {.name = std::string(top) + "/b.dll", .data = "b"}});
    EXPECT_FALSE(ExtractZip(zip, Out(), true, nullptr));
    EXPECT_EQ(ListFiles(Out()), std::vector<std::string>{});
    // The absolute top folder must not be created outside the output folder either.
    EXPECT_FALSE(fs::exists("/tmp/quorvel-top"));
  }
}

TEST_F(ZipExtractTest, FoldersOnlyOrEmptySelectionIsFailure) {
  const fs::path zip = Zip({{.name = "a/", .folder = true}, {.name = "a/b/", .folder = true}});
  // The folders are still created, as the next check shows, but an extraction that yields no file
  // counts as a failure. An empty prefix selects every entry.
  EXPECT_FALSE(ExtractZipEntries(zip, Out(), false, nullptr, {}));
  EXPECT_TRUE(fs::is_directory(Out() / "a" / "b"));
  const fs::path other = Zip({{.name = "x.txt", .data = "x"}});
  // The "ui/" prefix matches nothing in this archive, which is also a failure.
  EXPECT_FALSE(ExtractZipEntries(other, Out(), false, nullptr, "ui/"));
}

TEST_F(ZipExtractTest, PrefixFilterKeepsPrefixAndPumpsEveryEighthEntry) {
  std::vector<ZipEntrySpec> entries;
  for (int i = 0; i < 20; ++i) {
    // Odd i go under UI/ and even i under ffmpeg/, so 10 entries match the prefix.
    entries.push_back({.name = (i % 2 ? "UI/page" : "ffmpeg/lib") + std::to_string(i), .data = std::to_string(i)});
  }
  const fs::path zip = Zip(entries);
  int pumps = 0;
  EXPECT_TRUE(ExtractZipEntries(
      zip, Out(), true, [&] { ++pumps; }, "ui/"));
  // The pump counts positions in the whole archive, not only the selected entries: entries 0, 8
  // and 16 are all ffmpeg ones, and 20 entries give three multiples of eight.
  EXPECT_EQ(pumps, 3);  // entries 0, 8 and 16
  const auto files = ListFiles(Out());
  ASSERT_EQ(files.size(), 10u);
  // With the strip flag set the matched UI/ folder stays in the path. "UI/page1" sorts before
  // "UI/page11".
  EXPECT_EQ(files.front(), "UI/page1");
  EXPECT_EQ(ReadFile(Out() / "UI" / "page19"), "19");
}

TEST_F(ZipExtractTest, DamagedDataFailsTheEntryAndRemovesIt) {
  const std::string payload(100000, 'Q');
  const fs::path zip = Zip({{.name = "good.txt", .data = "fine"}, {.name = "bad.bin", .data = payload, .store = true}});
  std::string bytes = ReadFile(zip);
  // A run of 1000 'Q' first occurs at the start of the stored data, so the byte 5000 past it lies
  // inside bad.bin's data.
  const auto at = bytes.find(std::string(1000, 'Q'));
  ASSERT_NE(at, std::string::npos);
  bytes[at + 5000] = 'R';  // the stored CRC no longer matches
  testing_support::WriteFile(zip, bytes);
  EXPECT_FALSE(ExtractZipEntries(zip, Out(), false, nullptr, {}));
  // good.txt comes first and is kept, while the entry whose CRC fails leaves no partial file.
  EXPECT_EQ(ListFiles(Out()), std::vector<std::string>{"good.txt"});
}

TEST_F(ZipExtractTest, DamagedDirectoryFallsBackToSecondReader) {
  const fs::path zip =
      Zip({{.name = "Top/a.txt", .data = std::string(5000, 'a')}, {.name = "Top/sub/b.txt", .data = "b"}});
  std::string bytes = ReadFile(zip);
  const auto end_record = bytes.rfind("PK\x05\x06");
  ASSERT_NE(end_record, std::string::npos);
  // ExtractZipEntries refuses the count mismatch, and ExtractZip falls back to the second reader
  // and succeeds with the top folder stripped.
  bytes[end_record + 8] = bytes[end_record + 10] = 3;  // claims three entries; the directory holds two
  testing_support::WriteFile(zip, bytes);

  EXPECT_FALSE(ExtractZipEntries(zip, Root() / "first", true, nullptr, {}));
  EXPECT_TRUE(ExtractZip(zip, Out(), true, nullptr));
  EXPECT_EQ(ListFiles(Out()), (std::vector<std::string>{"a.txt", "sub/b.txt"}));
  EXPECT_TRUE(ReadFile(Out() / "a.txt") == std::string(5000, 'a'));
  EXPECT_NE(
      LogText().find("ExtractZip: miniz failed for '" + zip.string() + "' -> falling back to Shell.Application COM"),
      std::string::npos);

  // A cut archive or no archive at all: both readers fail.
  testing_support::WriteFile(zip, bytes.substr(0, bytes.find("PK\x01\x02")));
  EXPECT_FALSE(ExtractZip(zip, Root() / "cut", true, nullptr));
  testing_support::WriteFile(Root() / "junk.zip", "this is not a zip");
  EXPECT_FALSE(ExtractZip(Root() / "junk.zip", Root() / "junk", true, nullptr));
  EXPECT_FALSE(ExtractZip(Root() / "missing.zip", Root() / "junk", true, nullptr));
}

TEST_F(ZipExtractTest, DamagedDataFailsInBothReaders) {
  // Text that deflate keeps large, so a flipped byte lands inside real compressed data.
  std::string payload;
  // A changing sequence of digit strings, at least 200000 bytes, that does not collapse under
  // deflate.
  for (int i = 0; payload.size() < 200000; ++i) payload += std::to_string(i * 7919 % 100003) + ",";
  enum class Damage { kData, kShorterSize, kLongerSize };
  struct Case {
    const char* name;
    bool store;
    Damage damage;
  };
  const Case cases[] = {
      {"stored, bad data", true, Damage::kData},
      {"deflated, bad data", false, Damage::kData},
      {"stored, size too small", true, Damage::kShorterSize},
      {"deflated, size too small", false, Damage::kShorterSize},
      {"deflated, size too large", false, Damage::kLongerSize},
  };
  for (const auto& c : cases) {
    for (bool end_record_damaged : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (end_record_damaged ? ", damaged end record" : ""));
      const fs::path zip =
          Zip({{.name = "good.txt", .data = "fine"}, {.name = "bad.bin", .data = payload, .store = c.store}});
      std::string bytes = ReadFile(zip);
      const auto [local, central] = EntryHeaders(bytes, "bad.bin");
      ASSERT_NE(local, std::string::npos);
      ASSERT_NE(central, std::string::npos);
      // Data starts after the 30-byte fixed header, the 7 bytes of "bad.bin" and the extra field,
      // whose length is the little-endian value at offset 28.
      const std::size_t data =
          local + 30 + 7 +
          (static_cast<unsigned char>(bytes[local + 28]) | (static_cast<unsigned char>(bytes[local + 29]) << 8));
      // Offset 20 of the central record is the packed size and offset 24 the unpacked size.
      const std::uint32_t packed = Get32(bytes, central + 20);
      if (c.damage == Damage::kData) {
        // XOR with 0x5A flips bits in the middle of the packed data, which breaks the CRC for a
        // stored entry and the stream or CRC for a deflated one.
        bytes[data + packed / 2] = static_cast<char>(bytes[data + packed / 2] ^ 0x5A);
      } else {
        const std::uint32_t size = Get32(bytes, central + 24);
        // Unpacked size minus or plus 1000, written to the local header and to the central record
        // so that both agree.
        const std::uint32_t wrong = c.damage == Damage::kShorterSize ? size - 1000 : size + 1000;
        Put32(bytes, local + 22, wrong);
        Put32(bytes, central + 24, wrong);
        if (c.store) {  // a stored entry's packed size is its size
          Put32(bytes, local + 18, wrong);
          Put32(bytes, central + 20, wrong);
        }
      }
      // With the end record damaged, ExtractZip reaches its fallback, so both paths meet the bad
      // entry.
      if (end_record_damaged) DamageEndRecord(bytes);
      testing_support::WriteFile(zip, bytes);
      EXPECT_FALSE(ExtractZip(zip, Out(), false, nullptr));
      EXPECT_FALSE(fs::exists(Out() / "bad.bin"));
      // The second reader is also called directly, into its own folder.
      EXPECT_FALSE(ExtractArchiveFallback(zip, Root() / "second", false, nullptr));
      EXPECT_FALSE(fs::exists(Root() / "second" / "bad.bin"));
    }
  }
}

TEST_F(ZipExtractTest, DeclaredSizesBeyondTheFreeSpaceWriteNothing) {
  std::vector<ZipEntrySpec> entries;
  for (int i = 0; i < 200; ++i) entries.push_back({.name = "f" + std::to_string(i), .data = "tiny"});
  const fs::path zip = Zip(entries);
  std::string bytes = ReadFile(zip);
  // 0xFFFFFF00 is 4294967040 bytes per entry, so 200 entries claim about 800 GiB in all.
  for (int i = 0; i < 200; ++i) {  // each claims almost 4 GiB: far more than any test disk has in all
    const auto [local, central] = EntryHeaders(bytes, "f" + std::to_string(i));
    ASSERT_NE(central, std::string::npos);
    Put32(bytes, local + 22, 0xFFFFFF00U);
    Put32(bytes, central + 24, 0xFFFFFF00U);
  }
  testing_support::WriteFile(zip, bytes);
  // The declared sizes are summed before writing, so not even the first tiny entry appears.
  EXPECT_FALSE(ExtractZip(zip, Out(), false, nullptr));
  EXPECT_EQ(ListFiles(Out()), std::vector<std::string>{});
  const std::string log = LogText();
  EXPECT_NE(log.find("ExtractZip: not enough free space in '" + Out().string() + "': "), std::string::npos);
  EXPECT_NE(log.find(" GB needed, "), std::string::npos);
  EXPECT_EQ(log.find("falling back"), std::string::npos);  // the second reader would fill the same disk
  // The shortage is reported in exactly one message box.
  ASSERT_EQ(Boxes().size(), 1u);
  EXPECT_EQ(Boxes()[0].caption, "Not Enough Disk Space");
  EXPECT_EQ(
      Boxes()[0].text.rfind(
          "There is not enough free disk space to unpack the files.\n\nFolder: " + Out().string() + "\nNeeded: ", 0),
      0u);
  EXPECT_NE(Boxes()[0].text.find("Free some space on that drive and try again."), std::string::npos);

  // The second reader sums the declared sizes before writing too.
  const fs::path second = Root() / "second";
  // Called directly, the second reader still makes the same space check and writes nothing.
  EXPECT_FALSE(ExtractArchiveFallback(zip, second, false, nullptr));
  EXPECT_EQ(ListFiles(second), std::vector<std::string>{});
  EXPECT_NE(LogText().find("ExtractZip: not enough free space in '" + second.string() + "': "), std::string::npos);
}

TEST_F(ZipExtractTest, UnreadableNameInTheSecondReaderFails) {
  // Bytes that are no UTF-8 under the "name is UTF-8" flag: the second reader cannot decode them
  // and must not drop the entry while reporting success.
  const fs::path zip = Zip({{.name = "first.txt", .data = "1"}, {.name = "badXYname.txt", .data = "2"}});
  std::string bytes = ReadFile(zip);
  const auto [local, central] = EntryHeaders(bytes, "badXYname.txt");
  ASSERT_NE(central, std::string::npos);
  // Bytes 3 and 4 of the name, "XY", become 0xFF 0xFE in both headers. The name length is
  // unchanged, so no other offset moves.
  for (std::size_t name_at : {local + 30, central + 46}) bytes.replace(name_at + 3, 2, "\xFF\xFE");
  // Bit 11 of the general-purpose flags, at offset 6 in the local header and 8 in the central
  // record, marks the name as UTF-8.
  Put16(bytes, local + 6, static_cast<unsigned char>(bytes[local + 6]) | 0x0800U);
  Put16(bytes, central + 8, static_cast<unsigned char>(bytes[central + 8]) | 0x0800U);
  // Damaging the end record sends ExtractZip to the second reader, which must decode the name
  // itself.
  DamageEndRecord(bytes);
  testing_support::WriteFile(zip, bytes);
  // Kept for later, and checked after the accented archive has been extracted.
  const bool ok = ExtractZip(zip, Out(), false, nullptr);
  // A name that is UTF-8 but not ASCII reads fine whatever the locale.
  const fs::path accents = Zip({{.name = "Donn\xC3\xA9"
                                         "es/\xC3\xA9t\xC3\xA9.txt",
                                 .data = "x"}});
  std::string accent_bytes = ReadFile(accents);
  DamageEndRecord(accent_bytes);
  testing_support::WriteFile(accents, accent_bytes);
  // Its end record is damaged too, so the second reader handles these multi-byte UTF-8 names.
  EXPECT_TRUE(ExtractZip(accents, Root() / "accents", false, nullptr));
  EXPECT_EQ(ReadFile(Root() / "accents" /
                     "Donn\xC3\xA9"
                     "es" /
                     "\xC3\xA9t\xC3\xA9.txt"),
            "x");
  // The bad name fails the extraction, with the reason; never a success with a file left out.
  EXPECT_FALSE(ok);
  // Entry indexes in this message count from zero, so entry 1 is the second entry.
  EXPECT_NE(LogText().find("ExtractZip: entry 1 of '" + zip.string() + "' cannot be read ("), std::string::npos);
}

TEST_F(ZipExtractTest, SecondReaderRefusesHostileEntriesToo) {
  for (const char* bad : {"../evil.dll", "a/../../evil.dll", "/tmp/evil.dll"}) {
    SCOPED_TRACE(bad);
    const fs::path zip = Zip({{.name = "first.txt", .data = "1"}, {.name = bad, .data = "evil"}});
    EXPECT_FALSE(ExtractArchiveFallback(zip, Out(), false, nullptr));
    EXPECT_FALSE(fs::exists(Root() / "evil.dll"));
    EXPECT_FALSE(fs::exists("/tmp/evil.dll"));
  }
  const fs::path link = Zip({{.name = "link", .data = "/etc/passwd", .unix_mode = 0120777}});
  EXPECT_FALSE(ExtractArchiveFallback(link, Out(), false, nullptr));
  // A symlink entry must not become a link on disk.
  EXPECT_FALSE(fs::is_symlink(Out() / "link"));
}

TEST_F(ZipExtractTest, ThreadCountDoesNotChangeTheResult) {
  std::vector<ZipEntrySpec> entries;
  for (int i = 0; i < 300; ++i) {
    // 300 entries spread over seven folders under Top. Entry i holds i*37 copies of one letter,
    // and entry 0 is empty.
    entries.push_back({.name = "Top/d" + std::to_string(i % 7) + "/f" + std::to_string(i),
                       .data = std::string(static_cast<std::size_t>(i * 37), static_cast<char>('a' + i % 26))});
  }
  // A second Top/d1/f8 (8 % 7 is 1) comes after the first, so the listing keeps 300 files and the
  // later data must win.
  entries.push_back({.name = "Top/d1/f8", .data = "later entry wins"});
  const fs::path zip = Zip(entries);
  std::vector<std::vector<std::string>> listings;
  for (int threads : {1, 2, 4}) {
    const fs::path out = Root() / ("t" + std::to_string(threads));
    ASSERT_TRUE(ExtractZipEntries(zip, out, true, nullptr, {}, {.threads = threads}));
    listings.push_back(ListFiles(out));
    EXPECT_EQ(ReadFile(out / "d1" / "f8"), "later entry wins");
    // 298 % 7 is 4, so the entry lies in d4 and holds 11026 bytes of 'm', since 298 % 26 is 12.
    EXPECT_TRUE(ReadFile(out / "d4" / "f298") == std::string(298 * 37, static_cast<char>('a' + 298 % 26)));
  }
  EXPECT_EQ(listings[0].size(), 300u);
  EXPECT_EQ(listings[0], listings[1]);
  EXPECT_EQ(listings[0], listings[2]);
}

TEST_F(ZipExtractTest, NameThatIsBothFileAndFolderFailsWhateverTheThreads) {
  // Each order makes one path both a file and a folder: "d/./x/" and "d//x" normalise to d/x, and
  // in the last order d is a file while d/x lies below it.
  const std::vector<ZipEntrySpec> orders[] = {
      {{.name = "d/x", .data = "file"}, {.name = "d/./x/", .folder = true}, {.name = "e", .data = "e"}},
      {{.name = "d/x/", .folder = true}, {.name = "d//x", .data = "file"}, {.name = "e", .data = "e"}},
      {{.name = "d", .data = "file"}, {.name = "d/x", .data = "below a file"}},
  };
  for (const auto& entries : orders) {
    const fs::path zip = Zip(entries);
    for (int threads : {1, 2}) {
      SCOPED_TRACE(zip.filename().string() + " threads " + std::to_string(threads));
      // made_*10+threads gives each archive and thread count its own folder.
      EXPECT_FALSE(ExtractZipEntries(zip, Root() / "clash" / std::to_string(made_ * 10 + threads), false, nullptr, {},
                                     {.threads = threads}));
    }
    EXPECT_FALSE(ExtractArchiveFallback(zip, Root() / "clash" / ("second" + std::to_string(made_)), false, nullptr));
  }
  // A file already in the place of a folder entry: the folder is not there, so no success.
  testing_support::WriteFile(Root() / "taken" / "d", "mine");
  const fs::path zip = Zip({{.name = "d/", .folder = true}, {.name = "e", .data = "e"}});
  // The folder entry cannot be created over an existing file. The extraction fails and leaves that
  // file untouched.
  EXPECT_FALSE(ExtractZip(zip, Root() / "taken", false, nullptr));
  EXPECT_EQ(ReadFile(Root() / "taken" / "d"), "mine");
}

TEST_F(ZipExtractTest, NamesOfOneFileInOtherFormsAreOneFile) {
  // "d/./x" and "d//x" are the same file: the later entry wins whatever the thread count, never a
  // race between two writers of one file.
  std::vector<ZipEntrySpec> entries;
  for (int i = 0; i < 100; ++i) {
    const std::string n = std::to_string(i);
    // The large earlier entry gives a slower writer a chance to finish after the short later one,
    // if both were writing the same file.
    entries.push_back({.name = "d/./x" + n, .data = std::string(200000, 'o')});
    entries.push_back({.name = (i % 2 ? "d//x" : "d/x") + n, .data = "new " + n});
  }
  const fs::path zip = Zip(entries);
  for (int threads : {1, 2, 4}) {
    SCOPED_TRACE(threads);
    const fs::path out = Root() / ("forms" + std::to_string(threads));
    ASSERT_TRUE(ExtractZipEntries(zip, out, false, nullptr, {}, {.threads = threads}));
    // The 200 entries name only 100 files.
    ASSERT_EQ(ListFiles(out).size(), 100u);
    for (int i = 0; i < 100; ++i)
      EXPECT_EQ(ReadFile(out / "d" / ("x" + std::to_string(i))), "new " + std::to_string(i));
  }
}

TEST_F(ZipExtractTest, ArchivesFromCommonWritersExtractAlike) {
  // Archives as users and release pipelines make them: Info-ZIP's zip and libarchive's writer,
  // with their own directory entries, attributes and data descriptors.
  const fs::path tree = Root() / "tree";
  testing_support::WriteFile(tree / "Release" / "HermesProxy.exe", std::string(300000, 'h'));
  testing_support::WriteFile(tree / "Release" / "Data" / "x.bin", "x");
  testing_support::WriteFile(tree / "Release" / "Data" / "empty.txt", "");
  fs::create_directories(tree / "Release" / "Logs");
  fs::permissions(tree / "Release" / "HermesProxy.exe", fs::perms::owner_exec, fs::perm_options::add);
  const std::string writers[] = {
      "cd '" + tree.string() + "' && zip -q -r '" + (Root() / "infozip.zip").string() + "' Release",
      "cd '" + tree.string() + "' && bsdtar --format zip -cf '" + (Root() / "bsdtar.zip").string() + "' Release",
  };
  // Both archives come from the zip and bsdtar command-line tools, and the test requires each to
  // exit with 0.
  for (const auto& command : writers) ASSERT_EQ(std::system(command.c_str()), 0) << command;
  for (const char* name : {"infozip.zip", "bsdtar.zip"}) {
    SCOPED_TRACE(name);
    const fs::path out = Root() / (std::string(name) + ".out");
    ASSERT_TRUE(ExtractZip(Root() / name, out, true, nullptr));
    EXPECT_EQ(ListFiles(out), (std::vector<std::string>{"Data/empty.txt", "Data/x.bin", "HermesProxy.exe"}));
    // Release/Logs holds no file but must still come out as a folder.
    EXPECT_TRUE(fs::is_directory(out / "Logs"));
    EXPECT_TRUE(ReadFile(out / "HermesProxy.exe") == std::string(300000, 'h'));
    // The owner-execute bit set on the source file must survive extraction.
    EXPECT_NE(fs::status(out / "HermesProxy.exe").permissions() & fs::perms::owner_exec, fs::perms::none);
    EXPECT_TRUE(ExtractArchiveFallback(Root() / name, Root() / (std::string(name) + ".second"), true, nullptr));
    // The second reader run directly must produce the same listing.
    EXPECT_EQ(ListFiles(Root() / (std::string(name) + ".second")), ListFiles(out));
  }
  EXPECT_EQ(LogText().find("ExtractZip:"), std::string::npos);
}

TEST(ZipEntryNameTest, SafeRelativeName) {
  // Backslashes become slashes and "." stays. A whole ".." component, a leading slash or
  // backslash, and a letter before a colon are refused. Dots inside a name and a digit before a
  // colon are allowed.
  const std::pair<const char*, const char*> cases[] = {
      {"a/b.txt", "a/b.txt"}, {"a\\b.txt", "a/b.txt"}, {"a/./b", "a/./b"},    {"..a/b..", "..a/b.."},
      {"..", nullptr},        {"a/..", nullptr},       {"a\\..\\b", nullptr}, {"/abs", nullptr},
      {"\\abs", nullptr},     {"c:/x", nullptr},       {"Z:x", nullptr},      {"1:x", "1:x"},
  };
  for (const auto& [in, out] : cases) {
    const auto got = SafeRelativeName(in);
    if (out) {
      ASSERT_TRUE(got) << in;
      EXPECT_EQ(*got, out);
    } else {
      EXPECT_FALSE(got) << in;
    }
  }
  // An embedded NUL is refused as well.
  EXPECT_FALSE(SafeRelativeName(std::string_view("a\0b", 3)));
  EXPECT_EQ(StripTopFolder("TOP/x/y", "top"), "x/y");
  // StripTopFolder removes only a whole first component, matched without case: "topx" is not
  // "top".
  EXPECT_EQ(StripTopFolder("topx/y", "top"), "topx/y");
}

TEST(JoinBelowTest, PlainNamesAndNamesThatNeedNormalisingEndAlike) {
  for (const fs::path& dest : {fs::path("/games/QUORVEL"), fs::path("/games/QUORVEL/")}) {
    for (const char* rel : {"client/Data/a.bin", "client/Data/", "a", "a/./b", "a//b", "./a", "a/.", "a/b/", ".", "",
                            "dir with space/é.txt", ".hidden/x", "a..b/c."}) {
      SCOPED_TRACE(dest.native() + " + '" + rel + "'");
      // The expected path drops any root of rel, joins, then normalises. For example
      // "/games/QUORVEL" with "a/./b" gives "/games/QUORVEL/a/b".
      fs::path general = (dest / fs::path(rel).relative_path()).lexically_normal();
      // A result ending in a slash, such as from "client/Data/", "." or "", has no filename. Its
      // parent drops the trailing separator, so "client/Data/" ends as ".../client/Data" and "" as
      // the destination itself.
      if (!general.has_filename()) general = general.parent_path();
      EXPECT_EQ(JoinBelow(dest, rel), general.native());
    }
  }
}

}  // namespace
