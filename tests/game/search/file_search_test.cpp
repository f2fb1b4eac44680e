#include "game/file_search.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A fresh folder under the temp folder, removed with everything in it at the end of the test.
class TempTree {
 public:
  TempTree() {
    std::string pattern = (fs::temp_directory_path() / "quorvel-search-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) root_ = pattern;
  }
  ~TempTree() {
    std::error_code ec;
    if (!root_.empty()) fs::remove_all(root_, ec);
  }
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  [[nodiscard]] const fs::path& root() const { return root_; }

  // "a/b/" makes a folder, "a/b" an empty file (with its folders).
  void Make(const std::string& relative) const {
    const fs::path path = root_ / relative;
    if (relative.ends_with('/')) {
      fs::create_directories(path);
    } else {
      fs::create_directories(path.parent_path());
      std::ofstream(path) << "x";
    }
  }

 private:
  fs::path root_;
};

enum class Search { kBelow, kNear };

struct Case {
  const char* name;
  std::vector<std::string> tree;
  Search search;
  const char* folder;  // relative to the temp root
  const char* file;
  int depth;             // FindFileBelow only
  const char* expected;  // relative to the temp root; "" for not found
};

// clang-format off
const Case kCases[] = {
    // name, tree, search, folder, file, depth, expected
    {"HitInTheFolderItself", {"inst/HermesProxy.exe"},
     Search::kBelow, "inst", "HermesProxy.exe", 0, "inst/HermesProxy.exe"},
    {"FolderOfThatNameCounts", {"inst/HermesProxy.exe/"},
     Search::kBelow, "inst", "HermesProxy.exe", 0, "inst/HermesProxy.exe"},
    {"NameWithSubfolder", {"inst/_classic_era_/Wow_tweaked.exe"},
     Search::kBelow, "inst", "_classic_era_/Wow_tweaked.exe", 0, "inst/_classic_era_/Wow_tweaked.exe"},
    {"DepthZeroDoesNotDescend", {"inst/sub/HermesProxy.exe"},
     Search::kBelow, "inst", "HermesProxy.exe", 0, ""},
    {"NegativeDepthStillChecksTheFolder", {"inst/HermesProxy.exe"},
     Search::kBelow, "inst", "HermesProxy.exe", -1, "inst/HermesProxy.exe"},
    {"DepthOneFindsChild", {"inst/sub/HermesProxy.exe"},
     Search::kBelow, "inst", "HermesProxy.exe", 1, "inst/sub/HermesProxy.exe"},
    {"DepthOneMissesGrandchild", {"inst/sub/deeper/HermesProxy.exe"},
     Search::kBelow, "inst", "HermesProxy.exe", 1, ""},
    {"DepthThreeFindsGreatGrandchild", {"inst/a/b/c/Wow_tweaked.exe", "inst/a/other/", "inst/file.txt"},
     Search::kBelow, "inst", "Wow_tweaked.exe", 3, "inst/a/b/c/Wow_tweaked.exe"},
    {"OwnFolderBeforeSubfolders", {"inst/sub/HermesProxy.exe", "inst/HermesProxy.exe"},
     Search::kBelow, "inst", "HermesProxy.exe", 2, "inst/HermesProxy.exe"},
    {"NameMatchesExactly", {"inst/hermesproxy.exe", "inst/HermesProxy.exe.bak"},
     Search::kBelow, "inst", "HermesProxy.exe", 2, ""},
    {"MissingFolder", {"inst/"},
     Search::kBelow, "gone", "HermesProxy.exe", 2, ""},
    {"FolderIsAFile", {"inst"},
     Search::kBelow, "inst", "HermesProxy.exe", 2, ""},

    {"NearTwoLevelsInside", {"game/client/a/b/HermesProxy.exe"},
     Search::kNear, "game/client", "HermesProxy.exe", 0, "game/client/a/b/HermesProxy.exe"},
    {"NearInTheParent", {"game/client/", "game/HermesProxy.exe"},
     Search::kNear, "game/client", "HermesProxy.exe", 0, "game/HermesProxy.exe"},
    {"NearInASibling", {"game/client/", "game/HermesProxy/HermesProxy.exe"},
     Search::kNear, "game/client", "HermesProxy.exe", 0, "game/HermesProxy/HermesProxy.exe"},
    {"NearInsideBeforeSibling", {"game/client/a/b/HermesProxy.exe", "game/HermesProxy.exe"},
     Search::kNear, "game/client", "HermesProxy.exe", 0, "game/client/a/b/HermesProxy.exe"},
    {"NearTooDeepInsideFallsBackToSibling", {"game/client/a/b/c/HermesProxy.exe", "game/proxy/HermesProxy.exe"},
     Search::kNear, "game/client", "HermesProxy.exe", 0, "game/proxy/HermesProxy.exe"},
    {"NearNotTwoLevelsAbove", {"top/game/client/", "top/HermesProxy.exe"},
     Search::kNear, "top/game/client", "HermesProxy.exe", 0, ""},
    {"NearNotBelowASibling", {"game/client/", "game/tools/proxy/HermesProxy.exe"},
     Search::kNear, "game/client", "HermesProxy.exe", 0, ""},
};
// clang-format on

class FileSearchTest : public testing::TestWithParam<Case> {};

TEST_P(FileSearchTest, FindsWhatTheRulesReach) {
  const Case& c = GetParam();
  TempTree tree;
  ASSERT_FALSE(tree.root().empty());
  for (const auto& entry : c.tree) tree.Make(entry);

  const fs::path folder = tree.root() / c.folder;
  const fs::path found =
      c.search == Search::kBelow ? FindFileBelow(folder, c.file, c.depth) : FindFileNear(folder, c.file);
  const fs::path expected = std::string(c.expected).empty() ? fs::path() : tree.root() / c.expected;
  EXPECT_EQ(found, expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, FileSearchTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

// Subfolders are searched one after the other, each to the full depth, in the order the directory
// lists them: a deep hit in an earlier subfolder wins over a shallow one in a later subfolder.
TEST(FileSearchOrder, FirstSubfolderInListingOrderWinsWhateverTheDepth) {
  TempTree tree;
  ASSERT_FALSE(tree.root().empty());
  const std::vector<std::string> names = {"alpha", "bravo", "charlie", "delta", "echo", "foxtrot"};
  for (const auto& name : names) tree.Make("inst/" + name + "/");
  const fs::path inst = tree.root() / "inst";

  std::vector<std::string> listed;
  for (const auto& entry : fs::directory_iterator(inst)) listed.push_back(entry.path().filename().string());
  ASSERT_EQ(listed.size(), names.size());

  // The first-listed subfolder holds the file two levels down, every later one right inside.
  tree.Make("inst/" + listed.front() + "/deep/Wow_tweaked.exe");
  for (std::size_t i = 1; i < listed.size(); ++i) tree.Make("inst/" + listed[i] + "/Wow_tweaked.exe");
  EXPECT_EQ(FindFileBelow(inst, "Wow_tweaked.exe", 2), inst / listed.front() / "deep" / "Wow_tweaked.exe");

  // With the deep one out of reach, the next subfolder in listing order answers.
  EXPECT_EQ(FindFileBelow(inst, "Wow_tweaked.exe", 1), inst / listed[1] / "Wow_tweaked.exe");
}

TEST(FileSearchEdges, EmptyFolderFindsNothingEvenIfTheWorkingFolderHasTheFile) {
  TempTree tree;
  ASSERT_FALSE(tree.root().empty());
  tree.Make("HermesProxy.exe");
  const fs::path before = fs::current_path();
  fs::current_path(tree.root());
  const fs::path below = FindFileBelow({}, "HermesProxy.exe", 2);
  const fs::path near = FindFileNear({}, "HermesProxy.exe");
  fs::current_path(before);
  EXPECT_TRUE(below.empty());
  EXPECT_TRUE(near.empty());
}

// Links to folders are followed like any folder, and a loop of them ends with the depth.
TEST(FileSearchEdges, FollowsFolderLinksAndStopsAtTheDepth) {
  TempTree tree;
  ASSERT_FALSE(tree.root().empty());
  tree.Make("elsewhere/proxy/HermesProxy.exe");
  tree.Make("inst/");
  fs::create_directory_symlink(tree.root() / "elsewhere", tree.root() / "inst" / "linked");
  fs::create_directory_symlink(tree.root() / "inst", tree.root() / "inst" / "loop");
  const fs::path found = FindFileBelow(tree.root() / "inst", "HermesProxy.exe", 2);
  EXPECT_EQ(found, tree.root() / "inst" / "linked" / "proxy" / "HermesProxy.exe");
  EXPECT_TRUE(FindFileBelow(tree.root() / "inst", "Missing.exe", 8).empty());
}

}  // namespace
