/*
 * Tests how the client's locales are read: the text locale from Config.wtf, the locales offered in
 * `.build.info`, and where the AddOns folder lies for each client type and layout. Cases run
 * against fresh temporary folders, filled with byte-exact files.
 */
#include "game/game_locale.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/config.h"
#include "game/addons_folder.h"

namespace {

namespace fs = std::filesystem;

// Each case reuses the same name, so the folder is wiped first to keep earlier cases' files from
// leaking in.
fs::path FreshDir(const char* name) {
  const fs::path dir = fs::path(::testing::TempDir()) / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// Binary mode writes the bytes unchanged, so the CR LF and LF in the cases stay as given.
void WriteFile(const fs::path& file, const std::string& bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << bytes;
}

// Matching is case-insensitive and allows leading blanks and tabs, and the first valid
// `textLocale` line wins. A line without two quotes is skipped. Each byte becomes one code point:
// `\xE9` reads back as UTF-8 `\xC3\xA9`.
TEST(ReadConfigLocale, FindsTheTextLocaleLine) {
  struct Case {
    const char* name;
    const char* config;  // nullptr: no Config.wtf at all
    const char* expected;
  };
  const Case cases[] = {
      {"missing file", nullptr, ""},
      {"plain", "SET portal \"x\"\r\nSET textLocale \"deDE\"\r\nSET audioLocale \"enUS\"\r\n", "deDE"},
      {"other letter case and indent", "  \tset TEXTLOCALE \"frFR\"\n", "frFR"},
      {"first line wins", "SET textLocale \"esES\"\nSET textLocale \"ruRU\"\n", "esES"},
      {"line without two quotes is skipped", "SET textLocale \"broken\nSET textLocale \"itIT\"\n", "itIT"},
      {"no line break at the end", "SET textLocale \"koKR\"", "koKR"},
      {"audio locale alone does not count", "SET audioLocale \"deDE\"\n", ""},
      {"prefix needs its blank", "SET textLocaleX \"deDE\"\n", ""},
      {"bytes widen one by one", "SET textLocale \"a\xE9\"\n", "a\xC3\xA9"},
  };
  for (const auto& c : cases) {
    // A fresh folder per case. In the missing-file case, there is then no Config.wtf from an
    // earlier case.
    const fs::path root = FreshDir("config_locale");
    if (c.config) WriteFile(root / "_classic_era_" / "WTF" / "Config.wtf", c.config);
    EXPECT_EQ(ReadConfigLocale(root), c.expected) << c.name;
  }
}

// A locale is the four ASCII letters directly before ` text?`, listed once in order of first
// appearance. In `xxesES text?` those four are `esES`. In `US text?` there are too few.
TEST(TextLocales, ListsWordsBeforeTextTags) {
  struct Case {
    const char* name;
    std::string build_info;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"order of first appearance", "enUS text?|deDE text?|deDE text?", {"enUS", "deDE"}},
      {"speech tags do not count", "enUS speech?|enUS text?|deDE text?", {"enUS", "deDE"}},
      {"needs a blank before the tag", "enUStext? frFR text?", {"frFR"}},
      {"only four ASCII letters", "en1S text? ==== text? ruRU text?", {"ruRU"}},
      {"tag too close to the start", "US text?", {}},
      {"tag at the very start of a word run", "xxesES text?", {"esES"}},
      {"nothing", "Branch!STRING:0|Active!DEC:1", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(TextLocalesIn(c.build_info), c.expected) << c.name;
}

TEST(TextLocales, ReadFromTheClientFolder) {
  const fs::path root = FreshDir("text_locales");
  // Without `.build.info` the list is empty rather than an error.
  EXPECT_EQ(ReadTextLocales(root), std::vector<std::string>{});  // no .build.info
  WriteFile(
      root / ".build.info",
      "Branch!STRING:0|Tags!STRING:0\neu|Windows x86_64 EU? enUS speech?:Windows x86_64 EU? enUS text?:deDE text?\n");
  EXPECT_EQ(ReadTextLocales(root), (std::vector<std::string>{"enUS", "deDE"}));
}

TEST(AddOnsFolder, FollowsTheClientLayout) {
  const fs::path root = FreshDir("addons_layout");
  const fs::path era = root / "_classic_era_" / "Interface" / "AddOns";
  // Type 1 always uses `_classic_era_`.
  EXPECT_EQ(GetAddOnsFolder(1, root), era);
  EXPECT_EQ(GetAddOnsFolder(2, root), root / "Interface" / "AddOns");  // Vanilla without _classic_era_
  fs::create_directories(root / "_classic_era_");
  // Type 2 follows the `_classic_era_` folder only once it exists.
  EXPECT_EQ(GetAddOnsFolder(2, root), era);
  // A Vanilla program in the root owns the layout even beside a "_classic_era_" folder.
  WriteFile(root / "Wow_tweaked.exe", "MZ");
  EXPECT_EQ(GetAddOnsFolder(2, root), root / "Interface" / "AddOns");
  EXPECT_EQ(GetAddOnsFolder(1, root), era);
  fs::remove(root / "Wow_tweaked.exe");

  // The no-argument form reads ClientType and ClientPath from the shared configuration, so the
  // configuration is reset before and after.
  ResetConfigForTest();
  {
    auto config = LockConfig();
    config->ClientType = 2;
    config->ClientPath = root.string();
  }
  EXPECT_EQ(GetAddOnsFolder(), era);
  ResetConfigForTest();
}

}  // namespace
