#include "base/atomic_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace {
namespace fs = std::filesystem;

class CopyFileAtomicTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string name = (fs::temp_directory_path() / "quorvel-atomic-XXXXXX").string();
    ASSERT_NE(mkdtemp(name.data()), nullptr);
    root = name;
  }
  void TearDown() override { fs::remove_all(root); }
  std::vector<std::string> Names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(root)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  fs::path root;
};

// A program copied over another keeps its execute bits and replaces the target whole; a copy that
// cannot be made leaves the target as it was and no temporary file beside it.
TEST_F(CopyFileAtomicTest, ReplacesTheTargetWholeOrNotAtAll) {
  const std::string program(200000, 'p');  // more than one read's worth
  ASSERT_TRUE(WriteFileAtomic(root / "new", program, 0600));
  ASSERT_TRUE(WriteFileAtomic(root / "target", "old", 0644));
  ASSERT_TRUE(CopyFileAtomic(root / "new", root / "target", 0755));
  EXPECT_EQ(ReadWholeFile(root / "target"), program);
  EXPECT_EQ(fs::status(root / "target").permissions() & fs::perms::all, static_cast<fs::perms>(0755));

  EXPECT_FALSE(CopyFileAtomic(root / "missing", root / "target", 0755));
  EXPECT_EQ(ReadWholeFile(root / "target"), program);
  EXPECT_FALSE(CopyFileAtomic(root / "new", root / "no-such-folder" / "target", 0755));
  EXPECT_EQ(Names(), (std::vector<std::string>{"new", "target"}));
}

}  // namespace
