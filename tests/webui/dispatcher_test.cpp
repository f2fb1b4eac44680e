/*
 * Tests that DispatchUiAction turns each JSON action from the page into one posted window message,
 * an answer to a waiting modal, a direct window, update or page call, or nothing at all. The
 * fixture captures posted messages, which TakePosted drains, along with the page's posts and the
 * fake desktop window, so each case dispatches once and then inspects those captures.
 * ShellOpenTest puts an xdg-open script first on PATH that appends its argument count and first
 * argument to a log file, and the open actions are checked by reading that log. Opens run as child
 * processes, so every check also opens a marker address and polls the log until the marker shows
 * up.
 */
#include "webui/dispatcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>

#include "app/app_state.h"
#include "app/config.h"
#include "app/endpoints.h"
#include "app/messages.h"
#include "app/ports.h"
#include "base/log.h"
#include "support/fake_ports.h"
#include "webui/web_host.h"
#include "webui_fixture.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ReadFile;
using testing_support::WriteFile;

// Adds nothing to WebUiFixture and only names the suite shared by these tests.
class DispatcherTest : public WebUiFixture {};

// The one message a case must post: its id, its wparam and, when set, the string attached to it,
// which is read back with Get<std::string>.
struct Expected {
  std::uint32_t id;
  std::uint64_t wparam;
  std::optional<std::string> payload;  // the owned text travelling with the message
};

// Pairs raw page text with its expected message; the text need not be valid JSON, as the "not json
// at all" case shows.
struct PostCase {
  const char* json;
  std::optional<Expected> expected;  // nothing: the action posts nothing
};

// Copies the raw request, so a case can require that the whole request travels as the payload
// rather than fields decoded from it.
std::string WholeText(const char* json) { return json; }

