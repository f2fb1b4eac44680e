/*
 * Checks how the launcher's desktop and menu entries are made, kept current and left deleted, and
 * how entry text quotes the program path. The fixture points the launcher's program path at a
 * folder under Root() before each test and clears it afterwards. EnsureDesktopShortcut takes true
 * for a start and false for an installation. The "ShortcutCreated" flag in the config records that
 * the entry was made once.
 */
#include "update/desktop_shortcut.h"

#include <gtest/gtest.h>

#include "app/config.h"
#include "app/ini_file.h"
#include "platform/paths.h"
#include "support/app_fixture.h"
#include "update/program_file.h"

namespace update_test {
namespace {
namespace fs = std::filesystem;
using testing_support::ReadFile;

class DesktopShortcutTest : public testing_support::AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    // Every test starts with the program at Root()/opt/quorvel-launcher, so the expected Exec and
    // Path lines are known in advance.
    MoveProgramTo(Root() / "opt" / "quorvel-launcher");
  }
  void TearDown() override {
    // Clearing the path here keeps the test path from leaking into later tests in the same
    // process.
    SetLauncherProgramPathForTest({});
    AppFixture::TearDown();
  }
  void MoveProgramTo(const fs::path& program) { SetLauncherProgramPathForTest(program); }
  fs::path OnDesktop() const { return platform::DesktopFolder() / "QUORVEL.desktop"; }
  fs::path InMenu() const { return Root() / "data" / "applications" / "QUORVEL.desktop"; }
  // Reads the flag from the "Launcher" section and falls back to "0" when the key is absent.
  std::string Created() const { return IniFile::Load(ConfigPath()).GetString("Launcher", "ShortcutCreated", "0", 8); }
};

TEST_F(DesktopShortcutTest, MadeOnceAfterInstallingRefreshedAtStartAndNeverBroughtBack) {
  // A start before any installation does not create the entry, and the flag stays at its default.
  EnsureDesktopShortcut(true);  // first start, nothing installed yet
  EXPECT_FALSE(fs::exists(OnDesktop()));
  EXPECT_EQ(Created(), "0");

  EnsureDesktopShortcut(false);  // the first installation
  ASSERT_TRUE(fs::exists(OnDesktop()));
  EXPECT_TRUE(fs::exists(InMenu()));
  EXPECT_EQ(Created(), "1");
  const std::string entry = ReadFile(OnDesktop());
  EXPECT_NE(entry.find("Comment=QUORVEL Launcher\n"), std::string::npos);
  // Exec holds the whole program path in quotes. Path holds its folder, so
  // Root()/opt/quorvel-launcher gives Path=Root()/opt.
  EXPECT_NE(entry.find("Exec=\"" + (Root() / "opt" / "quorvel-launcher").string() + "\"\n"), std::string::npos);
  EXPECT_NE(entry.find("Path=" + (Root() / "opt").string() + "\n"), std::string::npos);
  EXPECT_NE(entry.find("Icon=" + (DataFolder() / "quorvel.png").string() + "\n"), std::string::npos);
  // Bytes 1 to 3 of a PNG file spell "PNG", so this shows the icon was written as an image.
  EXPECT_EQ(ReadFile(DataFolder() / "quorvel.png").substr(1, 3), "PNG");

  // The user moves the program: the next start points the entries at the new place.
  MoveProgramTo(Root() / "games" / "quorvel-launcher");
  EnsureDesktopShortcut(true);
  EXPECT_NE(ReadFile(OnDesktop()).find("Path=" + (Root() / "games").string() + "\n"), std::string::npos);
  EXPECT_NE(ReadFile(InMenu()).find("Path=" + (Root() / "games").string() + "\n"), std::string::npos);

  // Deleted by the user: neither a start nor a later installation brings it back.
  fs::remove(OnDesktop());
  // Because the flag is "1", neither a start nor an installation recreates the deleted desktop
  // entry, while the menu entry stays.
  EnsureDesktopShortcut(true);
  EnsureDesktopShortcut(false);
  EXPECT_FALSE(fs::exists(OnDesktop()));
  EXPECT_TRUE(fs::exists(InMenu()));
}

TEST(DesktopEntryTextTest, PathsAreQuotedAndEscapedForTheExecLine) {
  // In the written text, "%" becomes "%%", and each of a double quote, "$" and "`" gets two
  // backslashes before it. A backslash becomes four backslashes, and the space is left as it is
  // inside the quotes.
  const std::string entry = DesktopEntryText("/home/a b/100%/q\"$`\\x/quorvel-launcher", "/i.png");
  EXPECT_NE(entry.find("Exec=\"/home/a b/100%%/q\\\\\"\\\\$\\\\`\\\\\\\\x/quorvel-launcher\"\n"), std::string::npos)
      << entry;
  // A newline in the path gives empty text rather than an entry with an extra key line.
  EXPECT_TRUE(DesktopEntryText("/a\nExec=evil/quorvel-launcher", "/i.png").empty());
}

}  // namespace
}  // namespace update_test
