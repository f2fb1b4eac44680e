/*
 * Tests the functions that rewrite the game's settings files: Config.wtf lines for portal,
 * nameplate distance and locale, the proxy's ServerAddress entry, realm selection, and the
 * read-only marking of build files. The fixture makes a client root with an empty
 * `_classic_era_/WTF` folder and installs two logon hosts. The realm test checks that `ApplyRealm`
 * writes one of those hosts into the client's files. Each test writes a file, calls one function
 * and compares the resulting bytes.
 */
#include "game/game_config_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/config.h"
#include "app/endpoints.h"
#include "app/ini_file.h"
#include "support/app_fixture.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ReadFile;
using testing_support::WriteFile;

// Gives each test a client root under the app fixture's temporary root, plus known logon hosts.
class GameConfigFiles : public testing_support::AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    root = Root() / "client";
    // `PrepareConfigWtf` creates nothing when this folder is absent, as the locale test shows.
    // Without it, every rewrite case would read back no file.
    fs::create_directories(root / "_classic_era_" / "WTF");
    EndpointSettings e;
    e.LiveLogonHost = "live.example";
    e.TestLogonHost = "ptr.example";
    // `ApplyRealm` writes these hosts. Realm 1 gets `ptr.example`, and realms 0 and 2 get
    // `live.example`.
    SetEndpointsForTest(e);
  }
  // The Config.wtf that `PrepareConfigWtf` and `SetConfigLocale` edit for this root.
  [[nodiscard]] fs::path Wtf() const { return ConfigWtfPath(root); }
  fs::path root;
};

TEST_F(GameConfigFiles, PrepareConfigWtfRewritesOnlyItsLinesAndKeepsEndings) {
  struct Case {
    const char* name;
    std::string before;
    bool use41yd;
    std::string expected;
  };
  const std::string portal = "SET portal \"127.0.0.1\"";
  const std::string nameplate = "SET nameplateMaxDistance \"41\"";
  // In the first case, `set PORTAL` matches despite the case and indent and keeps its CR LF. The
  // second portal line keeps its LF. The nameplate line is missing, so it is appended with CR LF.
  const Case cases[] = {
      {"other letter case, indent and both endings", "  set PORTAL \"old\"\r\nSET gxWindow \"1\"\nSET portal \"x\"\n",
       true, portal + "\r\nSET gxWindow \"1\"\n" + portal + "\n" + nameplate + "\r\n"},
      {"no final line feed gets CR LF before the appended lines", "SET gxWindow \"1\"", true,
       "SET gxWindow \"1\"\r\n" + portal + "\r\n" + nameplate + "\r\n"},
      {"a replaced last line without ending stays without one until the appends", "SET nameplateMaxDistance \"20\"",
       true, nameplate + "\r\n" + portal + "\r\n"},
      {"41-yard off drops the nameplate line", "SET nameplateMaxDistance \"41\"\r\nSET portal \"x\"\r\n", false,
       portal + "\r\n"},
      {"blank lines are never settings", "\r\n   \nSET portalX \"keep\"\n", false,
       "\r\n   \nSET portalX \"keep\"\n" + portal + "\r\n"},
      {"empty file", "", false, portal + "\r\n"},
  };
  // Each case overwrites the same file, so no case depends on what an earlier one left.
  for (const Case& c : cases) {
    WriteFile(Wtf(), c.before);
    // An empty locale adds no locale lines, as the empty-file case shows: the output is the portal
    // line alone.
    PrepareConfigWtf(root, "", c.use41yd);
    EXPECT_EQ(ReadFile(Wtf()), c.expected) << c.name;
  }
}

