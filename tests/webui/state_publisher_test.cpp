/*
 * Checks the state snapshot the launcher posts to the page and the smaller event messages. Each
 * test fills the configuration, the shared app state and files on disk, then compares
 * BuildStateJson's text with exact expectations. Tables cover the play and busy flags, the
 * versions read from program files and addon tocs, the locale fields and the name of the program a
 * play would start. The posting tests use a fake page whose posts list records each message in
 * order.
 */
#include "webui/state_publisher.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/app_state.h"
#include "app/config.h"
#include "app/messages.h"
#include "app/ports.h"
#include "json/json_reader.h"
#include "support/pe_fixture.h"
#include "webui/state_sources.h"
#include "webui_fixture.h"

namespace {

namespace fs = std::filesystem;
using testing_support::WriteFile;

class PublisherTest : public WebUiFixture {
 protected:
  // The value of a top-level field as written (strings with their quotes).
  static std::string Field(const std::string& json, const std::string& key) {
    // The needle includes the colon and matches the first occurrence anywhere, nested objects
    // included, which is how "hermes" reaches the member inside versions.
    const std::string needle = "\"" + key + "\":";
    const std::size_t at = json.find(needle);
    // A missing key yields a marker no real value equals, so the comparison fails with a readable
    // value.
    if (at == std::string::npos) return "<missing>";
    std::size_t start = at + needle.size(), end = start;
    // For a string it skips each escaped character and returns the value with both quotes. In
    // "a\"b" the backslash skips the inner quote, so the scan stops at the last one.
    if (json[start] == '"') {
      for (end = start + 1; end < json.size() && json[end] != '"'; ++end)
        if (json[end] == '\\') ++end;
      return json.substr(start, end + 1 - start);
    }
    // Anything else ends at a comma or closing bracket at depth 0. In [1,2],… the inner comma sits
    // at depth 1 and the ']' brings depth back to 0, so [1,2] is returned. A last field such as
    // false} stops at the '}'.
    int depth = 0;
    for (; end < json.size(); ++end) {
      const char c = json[end];
      if (c == '[' || c == '{') ++depth;
      if (c == ']' || c == '}') {
        if (depth == 0) break;
        --depth;
      }
      if (c == ',' && depth == 0) break;
    }
    return json.substr(start, end - start);
  }
};

TEST_F(PublisherTest, ConsoleLinesReachThePageAsWrittenWithoutCarriageReturns) {
  struct Case {
    std::string in, text;
  };
  // The length-13 constructor keeps the embedded NUL and what follows it. Each case must arrive as
  // exactly one hermesLine with every byte intact except carriage returns.
  const Case cases[] = {
      {"plain text", "plain text"},
      {"say \"hi\"", "say \"hi\""},
      {"C:\\Games\\WoW", "C:\\Games\\WoW"},
      {"line\r\nnext", "line\nnext"},
      {"\x1b[32mgreen\x1b[0m", "\x1b[32mgreen\x1b[0m"},
      {std::string("tab\tnul\0bell\x07", 13), std::string("tab\tnul\0bell\x07", 13)},
      {"\x1f\x7f", "\x1f\x7f"},
      {"Grüße ✓ 🎮", "Grüße ✓ 🎮"},
      // A console line in a Windows code page still gives the page one readable message.
      {"caf\xe9 \xff", "caf\xef\xbf\xbd \xef\xbf\xbd"},
  };
  StartWebView();
  for (const Case& c : cases) {
    // Posts are cleared per case so the size check counts only this line's message.
    page->posts.clear();
    webui::PostHermesLine(c.in);
    ASSERT_EQ(page->posts.size(), 1u) << c.in;
    const auto message = nlohmann::json::parse(page->posts[0]);
    EXPECT_EQ(message.at("type"), "hermesLine");
    EXPECT_EQ(message.at("text").get<std::string>(), c.text) << page->posts[0];
  }
}

// Recent entries drop their fourth value, and the PE's fourth version part is not shown. The
// repeated deDE in .build.info appears once in langAvailable, after enUS in the order found.
TEST_F(PublisherTest, FullSnapshotFollowsTheTemplate) {
  const fs::path client = Root() / "client";
  {
    auto config = LockConfig();
    config->InstallPath = "/games/QUORVEL";
    config->ClientPath = client.string();
    config->ClientType = 1;
    config->RealmIndex = 1;
    config->ShowRecordingNotifications = false;
    config->Use41ydNameplates = true;
    config->Recent = {{"/games/QUORVEL", "Main \"one\"\nline", 1, 0}, {"/old", "", 2, 5}};
  }
  WriteFile(client / "_classic_era_" / "WTF" / "Config.wtf", "SET textLocale \"deDE\"\r\n");
  WriteFile(client / ".build.info", "x enUS text? deDE text? deDE text?");
  ASSERT_TRUE(WritePe(client / "HermesProxy.exe", {3, 9, 1, 0}));
  WriteFile(client / "_classic_era_" / "Interface" / "AddOns" / "QUORVEL" / "QUORVEL.toc",
            "## Title: QUORVEL\r\n## Version: 2.3.1\r\n");
  // These flags let the snapshot report recording, replay saving and play as enabled with no
  // worker busy.
  State().SetStatusText("Ready to Play");
  State().Progress = 100;
  State().StartupCheckPending = false;
  State().InstallValid = true;
  State().PlayReady = true;
  State().RecordingActive = true;
  State().HermesActive = true;

  const std::string expected =
      R"({"type":"state","status":"Ready to Play","progress":100,"installPath":"/games/QUORVEL",)"
      R"("recentPaths":[{"path":"/games/QUORVEL","title":"Main \"one\"\nline","type":1},{"path":"/old","title":"","type":2}],)"
      R"("isInstalled":true,"isRecording":true,"canSaveReplay":true,"playEnabled":true,"workerBusy":false,)"
      R"("isLaunching":false,"realmIndex":1,"isDev":false,"clientType":1,"showConsole":true,)"
      R"("showRecordingNotifications":false,"showLangFlag":true,"gameLocale":"deDE","langAvailable":["enUS","deDE"],)"
      R"("launchExe":"WowClassic41yd.exe","versions":{"launcher":"v4.7.8","hermes":"v3.9.1","addon":"v2.3.1",)"
      R"("client":"v1.14.2"},"downloadRunning":false,"downloadPaused":false})";
  EXPECT_EQ(BuildStateJson(), expected);
}