// The table separates actions that carry nothing, actions that forward the whole request for the
// window procedure to parse, and actions that extract one value: a decoded path as the payload, or
// setRealm's index as wparam (0 when the index is absent). An empty or missing path posts nothing,
// while a missing realm index still posts.
TEST_F(DispatcherTest, ActionsPostTheirMessages) {
  const char* kTitle = R"({"action":"setRecentPathTitle","path":"/g/wow","title":"Main"})";
  const char* kStartStop = R"({"action":"recordSettingsStartStop","minutes":5,"fps":30})";
  const char* kRecClose = R"({"action":"recordSettingsClose","minutes":5})";
  const char* kIndicator = R"({"action":"recIndicatorApply","showRecIndicator":true})";
  const char* kGeneral = R"({"action":"generalSettingsClose","use41ydNameplates":false})";
  const char* kReset = R"({"action":"generalSettingsResetUi","showRecordingNotifications":true})";
  const char* kLocale = R"({"action":"setGameLocale","locale":"deDE"})";
  const PostCase cases[] = {
      {R"({"action":"startGame"})", Expected{WM_COMMAND, CMD_PLAY, {}}},
      {R"({"action":"browse"})", Expected{WM_COMMAND, CMD_BROWSE, {}}},
      {R"({"action":"openFolder"})", Expected{WM_COMMAND, CMD_OPEN_FOLDER, {}}},
      // Both recording actions post the toggle, so "startRecording" during a recording stops it.
      {R"({"action":"startRecording"})", Expected{WM_COMMAND, CMD_TOGGLE_RECORDING, {}}},
      {R"({"action":"stopRecording"})", Expected{WM_COMMAND, CMD_TOGGLE_RECORDING, {}}},
      {R"({"action":"saveReplay"})", Expected{WM_COMMAND, CMD_SAVE_REPLAY, {}}},
      {R"({"action":"recordSettingsSaveNow"})", Expected{WM_COMMAND, CMD_SAVE_REPLAY, {}}},
      {R"({"action":"uploadReplays"})", Expected{WM_COMMAND, CMD_UPLOAD_REPLAYS, {}}},
      {R"({"action":"openRecordSettings"})", Expected{WM_APP_OPEN_RECORD_SETTINGS, 0, {}}},
      {R"({"action":"recordSettingsBrowse"})", Expected{WM_APP_RECORD_SETTINGS_BROWSE, 0, {}}},
      {R"({"action":"recIndicatorReset"})", Expected{WM_APP_REC_INDICATOR_RESET, 0, {}}},
      {R"({"action":"generalSettingsExeBrowse"})", Expected{WM_APP_GENERAL_SETTINGS_EXE_BROWSE, 0, {}}},
      {R"({"action":"generalSettingsResetConfirm"})", Expected{WM_APP_GENERAL_SETTINGS_RESET_CONFIRM, 0, {}}},
      {R"({"action":"close"})", Expected{WM_CLOSE, 0, {}}},
      {kTitle, Expected{WM_APP_SET_RECENT_PATH_TITLE, 0, WholeText(kTitle)}},
      {kStartStop, Expected{WM_APP_RECORD_SETTINGS_START_STOP, 0, WholeText(kStartStop)}},
      {kRecClose, Expected{WM_APP_RECORD_SETTINGS_CLOSE, 0, WholeText(kRecClose)}},
      {kIndicator, Expected{WM_APP_REC_INDICATOR_APPLY, 0, WholeText(kIndicator)}},
      {kGeneral, Expected{WM_APP_GENERAL_SETTINGS_CLOSE, 0, WholeText(kGeneral)}},
      {kReset, Expected{WM_APP_GENERAL_SETTINGS_RESET_UI, 0, WholeText(kReset)}},
      {kLocale, Expected{WM_APP_SET_GAME_LOCALE, 0, WholeText(kLocale)}},
      // Paths travel decoded.
      {R"({"action":"selectRecentPath","path":"/games/W\"o\\W"})",
       Expected{WM_APP_SELECT_RECENT_PATH, 0, std::string("/games/W\"o\\W")}},
      {R"({"action":"deleteRecentPath","path":"/games/old"})",
       Expected{WM_APP_DELETE_RECENT_PATH, 0, std::string("/games/old")}},
      {R"({"action":"selectRecentPath","path":""})", std::nullopt},
      {R"({"action":"selectRecentPath"})", std::nullopt},
      {R"({"action":"deleteRecentPath"})", std::nullopt},
      {R"({"action":"setRealm","index":1})", Expected{WM_APP_SET_REALM, 1, {}}},
      {R"({"action":"setRealm"})", Expected{WM_APP_SET_REALM, 0, {}}},
      // Names are exact: no case folding, no trimming, nothing for unknown or missing actions.
      {R"({"action":"StartGame"})", std::nullopt},
      {R"({"action":"startGame "})", std::nullopt},
      {R"({"action":"nosuchaction"})", std::nullopt},
      {R"({"choice":"existing"})", std::nullopt},
      {R"(not json at all)", std::nullopt},
      {R"({"action":"ptrDismiss"})", std::nullopt},
  };
  // TakePosted empties the capture after each case, so a message left by one case cannot be
  // counted in the next.
  for (const PostCase& c : cases) {
    SCOPED_TRACE(c.json);
    DispatchUiAction(c.json);
    auto messages = TakePosted();
    // A case with no expectation needs an empty queue, so dropped requests must leave no trace at
    // all.
    if (!c.expected) {
      EXPECT_TRUE(messages.empty());
      continue;
    }
    // ASSERT stops the case here, so messages[0] is never read from an empty vector.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].id, c.expected->id);
    EXPECT_EQ(messages[0].wparam, c.expected->wparam);
    // Get<std::string> yields null when no string rides with the message, so the check covers both
    // a payload that must be there and one that must not.
    const std::string* payload = messages[0].Get<std::string>();
    if (c.expected->payload) {
      ASSERT_NE(payload, nullptr);
      EXPECT_EQ(*payload, *c.expected->payload);
    } else {
      EXPECT_EQ(payload, nullptr);
    }
  }
}

