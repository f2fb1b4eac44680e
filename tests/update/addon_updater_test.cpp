/*
 * Tests the third-party addon updater: name and repository checks, parsing of feed entries, and
 * whole passes of RunThirdPartyAddonUpdates. The passes run against a local server that imitates a
 * release API and serves source archives. Each pass is judged by the files in the AddOns folder,
 * request counts from Hits, log text and the messages shown.
 */
#include "update/addon_updater.h"

#include <gtest/gtest.h>

#include "app/app_state.h"
#include "app/config.h"
#include "game/addons_folder.h"
#include "update/update_fixture.h"

namespace update_test {
namespace {
namespace fs = std::filesystem;
using testing_support::WriteFile;

// A name must be one plain path part: empty and dot names, either separator and control characters
// are refused.
TEST(AddonNamesTest, FeedNamesThatCouldLeaveTheAddOnsFolderAreRefused) {
  struct Case {
    const char* text;
    bool plain;
  };
  for (const Case& c :
       {Case{"Foo", true}, Case{"Foo Bar-2.x", true}, Case{"", false}, Case{".", false}, Case{"..", false},
        Case{"../Foo", false}, Case{"a/b", false}, Case{"a\\b", false}, Case{"Foo\n", false}, Case{"Fo\x7Fo", false}}) {
    EXPECT_EQ(IsPlainFileName(c.text), c.plain) << c.text;
  }
  struct RepoCase {
    const char* repo;
    const char* path;  // empty: refused
  };
  // JSON's "\/" escape becomes "/". Extra parts, "..", a leading '/', '?', '#', '%' and spaces are
  // all refused.
  for (const RepoCase& c :
       {RepoCase{"a\\/foo", "a/foo"}, RepoCase{"owner/my.addon_v-2", "owner/my.addon_v-2"}, RepoCase{"foo", ""},
        RepoCase{"a/b/c", ""}, RepoCase{"../b", ""}, RepoCase{"a/..", ""}, RepoCase{"/b", ""}, RepoCase{"a/b?x=1", ""},
        RepoCase{"a/b#", ""}, RepoCase{"a/b%2F..", ""}, RepoCase{"a b/c", ""}}) {
    EXPECT_EQ(SafeRepositoryPath(c.repo), c.path) << c.repo;
  }
}

TEST(AddonEntriesTest, ScannerKeepsCompleteEntriesOnly) {
  // The entry without a repo is dropped and the unknown nested object is skipped. The repo keeps
  // the raw "\/" escape for SafeRepositoryPath to undo.
  const auto entries = ParseAddonUpdateEntries(
      R"({"Foo":{"toc":"Foo.toc","version":"1.2.0","repo":"a\/foo","required":true,"x":{"y":1}},)"
      R"("NoRepo":{"toc":"N.toc","version":"1.0"},"Bar":{"toc":"Bar.toc","version":"v2","repo":"b/bar"}})");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, "Foo");
  EXPECT_EQ(entries[0].repo, "a\\/foo");
  EXPECT_TRUE(entries[0].required);
  EXPECT_EQ(entries[1].name, "Bar");
  EXPECT_FALSE(entries[1].required);
  EXPECT_TRUE(ParseAddonUpdateEntries("[]").empty());
  EXPECT_TRUE(ParseAddonUpdateEntries("{").empty());
}

class AddonUpdaterTest : public UpdateFixture {
 protected:
  // Every test starts with a/foo at tag v1.2.0, whose archive .toc says 1.2.0.
  void SetUp() override {
    UpdateFixture::SetUp();
    PublishFoo("v1.2.0", "1.2.0");
  }
  // The release of a/foo is a source archive with one top folder, as the release API's zipball is.
  void PublishFoo(const std::string& tag, const std::string& toc_version) {
    Serve("/api/repos/a/foo/releases/latest",
          R"({"tag_name":")" + tag + R"(","assets":[],"zipball_url":")" + server.Url("/src/a-foo.zip") + R"("})");
    (void)ServeZip("/src/a-foo.zip", {{"a-foo-abc123/Foo.toc", "## Version: " + toc_version + "\n"},
                                      {"a-foo-abc123/Foo.lua", "print('hi')\n"}});
  }
  // A pass over a feed whose "classic" list is `classic`.
  static void Pass(const std::string& classic) {
    RunThirdPartyAddonUpdates(R"({"online":1,"addons_updates":{"classic":)" + classic + R"(,"vanilla":[]}})");
  }
  fs::path Foo() const { return GetAddOnsFolder() / "Foo"; }
  int Downloads() const { return Hits("/src/a-foo.zip"); }
  static constexpr const char* kRequiredFoo =
      R"({"Foo":{"toc":"Foo.toc","version":"1.2.0","repo":"a\/foo","required":true}})";
};

TEST_F(AddonUpdaterTest, MissingRequiredAddonIsInstalledFromItsSourceArchive) {
  Pass(kRequiredFoo);
  EXPECT_EQ(testing_support::ReadFile(Foo() / "Foo.toc"), "## Version: 1.2.0\n");
  EXPECT_TRUE(fs::exists(Foo() / "Foo.lua"));
  EXPECT_NE(LogText().find("'Foo' local='' required='1.2.0' [missing,installing]"), std::string::npos);
  EXPECT_EQ(Hits("/api/repos/a/foo/releases/latest"), 1);
}

TEST_F(AddonUpdaterTest, InstalledVersionLineDecides) {
  struct Case {
    const char* toc_line;
    bool updates;
  };
  int expected = 0;
  // The cases share one folder and expected accumulates. 1.1.9 is older and downloads, 1.2.0 is
  // equal, and a tab then "v1.3" reads as newer. The lower-case key is not read as the version
  // line, so it updates.
  for (const Case& c : {Case{"## Version: 1.1.9", true}, Case{"## Version: 1.2.0", false},
                        Case{"## Version:\tv1.3", false}, Case{"## version: 1.3.0", true}}) {
    WriteFile(Foo() / "Foo.toc", std::string("## Title: Foo\r\n") + c.toc_line + "\r\n");
    Pass(kRequiredFoo);
    expected += c.updates ? 1 : 0;
    EXPECT_EQ(Downloads(), expected) << c.toc_line;
  }
}

TEST_F(AddonUpdaterTest, AReleaseThatCannotBeUnpackedLeavesTheInstalledCopy) {
  Serve("/api/repos/a/bar/releases/latest",
        R"({"tag_name":"v2.0.0","assets":[],"zipball_url":")" + server.Url("/src/a-bar.zip") + R"("})");
  // The body starts with the zip magic bytes but cannot be unpacked.
  Serve("/src/a-bar.zip", "PK\x03\x04 not really an archive");
  const fs::path bar = GetAddOnsFolder() / "Bar";
  WriteFile(bar / "Bar.toc", "## Version: 1.0.0\n");
  WriteFile(bar / "Bar.lua", "old");
  Pass(R"({"Bar":{"toc":"Bar.toc","version":"2.0.0","repo":"a/bar","required":true}})");
  EXPECT_EQ(Hits("/src/a-bar.zip"), 1);
  EXPECT_EQ(testing_support::ReadFile(bar / "Bar.toc"), "## Version: 1.0.0\n");
  EXPECT_EQ(testing_support::ReadFile(bar / "Bar.lua"), "old");
  EXPECT_FALSE(fs::exists(GetAddOnsFolder() / "Bar.new"));
  EXPECT_FALSE(fs::exists(GetAddOnsFolder() / "Bar.old"));
}

TEST_F(AddonUpdaterTest, OptionalMissingGitFolderAndRunningGameLeaveAddonsAlone) {
  Pass(R"({"Foo":{"toc":"Foo.toc","version":"1.2.0","repo":"a/foo","required":false}})");
  EXPECT_FALSE(fs::exists(Foo()));

  // A developer's checkout is never overwritten, not even by a reset.
  WriteFile(Foo() / ".git" / "HEAD", "ref: refs/heads/main\n");
  // The reset marker does not override the .git check.
  WriteFile(DataFolder() / "addon_reset_pending", "");
  Pass(kRequiredFoo);
  EXPECT_TRUE(fs::exists(Foo() / ".git" / "HEAD"));
  ASSERT_FALSE(Texts().empty());
  EXPECT_EQ(Texts().back(),
            "Addon update skipped for 'Foo': the folder is a git repository. Remove the .git folder to re-enable "
            "auto-updates.");

  // The first addon that needs work ends the pass: the ones after it are not even looked at.
  fs::remove_all(Foo());
  // The missing required Foo needs work while a game runs, so the pass stops before calling the
  // release API or reaching Bar.
  State().RunningGames = 1;
  Pass(R"({"Foo":{"toc":"Foo.toc","version":"1.2.0","repo":"a/foo","required":true},)"
       R"("Bar":{"toc":"Bar.toc","version":"1.0.0","repo":"a/bar","required":true}})");
  EXPECT_EQ(Downloads(), 0);
  EXPECT_EQ(Hits("/api/repos/a/foo/releases/latest"), 0);
  EXPECT_EQ(LogText().find("'Bar' local="), std::string::npos);
}

// Whatever the feed asks for, an installed addon is never replaced by an older build: not by an
// older latest release, not by an archive whose .toc is older than its tag, not by a reset.
TEST_F(AddonUpdaterTest, AnOlderReleaseNeverReplacesANewerInstall) {
  struct Case {
    const char* installed;
    const char* tag;
    const char* archive_toc;
    bool reset;
    bool replaced;
    bool downloads;
  };
  // An older tag is refused without a download. A newer tag whose .toc is older downloads but does
  // not install. A reset keeps 1.3.0 over 1.2.0 yet reinstalls an equal 1.2.0. "latest" is judged
  // by the archive's 1.2.0.
  for (const Case& c :
       {Case{"1.1.9", "v1.1.0", "1.1.0", false, false, false}, Case{"1.1.9", "v1.2.0", "1.1.0", false, false, true},
        Case{"1.3.0", "v1.2.0", "1.2.0", true, false, false}, Case{"1.2.0", "v1.2.0", "1.2.0", true, true, true},
        Case{"1.1.9", "latest", "1.2.0", false, true, true}}) {
    const std::string label = std::string(c.installed) + " <- " + c.tag + "/" + c.archive_toc;
    PublishFoo(c.tag, c.archive_toc);
    const std::string before = "## Version: " + std::string(c.installed) + "\n";
    // The folder is rebuilt each time, so Foo.lua exists only when this case replaced it.
    fs::remove_all(Foo());
    WriteFile(Foo() / "Foo.toc", before);
    if (c.reset) WriteFile(DataFolder() / "addon_reset_pending", "");
    const int downloads = Downloads();
    Pass(kRequiredFoo);
    EXPECT_EQ(Downloads() - downloads, c.downloads ? 1 : 0) << label;
    EXPECT_EQ(testing_support::ReadFile(Foo() / "Foo.toc"),
              c.replaced ? "## Version: " + std::string(c.archive_toc) + "\n" : before)
        << label;
    EXPECT_EQ(fs::exists(Foo() / "Foo.lua"), c.replaced) << label;
    EXPECT_FALSE(fs::exists(GetAddOnsFolder() / "Foo.new")) << label;
  }
  EXPECT_NE(LogText().find("keeping 'Foo' 1.1.9: the latest release offers the older v1.1.0"), std::string::npos);
  EXPECT_NE(LogText().find("keeping 'Foo' 1.1.9: the release's .toc offers the older 1.1.0"), std::string::npos);
}

TEST_F(AddonUpdaterTest, UnsafeEntriesAreSkippedAndLaterOnesStillRun) {
  // The ".." name and the repository path with ".." are logged and skipped, and Foo after them
  // still installs.
  Pass(R"({"..":{"toc":"x.toc","version":"9","repo":"a/foo","required":true},)"
       R"("Evil":{"toc":"Evil.toc","version":"9","repo":"a/foo/../../x","required":true},)"
       R"("Foo":{"toc":"Foo.toc","version":"1.2.0","repo":"a/foo","required":true}})");
  EXPECT_EQ(Downloads(), 1);
  EXPECT_TRUE(fs::exists(Foo() / "Foo.toc"));
  EXPECT_FALSE(fs::exists(GetAddOnsFolder() / "Evil"));
  EXPECT_NE(LogText().find("unusable folder, toc or repository name (name='..'"), std::string::npos);
}

}  // namespace
}  // namespace update_test
