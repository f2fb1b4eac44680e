/*
 * Tests ParseFileVersion on images built in memory by BuildPe from a PeFixture, and
 * ReadFileVersion on files written to disk by WritePe. Valid images must give the first three of
 * the fixture's four numbers. Images without the block, images cut off at any length, and images
 * with one field overwritten must give either nothing or exactly the right version. A missing
 * path, a folder or an empty file gives nothing.
 */
#include "game/pe_version.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "support/pe_fixture.h"

namespace {

namespace fs = std::filesystem;

// One parameter row; the lambda on the instantiation turns name into the gtest case name.
struct ValidCase {
  const char* name;
  PeFixture spec;
  FileVersion expected;
};

class ValidImages : public ::testing::TestWithParam<ValidCase> {};

TEST_P(ValidImages, ReadsTheFixedVersionBlock) {
  const auto& c = GetParam();
  const auto bytes = BuildPe(c.spec);
  auto version = ParseFileVersion(bytes);
  ASSERT_TRUE(version.has_value());
  EXPECT_EQ(*version, c.expected);
}

// The fourth fixture number never reaches FileVersion, e.g. 40618 in "classic" gives {1, 14, 2}.
// The row named pe32 clears the first flag and only_version_type the last, yet both still read.
INSTANTIATE_TEST_SUITE_P(
    PeVersion, ValidImages,
    ::testing::Values(ValidCase{"classic", {1, 14, 2, 40618, true, true, true}, {1, 14, 2}},
                      ValidCase{"pe32", {1, 12, 1, 5875, false, true, true}, {1, 12, 1}},
                      ValidCase{"only_version_type", {3, 4, 5, 6, true, true, false}, {3, 4, 5}},
                      ValidCase{"major_zero", {0, 9, 9, 0, true, true, true}, {0, 9, 9}},
                      ValidCase{
                          "largest_words", {65535, 65535, 65535, 65535, true, true, true}, {65535, 65535, 65535}}),
    [](const ::testing::TestParamInfo<ValidCase>& param) { return std::string(param.param.name); });

TEST(PeVersion, ImagesWithoutAVersionBlockHaveNone) {
  PeFixture spec;
  spec.with_version = false;
  EXPECT_FALSE(ParseFileVersion(BuildPe(spec)).has_value());
  // Starts with the same two letters as an image but is plain text, so it must give nothing rather
  // than a version.
  const std::string text = "MZ this is a text file that only starts like a program";
  EXPECT_FALSE(ParseFileVersion({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}).has_value());
  EXPECT_FALSE(ParseFileVersion({}).has_value());
}

// Every prefix of a valid image is a truncated download: none may be read past its end, and only
// prefixes that still hold the whole block may give a version (the right one).
TEST(PeVersion, TruncatedImagesNeverReadPastTheEnd) {
  // The default fixture, which the checks below expect to read as 1.14.2.
  const auto bytes = BuildPe({});
  // n stops one short of the size, so every tested prefix lacks at least the last byte; n = 0 also
  // covers the empty buffer.
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    std::vector<std::uint8_t> prefix(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
    auto version = ParseFileVersion(prefix);
    // A failed parse is accepted for any prefix; only a returned version is checked.
    if (version) {
      EXPECT_EQ(*version, (FileVersion{1, 14, 2})) << "prefix of " << n << " bytes";
    }
  }
}

// Corrupted fields one at a time: each must give nothing or the right version, never a read
// outside the buffer (the sanitizer builds and the fuzz target check the memory side).
TEST(PeVersion, CorruptedFieldsAreRejected) {
  // Overwrites four bytes at offset with value through memcpy, in the host's byte order;
  // still_readable says whether a version must still come back.
  struct Patch {
    const char* what;
    std::size_t offset;
    std::uint32_t value;
    bool still_readable;
  };
  const Patch patches[] = {
      {"e_lfanew far beyond the file", 0x3C, 0x7FFFFFF0, false},
      {"wrong PE signature", 0x40, 0x00004551, false},
      {"unknown optional header magic", 0x58, 0x0000DEAD, false},
      {"section raw data beyond the file", 0x58 + 240 + 20, 0x7FFFFF00, false},
      {"huge entry counts (the walk stays inside the section)", 0x200 + 12, 0xFFFFFFFF, true},
      {"data entry pointing outside the section", 0x200 + 0xA0, 0x7FFFFFFF, false},
      {"oversized version data", 0x200 + 0xA4, 0x00FFFFFF, false},
      {"fixed info signature broken", 0x200 + 0xB0 + 40, 0xFEEF04BE, false},
      {"sub-directory flag on the data entry", 0x200 + 0x80 + 20, 0x800000A0, false},
      {"time stamp changed (harmless)", 0x48, 0x12345678, true},
  };
  const auto good = BuildPe({});
  for (const auto& p : patches) {
    // Each patch starts from a fresh copy of good, so corruptions never combine.
    auto bytes = good;
    // Stops the whole test before memcpy could write past the buffer if a fixture is smaller than
    // a patch expects.
    ASSERT_LE(p.offset + 4, bytes.size()) << p.what;
    std::memcpy(bytes.data() + p.offset, &p.value, 4);
    auto version = ParseFileVersion(bytes);
    EXPECT_EQ(version.has_value(), p.still_readable) << p.what;
    if (version) {
      EXPECT_EQ(*version, (FileVersion{1, 14, 2})) << p.what;
    }
  }
}

TEST(PeVersion, ReadsFilesFromDisk) {
  // TempDir is shared between tests, so the folder is cleared first and leaves no files from an
  // earlier run.
  const fs::path dir = fs::path(::testing::TempDir()) / "pe_version_files";
  fs::remove_all(dir);
  ASSERT_TRUE(WritePe(dir / "WowClassic.exe", {1, 14, 2, 40618}));
  // A folder whose name ends in .exe and an empty file, both of which must give no version.
  fs::create_directories(dir / "folder.exe");
  std::ofstream(dir / "empty.exe").close();

  auto version = ReadFileVersion(dir / "WowClassic.exe");
  ASSERT_TRUE(version.has_value());
  EXPECT_EQ(*version, (FileVersion{1, 14, 2}));
  EXPECT_FALSE(ReadFileVersion(dir / "missing.exe").has_value());
  EXPECT_FALSE(ReadFileVersion(dir / "folder.exe").has_value());
  EXPECT_FALSE(ReadFileVersion(dir / "empty.exe").has_value());
}

}  // namespace
