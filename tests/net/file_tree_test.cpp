/*
 * Tests the filesystem helpers around an install. CopyTree copies file by file into a target,
 * adding to a caller's counter and calling back with a percent of a given total; it does not
 * descend into linked folders. MoveTreeContents moves a tree into an existing folder and reports
 * whether everything moved. DeleteTree and CreateDirectories tolerate empty or missing paths.
 * TempFilePath and DownloadCachePath place files in the scratch folder, or in the configured
 * install path once one is set.
 */
#include "net/file_tree.h"

#include <gtest/gtest.h>

#include "app/config.h"
#include "net/net_fixture.h"
#include "platform/paths.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ReadFile;
using testing_support::WriteFile;

class FileTreeTest : public net_test::NetFixture {};

// Four files with a total of 4 give 1 * 100 / 4 = 25 after the first and 100 after the fourth. The
// stale a.txt already in dst is overwritten.
TEST_F(FileTreeTest, CopyTreeReportsPercentAfterEachFile) {
  const fs::path src = Root() / "src";
  WriteFile(src / "a.txt", "a");
  WriteFile(src / "sub" / "b.txt", "b");
  WriteFile(src / "sub" / "deep" / "c.txt", "c");
  WriteFile(src / "d.txt", "d");
  WriteFile(Root() / "dst" / "a.txt", "old");
  int copied = 0;
  std::vector<int> seen;
  // copied is passed by reference and counted up as files land; the fourth argument is the total
  // that the percent is taken against.
  ASSERT_TRUE(CopyTree(src, Root() / "dst", copied, 4, [&](int p) { seen.push_back(p); }));
  EXPECT_EQ(copied, 4);
  EXPECT_EQ(seen, (std::vector<int>{25, 50, 75, 100}));
  EXPECT_EQ(ReadFile(Root() / "dst" / "a.txt"), "a");
  EXPECT_EQ(ReadFile(Root() / "dst" / "sub" / "deep" / "c.txt"), "c");
  EXPECT_EQ(CountFilesRecursive(Root() / "dst"), 4);
  // A missing folder counts as zero files rather than failing.
  EXPECT_EQ(CountFilesRecursive(Root() / "nowhere"), 0);

  // A source that cannot be listed copies nothing and is not a failure.
  EXPECT_TRUE(CopyTree(Root() / "nowhere", Root() / "dst2", copied, 4, nullptr));
  // A file that cannot be written stops the copy.
  fs::create_directories(Root() / "dst3" / "a.txt");
  // A folder already sitting at dst3/a.txt makes the first file's write fail, which ends the copy
  // with false. A total of 0 and no callback must not be divided by or called.
  EXPECT_FALSE(CopyTree(src, Root() / "dst3", copied, 0, nullptr));
  // ... and leaves no hidden partial copy behind.
  for (const auto& entry : fs::recursive_directory_iterator(Root() / "dst3")) {
    // Any name still containing ".copying" in the target would be a leftover of an unfinished
    // file.
    EXPECT_EQ(entry.path().filename().string().find(".copying"), std::string::npos) << entry.path();
  }
}

TEST_F(FileTreeTest, CopyTreeDoesNotFollowLinksToFolders) {
  // An old installation with a link back to itself, one to a folder outside, and one to a file.
  const fs::path src = Root() / "old";
  WriteFile(src / "WTF" / "Config.wtf", "cfg");
  WriteFile(Root() / "outside" / "secret.txt", "secret");
  // Following this link would walk the same tree again without end.
  fs::create_directory_symlink(src, src / "WTF" / "loop");
  fs::create_directory_symlink(Root() / "outside", src / "elsewhere");
  fs::create_symlink(src / "WTF" / "Config.wtf", src / "Config-link.wtf");
  int copied = 0;
  ASSERT_TRUE(CopyTree(src, Root() / "new", copied, 0, nullptr));
  // Only the real Config.wtf and the file link count; the file link is copied as the file's
  // content.
  EXPECT_EQ(copied, 2);
  EXPECT_EQ(ReadFile(Root() / "new" / "WTF" / "Config.wtf"), "cfg");
  EXPECT_EQ(ReadFile(Root() / "new" / "Config-link.wtf"), "cfg");
  // symlink_status is used so that even a copied link, dangling or not, would be seen. Neither
  // folder link may appear in the target.
  EXPECT_FALSE(fs::exists(fs::symlink_status(Root() / "new" / "WTF" / "loop")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(Root() / "new" / "elsewhere")));
}

TEST_F(FileTreeTest, MoveDeleteAndCreate) {
  const fs::path src = Root() / "wrap" / "Top";
  WriteFile(src / "x.bin", "x");
  WriteFile(src / "Data" / "y.bin", "y");
  WriteFile(Root() / "out" / "x.bin", "old");
  // The target already exists and holds x.bin; the moved file replaces it.
  EXPECT_TRUE(MoveTreeContents(src, Root() / "out"));
  EXPECT_EQ(ReadFile(Root() / "out" / "x.bin"), "x");
  EXPECT_EQ(ReadFile(Root() / "out" / "Data" / "y.bin"), "y");
  // The source loses its files; empty folders are not counted, so whether they remain is not
  // checked.
  EXPECT_EQ(CountFilesRecursive(src), 0);
  // What cannot be moved (a folder holds its name at the target) stays, and the result says so.
  WriteFile(src / "Data" / "z.bin", "z");
  WriteFile(Root() / "out" / "Data" / "z.bin" / "inside", "a folder");
  // The folder holding the z.bin name in the target blocks the move, so the call returns false and
  // leaves the source file in place.
  EXPECT_FALSE(MoveTreeContents(src, Root() / "out"));
  EXPECT_EQ(ReadFile(src / "Data" / "z.bin"), "z");
  // Unlike CopyTree, a missing source is a failure here.
  EXPECT_FALSE(MoveTreeContents(Root() / "never", Root() / "out"));

  DeleteTree(Root() / "out");
  EXPECT_FALSE(fs::exists(Root() / "out"));
  // An empty path and a missing folder must both be ignored without an error.
  DeleteTree({});
  DeleteTree(Root() / "never");

  CreateDirectories(Root() / "m" / "n" / "o");
  EXPECT_TRUE(fs::is_directory(Root() / "m" / "n" / "o"));
}

TEST_F(FileTreeTest, DownloadLocations) {
  EXPECT_EQ(TempFilePath("x.zip"), platform::ScratchFolder() / "x.zip");
  // With no install path configured, the cache falls back to the scratch folder.
  EXPECT_EQ(DownloadCachePath("x.zip"), platform::ScratchFolder() / "x.zip");
  LockConfig()->InstallPath = (Root() / "Games" / "Client").string();
  // Once InstallPath is set, cached downloads go beside the installation.
  EXPECT_EQ(DownloadCachePath("x.zip"), Root() / "Games" / "Client" / "x.zip");
}

}  // namespace