TEST_F(GameConfigFiles, PrepareConfigWtfLocaleChoice) {
  // The file's own textLocale wins over the setting and is written to both locale lines.
  WriteFile(Wtf(), "SET textLocale \"frFR\"\nSET audioLocale \"enUS\"\n");
  // The file says frFR and the setting says deDE, so frFR is written. Only the audioLocale line
  // changes, and the portal line is appended after it.
  PrepareConfigWtf(root, "deDE", false);
  EXPECT_EQ(ReadFile(Wtf()), "SET textLocale \"frFR\"\nSET audioLocale \"frFR\"\nSET portal \"127.0.0.1\"\r\n");

  // Missing file, WTF folder present: created with the setting's locale.
  fs::remove(Wtf());
  // Appended lines come in this order: portal, nameplate, textLocale, then audioLocale, each
  // ending in CR LF.
  PrepareConfigWtf(root, "deDE", true);
  EXPECT_EQ(ReadFile(Wtf()),
            "SET portal \"127.0.0.1\"\r\nSET nameplateMaxDistance \"41\"\r\nSET textLocale \"deDE\"\r\n"
            "SET audioLocale \"deDE\"\r\n");

  // A locale that would add a line of its own is not written.
  fs::remove(Wtf());
  // A locale holding a quote and CR LF is dropped whole rather than trimmed, so only the portal
  // line appears.
  PrepareConfigWtf(root, "enUS\"\r\nSET evil \"1", false);
  EXPECT_EQ(ReadFile(Wtf()), "SET portal \"127.0.0.1\"\r\n");

  // No WTF folder: the game has not run yet, nothing is created.
  fs::remove_all(root / "_classic_era_" / "WTF");
  PrepareConfigWtf(root, "deDE", true);
  EXPECT_FALSE(fs::exists(root / "_classic_era_" / "WTF"));
}

TEST_F(GameConfigFiles, ReadOnlyConfigIsRewrittenAndNoTemporaryStays) {
  WriteFile(Wtf(), "SET portal \"x\"\n");
  fs::permissions(Wtf(), fs::perms::owner_read | fs::perms::group_read);
  // The file starts without owner write permission. It must still be rewritten, and must end up
  // writable again.
  PrepareConfigWtf(root, "", false);
  EXPECT_EQ(ReadFile(Wtf()), "SET portal \"127.0.0.1\"\n");
  EXPECT_NE(fs::status(Wtf()).permissions() & fs::perms::owner_write, fs::perms::none);
  int files = 0;
  // Exactly one entry in the WTF folder means the rewrite left no temporary file beside
  // Config.wtf.
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(Wtf().parent_path())) ++files;
  EXPECT_EQ(files, 1);
}

TEST_F(GameConfigFiles, SetConfigLocaleEditsOnlyAnExistingFile) {
  // There is no Config.wtf yet, so nothing may be created.
  SetConfigLocale(root, "deDE");
  EXPECT_FALSE(fs::exists(Wtf()));

  // The last line lacks an ending. It gains CR LF before textLocale is appended, while audioLocale
  // is replaced in place.
  WriteFile(Wtf(), "SET audioLocale \"enUS\"\r\nSET portal \"x\"");
  SetConfigLocale(root, "deDE");
  EXPECT_EQ(ReadFile(Wtf()), "SET audioLocale \"deDE\"\r\nSET portal \"x\"\r\nSET textLocale \"deDE\"\r\n");

  // The configured-installation form only acts on Classic Era.
  {
    // The block ends the guard before `SetConfigLocale` reads the configuration.
    ConfigGuard cfg;
    cfg->ClientType = 2;
    cfg->ClientPath = root.string();
  }
  // The no-argument-root form uses the configured ClientPath. With ClientType 2 it must leave the
  // file untouched.
  SetConfigLocale("frFR");
  EXPECT_EQ(ReadFile(Wtf()).find("frFR"), std::string::npos);
  // The temporary lock from `LockConfig` is released at the end of this statement, before the next
  // call.
  LockConfig()->ClientType = 1;
  SetConfigLocale("frFR");
  EXPECT_NE(ReadFile(Wtf()).find("SET textLocale \"frFR\"\r\n"), std::string::npos);
}

// The first exact-case `key="ServerAddress"` is found, and the next `value="..."` after it is
// replaced, even when that value belongs to a later element. Without a key or a closing quote the
// result is nullopt.
TEST(WithServerAddress, ReplacesTheFirstServerAddressValue) {
  struct Case {
    const char* name;
    const char* text;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"plain", R"(<add key="ServerAddress" value="old.host" /><add key="Other" value="x" />)",
       R"(<add key="ServerAddress" value="new.host" /><add key="Other" value="x" />)"},
      {"empty value", R"(<add key="ServerAddress" value="" />)", R"(<add key="ServerAddress" value="new.host" />)"},
      {"no value attribute: the next element's value", R"(<add key="ServerAddress" /><add key="Port" value="1" />)",
       R"(<add key="ServerAddress" /><add key="Port" value="new.host" />)"},
      {"only the first key", R"(<add key="ServerAddress" value="a" /><add key="ServerAddress" value="b" />)",
       R"(<add key="ServerAddress" value="new.host" /><add key="ServerAddress" value="b" />)"},
      {"no key", R"(<add key="serveraddress" value="a" />)", std::nullopt},
      {"no closing quote", R"(<add key="ServerAddress" value="a)", std::nullopt},
      {"too short", R"(key="ServerAddress)", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(WithServerAddress(c.text, "new.host"), c.expected) << c.name;
}

