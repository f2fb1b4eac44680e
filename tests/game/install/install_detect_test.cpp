/*
 * Tests install detection: which client executable a folder search finds and which root it
 * reports, and the warnings for cloud-synced and system folders. Detection is checked against
 * temporary folder layouts, and through the `OneDriveCommercial` and `HOME` environment variables,
 * which are set for the test and restored after.
 */
#include "game/install_detect.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "support/app_fixture.h"

namespace {

namespace fs = std::filesystem;
using testing_support::MakeTempFolder;
using testing_support::WriteFile;

// Searches at most two levels down. Classic Era wins at equal depth, but a shallower Vanilla
// program beats a deeper Classic Era one. The root is the folder holding `_classic_era_`, or the
// program's own folder otherwise.
TEST(FindClientExe, LayoutsAndTheirClientRoots) {
  struct Case {
    const char* name;
    std::vector<const char*> files;  // relative to the folder searched
    const char* search;              // relative folder handed to the search
    const char* program;             // expected, relative; nullptr: nothing found
    const char* root;
    int type;
  };
  const Case cases[] = {
      {"both clients: Classic Era wins",
       {"_classic_era_/WowClassic.exe", "Wow_tweaked.exe"},
       "",
       "_classic_era_/WowClassic.exe",
       "",
       1},
      {"the _classic_era_ folder itself: parent is the root",
       {"_classic_era_/WowClassic.exe"},
       "_classic_era_",
       "_classic_era_/WowClassic.exe",
       "",
       1},
      {"launcher layout with client/",
       {"client/_classic_era_/WowClassic.exe"},
       "",
       "client/_classic_era_/WowClassic.exe",
       "client",
       1},
      {"Vanilla in _classic_era_", {"_classic_era_/Wow_tweaked.exe"}, "", "_classic_era_/Wow_tweaked.exe", "", 2},
      {"two levels down", {"a/b/Wow_tweaked.exe"}, "", "a/b/Wow_tweaked.exe", "a/b", 2},
      {"a shallower Vanilla beats a deeper Classic Era",
       {"x/_classic_era_/WowClassic.exe", "Wow_tweaked.exe"},
       "",
       "Wow_tweaked.exe",
       "",
       2},
      {"three levels down is too deep", {"a/b/c/Wow_tweaked.exe"}, "", nullptr, "", 0},
      {"empty folder", {}, "", nullptr, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = MakeTempFolder("find");
    for (const char* f : c.files) WriteFile(dir / f, "x");
    const auto found = FindClientExe(dir / c.search, 2);
    if (!c.program) {
      EXPECT_FALSE(found.has_value());
    } else {
      ASSERT_TRUE(found.has_value());
      EXPECT_EQ(found->program, dir / c.program);
      // `dir / ""` ends in a separator, so both sides are compared without one.
      EXPECT_EQ(WithoutTrailingSeparator(found->root), WithoutTrailingSeparator(dir / c.root));
      EXPECT_EQ(found->type, c.type);
    }
    fs::remove_all(dir);
  }
}

// Names match in any case. A path that starts with the `OneDriveCommercial` folder counts as
// OneDrive, whatever its name.
TEST(DetectCloudFolder, NamesAndEnvironmentPrefixes) {
  setenv("OneDriveCommercial", "/home/u/Work Files", 1);
  struct Case {
    const char* path;
    const char* expected;
  };
  const Case cases[] = {
      {"/home/u/OneDrive/Games", "OneDrive"},
      {"/home/u/ONEDRIVE - Company/x", "OneDrive"},
      {"/home/u/Dropbox", "Dropbox"},
      {"/media/u/GoogleDrive/wow", "Google Drive"},
      {"/mnt/g/My Drive/wow", "Google Drive"},
      {"G:\\My Drive\\wow", "Google Drive"},
      {"/home/u/pCloudDrive/wow", "pCloud"},
      {"/home/u/work files/wow", "OneDrive"},  // prefix of $OneDriveCommercial, any case
      {"/home/u/Games/wow", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(DetectCloudFolder(c.path), c.expected) << c.path;
  // Unset so later tests see no such variable.
  unsetenv("OneDriveCommercial");
}

// Paths are normalised first, so `..` reaching `/etc` counts. Only whole components match: `/usr2`
// does not. Wine `drive_c` system folders get Windows names. Home, mount and media folders below
// `/var`, `/run` and `/opt` are allowed.
TEST(DetectProtectedFolder, SystemFoldersAndWinePrefixes) {
  struct Case {
    const char* path;
    const char* expected;
  };
  const Case cases[] = {
      {"/usr", "/usr"},
      {"/usr/share/games/", "/usr"},
      {"/opt/wow", "/opt"},
      {"/lib64/x", "/lib64"},
      {"/home/u/../../etc/wow", "/etc"},
      {"/usr2/games", ""},
      {"/opt games/wow", ""},
      {"/home/u/.wine/drive_c/windows/system32", "the Windows folder"},
      {"/home/u/.wine/drive_c/Program Files (x86)/WoW", "Program Files (x86)"},
      {"/home/u/.wine/drive_c/program files/WoW", "Program Files"},
      {"/home/u/.wine/drive_c/Program Files Games/WoW", ""},
      {"/home/u/.wine/drive_c/Games/WoW", ""},
      {"/home/u/usr/wow", ""},
      {"", ""},
      // Homes and drives below system folders are the player's own.
      {"/var/home/u/Games/WoW", ""},
      {"/var/home", "/var"},
      {"/var/lib/wow", "/var"},
      {"/run/media/u/Games/WoW", ""},
      {"/run/user/1000/wow", "/run"},
      {"/media/u/drive/WoW", ""},
      {"/mnt/games/WoW", ""},
      {"/opt/homes/player/WoW", ""},
      {"/opt/homes/player/.wine/drive_c/windows", "the Windows folder"},
  };
  const char* saved = std::getenv("HOME");
  const std::string home = saved ? saved : "";
  // HOME lies under `/opt`. This shows a home beats the `/opt` rule, while a Wine Windows folder
  // inside it is still flagged.
  setenv("HOME", "/opt/homes/player", 1);
  for (const Case& c : cases) EXPECT_EQ(DetectProtectedFolder(c.path), c.expected) << c.path;
  if (saved)
    setenv("HOME", home.c_str(), 1);
  else
    unsetenv("HOME");
}

}  // namespace