// Modal actions post nothing; they set ModalResult and ModalAnswered in the shared state that the
// waiting modal reads. Traced from the table: choice "existing" gives 2, and any other choice,
// even "Existing", gives 1; versionPickerChoice gives 2 only for version 112 and 1 for any other
// or missing version; both close and back give 0.
TEST_F(DispatcherTest, ModalActionsAnswerTheWaitingModal) {
  struct Case {
    const char* json;
    int result;
  };
  const Case cases[] = {
      {R"({"action":"installModeChoice","choice":"existing"})", 2},
      {R"({"action":"installModeChoice","choice":"Existing"})", 1},
      {R"({"action":"installModeChoice","choice":"new"})", 1},
      {R"({"action":"installModeClose"})", 0},
      {R"({"action":"versionPickerChoice","version":112})", 2},
      {R"({"action":"versionPickerChoice","version":114})", 1},
      {R"({"action":"versionPickerChoice"})", 1},
      {R"({"action":"versionPickerBack"})", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    // Resetting both fields first means a result left by the previous case cannot pass; -1 matches
    // none of the expected results.
    State().ModalAnswered = false;
    State().ModalResult = -1;
    DispatchUiAction(c.json);
    EXPECT_TRUE(State().ModalAnswered);
    EXPECT_EQ(State().ModalResult, c.result);
    EXPECT_TRUE(TakePosted().empty());
  }
}

// These actions take effect during the dispatch itself: startDrag starts a move drag on the fake
// window, and minimize minimizes it.
TEST_F(DispatcherTest, WindowOperationsAndDirectActions) {
  DispatchUiAction(R"({"action":"startDrag"})");
  EXPECT_EQ(desk->window.move_drags, 1);
  DispatchUiAction(R"({"action":"minimize"})");
  EXPECT_TRUE(desk->window.minimized);

  int passes = 0;
  // The override counts calls to start an update pass, so the test sees whether checkForUpdates
  // would start one without running it.
  testing_support::OverrideUpdate().start_update_pass = [&] { ++passes; };
  State().WorkerBusy = true;
  DispatchUiAction(R"({"action":"checkForUpdates"})");
  EXPECT_EQ(passes, 0);  // the install worker runs: no second pass
  State().WorkerBusy = false;
  DispatchUiAction(R"({"action":"checkForUpdates"})");
  EXPECT_EQ(passes, 1);

  // The web view must exist before openSettings; its replies go to page->posts, not to the message
  // queue.
  StartWebView();
  DispatchUiAction(R"({"action":"openSettings"})");
  // The modal, then the one state it waits for.
  ASSERT_EQ(page->posts.size(), 2u);
  EXPECT_EQ(page->posts[0], R"({"type":"showModal","modal":"generalSettings"})");
  // rfind(prefix, 0) == 0 is a starts-with test: only the message type is pinned here, because the
  // rest of the state comes from the config.
  EXPECT_EQ(page->posts[1].rfind(R"({"type":"generalSettingsState",)", 0), 0u);
  EXPECT_TRUE(TakePosted().empty());
}

// For each mode, two "ready" actions must each start a feed fetch and post the same full state
// snapshot. In dev or test mode each "ready" also opens the dev tools once, so that count is 2; in
// release mode it stays 0.
TEST_F(DispatcherTest, ReadyPublishesWithForceAndStartsTheFeed) {
  struct Case {
    const char* name;
    bool dev, test;
    int dev_tools;
  };
  const Case cases[] = {{"release", false, false, 0}, {"--dev", true, false, 1}, {"--test", false, true, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each mode starts from a released web view, cleared page records and fresh state; otherwise
    // posts from the previous mode would add to the expected two.
    webui::ReleaseWebView();
    *page = {};
    ResetStateForTest();
    State().DevMode = c.dev;
    State().TestMode = c.test;
    StartWebView();
    int feeds = 0;
    testing_support::OverridePage().start_feed_fetch = [&] { ++feeds; };
    DispatchUiAction(R"({"action":"ready"})");
    DispatchUiAction(R"({"action":"ready"})");
    EXPECT_TRUE(State().UiReady);
    EXPECT_EQ(feeds, 2);
    // Force: the same snapshot goes out again for the second "ready".
    ASSERT_EQ(page->posts.size(), 2u);
    EXPECT_EQ(page->posts[0], page->posts[1]);
    EXPECT_EQ(page->posts[0].rfind(R"({"type":"state",)", 0), 0u);
    // dev_tools is 0 or 1, so the expected count is 0 for release and 2 for --dev or --test.
    EXPECT_EQ(page->dev_tools_opened, 2 * c.dev_tools);
  }
}

// Opens go through xdg-open; a stand-in on PATH records each call's arguments.
class ShellOpenTest : public DispatcherTest {
 protected:
  void SetUp() override {
    DispatcherTest::SetUp();
    bin_ = Root() / "bin";
    log_ = Root() / "opened.txt";
    WriteFile(bin_ / "xdg-open", "#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$1\" >> \"$QUORVEL_OPEN_LOG\"\n");
    // The script cannot be run without owner execute permission.
    fs::permissions(bin_ / "xdg-open", fs::perms::owner_all);
    // getenv returns null when PATH is unset; the empty string is kept instead, so TearDown always
    // has a value to restore.
    old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", (bin_.string() + ":" + old_path_).c_str(), 1);
    setenv("QUORVEL_OPEN_LOG", log_.c_str(), 1);
    EndpointSettings endpoints;
    endpoints.WebsiteBaseUrl = "https://site.test";
    SetEndpointsForTest(endpoints);
  }
  // PATH and the default endpoints are restored before the base teardown, so later tests neither
  // find this script nor use this base address.
  void TearDown() override {
    setenv("PATH", old_path_.c_str(), 1);
    SetEndpointsForTest(EndpointSettings{});
    DispatcherTest::TearDown();
  }
  // Sends the action, then a marker open, and returns what the action opened. Opens run as child
  // processes, so the marker tells when the action's own open (if any) has had its chance.
  std::string OpenedBy(const std::string& json, std::size_t expected_size) {
    std::error_code ec;
    // The error_code overload makes a missing log a no-op instead of an exception; each call
    // starts from an empty log.
    fs::remove(log_, ec);
    DispatchUiAction(json);
    DispatchUiAction(R"({"action":"openUrl","url":"https://marker.test/"})");
    const std::string marker = "1|https://marker.test/\n";
    std::string text;
    // Polls up to 500 times at 10 ms, about five seconds, until the marker is logged and the log
    // is at least the expected length plus the marker's. The length test matters because the
    // action's own line may land after the marker's.
    for (int i = 0; i < 500; ++i) {
      text = ReadFile(log_);
      if (text.find(marker) != std::string::npos && text.size() >= expected_size + marker.size()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A further 50 ms gives any unexpected open time to land, so a case that expects nothing still
    // fails when something was opened.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    text = ReadFile(log_);
    const std::size_t at = text.find(marker);
    if (at == std::string::npos) {
      ADD_FAILURE() << "the marker was never opened";
      return text;
    }
    return text.erase(at, marker.size());
  }

  fs::path bin_, log_;
  std::string old_path_;
};

// In each expected line "1|" means xdg-open received exactly one argument, so spaces and shell
// characters were never split or expanded.
TEST_F(ShellOpenTest, OpensWebAddressesAndFoldersAsOneArgument) {
  {
    // The inner scope releases the config lock before any action is dispatched.
    auto config = LockConfig();
    config->ClientPath = "/games/My WoW";
  }
  struct Case {
    std::string json;
    std::string opened;  // "argc|argv[1]\n" lines; empty: nothing opened
  };
  const Case cases[] = {
      {R"({"action":"openUrl","url":"https://example.test/a?b=1&c=2"})", "1|https://example.test/a?b=1&c=2\n"},
      {R"({"action":"openUrl","url":"HTTP://example.test/"})", "1|HTTP://example.test/\n"},
      {R"({"action":"openUrl","url":"file:///etc/passwd"})", ""},
      {R"({"action":"openUrl","url":"/usr/bin/xterm"})", ""},
      {R"x({"action":"openUrl","url":"javascript:alert(1)"})x", ""},
      {R"({"action":"openUrl","url":"https:\/\/example.test\/"})", ""},  // escapes are not decoded
      {R"({"action":"openUrl","url":"https://"})", ""},
      {R"({"action":"openUrl"})", ""},
      {R"x({"action":"openUrl","url":"https://x.test/$(touch pwned);`id`"})x",
       "1|https://x.test/$(touch pwned);`id`\n"},
      {R"({"action":"ptrRequestAccess"})", "1|https://site.test/ptr\n"},
      {R"({"action":"openGetHelp"})", "1|https://site.test/support/appeal\n"},
      {R"({"action":"openGetAddons"})", "1|https://site.test/addons/classic\n"},
      {R"({"action":"openWebsite"})", "1|https://site.test\n"},
      {R"({"action":"openAddonsFolder"})", "1|/games/My WoW/_classic_era_/Interface/AddOns\n"},
      {R"({"action":"openLogs"})", "1|" + LogPath().string() + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(OpenedBy(c.json, c.opened.size()), c.opened);
  }
  // No file named pwned exists in the working directory, so the text inside $( ) in the URL was
  // never run as a command.
  EXPECT_FALSE(fs::exists(fs::current_path() / "pwned"));

  // Once the config is reset no client folder is set, so openAddonsFolder opens nothing; with an
  // expected size of 0, OpenedBy waits only for the marker.
  ResetConfigForTest();
  EXPECT_EQ(OpenedBy(R"({"action":"openAddonsFolder"})", 0), "");  // no client folder configured
}

}  // namespace