// Leading blanks are skipped and trailing non-digits ignored, so `"  42ms"` reads as 42.
// Non-numbers, out-of-range numbers, a missing value and blanks around `=` all give the default,
// -1.
TEST(ReadHermesConfigInt, ReadsTheValueOrTheDefault) {
  struct Case {
    const char* text;
    int expected;
  };
  const Case cases[] = {
      {R"(<add key="ServerSpellDelay" value="0" />)", 0},
      {R"(<add key="ServerSpellDelay" value="  42ms" />)", 42},
      {R"(<add key="ServerSpellDelay" value="-5" />)", -5},
      {R"(<add key="ServerSpellDelay" value="abc" />)", -1},
      {R"(<add key="ServerSpellDelay" value="99999999999" />)", -1},
      {R"(<add key="ServerSpellDelay" />)", -1},
      {R"(<add key = "ServerSpellDelay" value="3" />)", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(ReadHermesConfigInt(c.text, "ServerSpellDelay", -1), c.expected) << c.text;
}

TEST_F(GameConfigFiles, ApplyRealmPointsTheInstallationAtTheRealmsHost) {
  const fs::path hermes = Root() / "hermes";
  const std::string config =
      "<configuration>\r\n  <add key=\"ServerAddress\" value=\"somewhere\" />\r\n</configuration>";
  WriteFile(hermes / "HermesProxy.config", config);
  {
    ConfigGuard cfg;
    cfg->ClientType = 1;
    cfg->HermesExePath = (hermes / "HermesProxy.exe").string();
  }
  // Realm 1 points the proxy config beside HermesExePath at the PTR host. It also stores
  // RealmIndex in the ini file and in the live configuration.
  ApplyRealm(1);
  EXPECT_EQ(ReadFile(hermes / "HermesProxy.config"),
            "<configuration>\r\n  <add key=\"ServerAddress\" value=\"ptr.example\" />\r\n</configuration>");
  EXPECT_EQ(IniFile::Load(ConfigPath()).Get("Launcher", "RealmIndex"), "1");
  EXPECT_EQ(ConfigSnapshot().RealmIndex, 1);
  ApplyRealm(2);  // the development realm also logs on to the live host
  EXPECT_NE(ReadFile(hermes / "HermesProxy.config").find("value=\"live.example\""), std::string::npos);

  const fs::path vanilla = Root() / "vanilla";
  fs::create_directories(vanilla);
  WriteFile(vanilla / "realmlist.wtf", "set realmlist old\r\nset patchlist x\r\n");
  {
    ConfigGuard cfg;
    cfg->ClientType = 2;
    cfg->HermesExePath.clear();
    // With ClientType 2 and no proxy path, the realm goes to `realmlist.wtf` beside this
    // executable.
    cfg->WowTweakedExePath = (vanilla / "Wow_tweaked.exe").string();
  }
  ApplyRealm(0);
  // The file is replaced by one realmlist line, so the old patchlist line is gone.
  EXPECT_EQ(ReadFile(vanilla / "realmlist.wtf"), "set realmlist live.example\r\n");
}

// Covers both `.build.info` files and the Classic Era program, all starting with every write bit
// set.
TEST_F(GameConfigFiles, MarkBuildFilesReadOnlyClearsEveryWriteBit) {
  const fs::path files[] = {root / ".build.info", root / "_classic_era_" / ".build.info",
                            root / "_classic_era_" / "WowClassic.exe"};
  for (const fs::path& f : files) {
    WriteFile(f, "x");
    fs::permissions(f, fs::perms::owner_all | fs::perms::group_write | fs::perms::others_write);
  }
  MarkBuildFilesReadOnly(root);
  for (const fs::path& f : files) {
    const fs::perms p = fs::status(f).permissions();
    EXPECT_EQ(p & (fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write), fs::perms::none) << f;
    // Only write bits are cleared: the owner's execute bit must survive.
    EXPECT_NE(p & fs::perms::owner_exec, fs::perms::none) << f;
  }
}

}  // namespace