TEST_F(PublisherTest, EmptyInstallationSnapshot) {
  State().SetStatusText("Select a new or existing installation folder");
  const std::string json = BuildStateJson();
  EXPECT_EQ(Field(json, "installPath"), R"("")");
  EXPECT_EQ(Field(json, "recentPaths"), "[]");
  EXPECT_EQ(Field(json, "workerBusy"), "true");  // the start-up check is still pending
  EXPECT_EQ(Field(json, "playEnabled"), "false");
  EXPECT_EQ(Field(json, "showLangFlag"), "false");
  EXPECT_EQ(Field(json, "gameLocale"), R"("enUS")");
  EXPECT_EQ(Field(json, "langAvailable"), "[]");
  EXPECT_EQ(Field(json, "launchExe"), R"("")");
  EXPECT_EQ(Field(json, "versions"), R"({"launcher":"v4.7.8","hermes":"","addon":"","client":""})");
}

TEST_F(PublisherTest, PlayEnabledAndBusyFlags) {
  struct Case {
    const char* name;
    bool client, worker, ffmpeg, startup, launching, play_ready, valid;
    bool busy, enabled;
  };
  // Busy comes from the worker, the ffmpeg download or the start-up check, but not from launching.
  // Play is off while busy or launching, without a client path, and when PlayReady is set but
  // InstallValid is not. With neither of those two set it stays on.
  const Case cases[] = {
      {"ready", true, false, false, false, false, true, true, false, true},
      {"not yet checked", true, false, false, false, false, false, false, false, true},
      {"files there but check failed", true, false, false, false, false, true, false, false, false},
      {"worker", true, true, false, false, false, true, true, true, false},
      {"ffmpeg download", true, false, true, false, false, true, true, true, false},
      {"start-up check", true, false, false, true, false, true, true, true, false},
      {"launching", true, false, false, false, true, true, true, false, false},
      {"no client", false, false, false, false, false, true, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The temporary guard holds the lock only for this assignment.
    LockConfig()->ClientPath = c.client ? "/games/c" : "";
    State().WorkerBusy = c.worker;
    State().FfmpegBootstrapBusy = c.ffmpeg;
    State().StartupCheckPending = c.startup;
    State().Launching = c.launching;
    State().PlayReady = c.play_ready;
    State().InstallValid = c.valid;
    const std::string json = BuildStateJson();
    EXPECT_EQ(Field(json, "workerBusy"), c.busy ? "true" : "false");
    EXPECT_EQ(Field(json, "playEnabled"), c.enabled ? "true" : "false");
    EXPECT_EQ(Field(json, "isLaunching"), c.launching ? "true" : "false");
  }
}

TEST_F(PublisherTest, VersionsFromProgramFiles) {
  const fs::path client = Root() / "client";
  const fs::path hermes = Root() / "proxy" / "HermesProxy.exe";
  struct Case {
    const char* name;
    std::optional<PeFixture> configured;  // at HermesExePath
    std::optional<PeFixture> in_client;   // at ClientPath/HermesProxy.exe
    const char* expected;
  };
  // The configured program wins over the copy in the client folder. A major version of 0 counts as
  // none, so the client copy is used. With no version block anywhere the field is empty.
  const Case cases[] = {
      {"configured program wins", PeFixture{4, 1, 2}, PeFixture{3, 0, 0}, R"("v4.1.2")"},
      {"major 0 counts as none", PeFixture{0, 9, 9}, PeFixture{3, 0, 7}, R"("v3.0.7")"},
      {"missing configured program", std::nullopt, PeFixture{3, 0, 8}, R"("v3.0.8")"},
      {"no version block anywhere", PeFixture{1, 0, 0, 0, true, false}, std::nullopt, R"("")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both folders are wiped each case so a previous case's program cannot answer.
    fs::remove_all(client);
    fs::remove_all(hermes.parent_path());
    if (c.configured) {
      ASSERT_TRUE(WritePe(hermes, *c.configured));
    }
    if (c.in_client) {
      ASSERT_TRUE(WritePe(client / "HermesProxy.exe", *c.in_client));
    }
    {
      auto config = LockConfig();
      config->ClientType = 2;
      config->ClientPath = client.string();
      config->HermesExePath = hermes.string();
    }
    const std::string json = BuildStateJson();
    EXPECT_EQ(Field(json, "hermes"), c.expected);
    // The client version here depends only on ClientType 2, whatever Hermes files exist.
    EXPECT_EQ(Field(json, "client"), R"("v1.12.1")");
  }
}

TEST(TocVersion, ReadsTheVersionLine) {
  struct Case {
    std::string toc, expected;
  };
  // Only a line starting "## Version:" counts, with the space after the hashes. The value is
  // trimmed of spaces, tabs and carriage returns and gets a "v" prefix. The first such line
  // decides, and a file without a final newline still works.
  const Case cases[] = {
      {"## Interface: 11402\n## Version: 2.3.1\r\n", "v2.3.1"},
      {"## Version:v2.3.1\n", "v2.3.1"},
      {"## Version: \t 1.0   \r\r\n## Version: 9.9\n", "v1.0"},
      {"## Title: x\n##Version: 1.0\n", ""},
      {"# Version: 1.0\n", ""},
      {"## Version:   \n## Version: 2.0\n", ""},  // the first version line decides, even empty
      {"", ""},
      {"## Version: 5", "v5"},
  };
  for (const Case& c : cases) EXPECT_EQ(TocVersion(c.toc), c.expected) << c.toc;
}

TEST_F(PublisherTest, LocaleFieldsFollowTheClientType) {
  const fs::path client = Root() / "client";
  WriteFile(client / ".build.info", "enUS speech? enUS text? frFR text?");
  struct Case {
    const char* name;
    int type;
    const char* config_wtf;  // nullptr: none
    const char* game_locale;
    const char *locale, *languages, *flag;
  };
  // The textLocale in Config.wtf comes first, then the saved GameLocale, then enUS. ClientType 2
  // shows no flag and an empty list, and uses enUS whatever the files or config say.
  const Case cases[] = {
      {"Config.wtf decides", 1, "SET textLocale \"frFR\"\n", "deDE", R"("frFR")", R"(["enUS","frFR"])", "true"},
      {"then the saved choice", 1, nullptr, "deDE", R"("deDE")", R"(["enUS","frFR"])", "true"},
      {"then English", 1, nullptr, "", R"("enUS")", R"(["enUS","frFR"])", "true"},
      {"Vanilla has no flag", 2, "SET textLocale \"frFR\"\n", "deDE", R"("enUS")", "[]", "false"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The WTF folder is removed each case so only a case that supplies Config.wtf has one.
    fs::remove_all(client / "_classic_era_");
    if (c.config_wtf) WriteFile(client / "_classic_era_" / "WTF" / "Config.wtf", c.config_wtf);
    {
      auto config = LockConfig();
      config->ClientType = c.type;
      config->ClientPath = client.string();
      config->GameLocale = c.game_locale;
    }
    const std::string json = BuildStateJson();
    EXPECT_EQ(Field(json, "gameLocale"), c.locale);
    EXPECT_EQ(Field(json, "langAvailable"), c.languages);
    EXPECT_EQ(Field(json, "showLangFlag"), c.flag);
  }
}

TEST(LaunchExeName, NamesTheProgramAPlayWouldStart) {
  struct Case {
    const char* name;
    int type;
    bool use41yd;
    const char* custom;
    const char* expected;
  };
  // A custom program wins and is cut to its last part after '/' or '\\'. Otherwise type 1 gives
  // WowClassic41yd.exe or the Arctium file's name depending on Use41ydNameplates, and type 2 gives
  // the Wow_tweaked file's name either way.
  const Case cases[] = {
      {"41-yard client", 1, true, "", "WowClassic41yd.exe"},
      {"loader", 1, false, "", "Arctium WoW Launcher.exe"},
      {"custom program wins", 1, true, "/opt/tools/MyWow.exe", "MyWow.exe"},
      {"Windows-style custom path", 2, false, "C:\\Games\\Custom.exe", "Custom.exe"},
      {"Vanilla", 2, true, "", "Wow_tweaked.exe"},
      {"bare name", 0, false, "Bare.exe", "Bare.exe"},
  };
  for (const Case& c : cases) {
    LauncherConfig config;
    config.ClientType = c.type;
    config.Use41ydNameplates = c.use41yd;
    config.CustomLaunchExe = c.custom;
    config.ArctiumExePath = "/games/c/Arctium WoW Launcher.exe";
    config.WowTweakedExePath = "/games/v/Wow_tweaked.exe";
    EXPECT_EQ(LaunchExeName(config), c.expected) << c.name;
  }
}

TEST_F(PublisherTest, PostsOnlyChangesUnlessForced) {
  State().SetStatusText("Checking for updates...");
  // Nothing is remembered here, so the first unforced post after the page starts still goes out.
  webui::PostStateToWebView(true);  // before the page exists: dropped and not remembered
  EXPECT_TRUE(page->posts.empty());

  StartWebView();
  webui::PostStateToWebView(false);
  // An unforced post matching the last one sent is skipped; a forced one is always sent.
  webui::PostStateToWebView(false);
  EXPECT_EQ(page->posts.size(), 1u);
  webui::PostStateToWebView(true);
  EXPECT_EQ(page->posts.size(), 2u);
  State().Progress = 42;
  webui::PostStateToWebView(false);
  ASSERT_EQ(page->posts.size(), 3u);
  EXPECT_EQ(Field(page->posts.back(), "progress"), "42");

  // The status line is logged once per change, not per post.
  State().SetStatusText("Say \"hi\" C:\\x");
  webui::PostStateToWebView(false);
  webui::PostStateToWebView(true);
  EXPECT_EQ(Field(page->posts.back(), "status"), R"("Say \"hi\" C:\\x")");
  const std::string log = LogText();
  EXPECT_NE(log.find("PostStateToWebView: status='Checking for updates...' playReady=false playEnabled=false "
                     "workerBusy=true\r\n"),
            std::string::npos);
  EXPECT_NE(log.find("PostStateToWebView: status='Say \"hi\" C:\\x' playReady=false"), std::string::npos);
  // find equal to rfind means the first status was logged only once across its several posts.
  EXPECT_EQ(log.find("status='Checking"), log.rfind("status='Checking"));
}

TEST_F(PublisherTest, LargeSnapshotsArePostedWhole) {
  StartWebView();
  {
    auto config = LockConfig();
    // Six 3000-character paths push the snapshot past 18000 bytes; the check on its end shows it
    // was not cut short.
    for (int i = 0; i < 6; ++i) config->Recent.push_back({std::string(3000, 'a' + i), std::string(60, 'T'), 1, 0});
  }
  webui::PostStateToWebView(false);
  ASSERT_EQ(page->posts.size(), 1u);
  EXPECT_GT(page->posts[0].size(), 18000u);
  EXPECT_TRUE(page->posts[0].ends_with(R"("downloadPaused":false})"))
      << page->posts[0].substr(page->posts[0].size() - 40);
}

TEST_F(PublisherTest, EventMessages) {
  // Each message is expected once the page starts, in the order sent.
  webui::PostHermesLine("early");  // no page yet: dropped
  StartWebView();
  webui::PostHermesLine("\x1b[31mError:\x1b[0m \"proxy\" <b>\r");
  webui::ShowUiModal("ptr");
  webui::PostUiJson(R"({"type":"hideModal"})");
  // A message delivered from outside reaches the page unchanged.
  ports::Page().DeliverWebMessage(R"({"type":"newsData","data":[]})");
  const std::vector<std::string> expected = {
      R"({"type":"hermesLine","text":"\u001b[31mError:\u001b[0m \"proxy\" <b>"})",
      R"({"type":"showModal","modal":"ptr"})",
      R"({"type":"hideModal"})",
      R"({"type":"newsData","data":[]})",
  };
  EXPECT_EQ(page->posts, expected);
}

}  // namespace
