/*
 * Drives the main window procedure through a headless platform and checks what each message leaves
 * behind: app state, dialogs shown, the saved config, log text, and the page hooks' calls. Each
 * test installs a desk, sends messages straight into MainWindowProc with Handle, and drains the
 * loop when handlers post follow-up messages. The fixture points the page ports at two vectors, so
 * publishes and modal requests are recorded in order instead of reaching a web view. Dialog
 * answers must be queued before the message that shows the dialog. Table tests call FreshDesk per
 * case so no dialog, quit or window state carries over.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/app_state.h"
#include "app/config.h"
#include "app/messages.h"
#include "app/ports.h"
#include "app/shell/window_proc.h"
#include "app/ui_modal.h"
#include "support/app_fixture.h"
#include "support/fake_ports.h"

namespace {
using platform::MakeMessage;
using testing_support::WriteFile;

// SetUp already runs FreshDesk once. Later FreshDesk calls reset the desk and the state but not
// the publishes and modals vectors, which tests clear themselves when they need a clean count.
class WindowProcTest : public testing_support::AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    FreshDesk();
  }
  // A new window and state, for tables that run several cases in one test.
  void FreshDesk() {
    // Each case gets the desk returned by a new InstallHeadless call, so Shown(), QuitRequested()
    // and Exists() describe only that case.
    desk = &platform::headless::InstallHeadless();
    ResetStateForTest();
    // Registering MainWindowProc with the loop means messages posted by handlers and later drained
    // reach the same procedure that Handle calls directly.
    desk->loop.SetWindowProc(MainWindowProc);
    desk->window.Create("QUORVEL Launcher", 875, 585);
    // Every publish request is kept with its force flag, so tests can check both how many
    // publishes there were and that each was forced.
    testing_support::OverridePage().post_state_to_web_view = [this](bool force) { publishes.push_back(force); };
    testing_support::OverridePage().show_ui_modal = [this](const std::string& name) { modals.push_back(name); };
  }
  // Runs the procedure synchronously and returns its result. Messages it posts wait in desk->loop
  // until a test drains it.
  std::int64_t Handle(platform::Message m) { return MainWindowProc(m); }
  std::vector<bool> publishes;
  std::vector<std::string> modals;
};

TEST_F(WindowProcTest, CloseAsksWhileSomethingRuns) {
  struct Case {
    const char* name;
    bool recording;
    int games;
    bool hermes;
    const char* caption;  // nullptr: closes without asking
    bool uploading = false;
  };
  // The first three captions give the order of precedence: recording wins over a game, and a proxy
  // still running with zero games still asks as a game. An upload asks only when none of these is
  // running.
  const Case cases[] = {
      {"recorder", true, 1, true, "Recorder Running"},
      {"game", false, 1, false, "Game Running"},
      {"proxy after the game ended", false, 0, true, "Game Running"},
      {"a replay upload", false, 0, false, "Upload Running", true},
      {"idle", false, 0, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FreshDesk();
    State().RecordingActive = c.recording;
    State().RunningGames = c.games;
    State().UploadRunning = c.uploading;
    testing_support::OverrideLaunch().hermes_running = [&c] { return c.hermes; };
    // One No is queued for the first close. In the idle case no dialog appears, so the answer is
    // never used.
    desk->dialogs.QueueAnswer(platform::IdNo);
    Handle(MakeMessage(WM_CLOSE));
    const auto shown = desk->dialogs.Shown();
    if (!c.caption) {
      EXPECT_TRUE(shown.empty());
      EXPECT_TRUE(desk->loop.QuitRequested());
      EXPECT_FALSE(desk->window.Exists());
      continue;
    }
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].caption, c.caption);
    EXPECT_EQ(shown[0].buttons, platform::Buttons::YesNo);
    EXPECT_EQ(shown[0].icon, platform::Icon::Warning);
    EXPECT_EQ(shown[0].default_button, 1);
    EXPECT_TRUE(desk->window.Exists());  // No keeps everything running
    // The second close shows a second dialog, but `shown` was copied before it, so only the first
    // dialog's fields are checked.
    desk->dialogs.QueueAnswer(platform::IdYes);
    Handle(MakeMessage(WM_CLOSE));
    EXPECT_FALSE(desk->window.Exists());
    EXPECT_TRUE(desk->loop.QuitRequested());
  }
}

// A page goes into place only together with its program (the update's swap); a folder left staged
// beside it is never put in place at exit, where it would be shown by a program it does not belong to.
TEST_F(WindowProcTest, ExitLeavesTheLivePageAsItIs) {
  WriteFile(DataFolder() / "ui" / "index.html", "old");
  WriteFile(DataFolder() / "ui_pending" / "index.html", "new");
  // WM_DESTROY is the exit path. Only the content of the live page file is asserted.
  Handle(MakeMessage(WM_DESTROY));
  EXPECT_EQ(testing_support::ReadFile(DataFolder() / "ui" / "index.html"), "old");
}

TEST_F(WindowProcTest, StatusProgressAndStringMessages) {
  // wparam 8 indexes the status table and yields "Ready to Play".
  Handle(MakeMessage(WM_APP_STATUS, 8));
  EXPECT_EQ(State().StatusText(), "Ready to Play");
  Handle(MakeMessage(WM_APP_STATUS, 12));  // outside the table: ignored
  EXPECT_EQ(State().StatusText(), "Ready to Play");
  // Only the valid status published; the ignored code 12 added nothing, so there is one publish
  // after two messages.
  EXPECT_EQ(publishes.size(), 1u);

  Handle(MakeMessage(WM_APP_PROGRESS, 40));
  EXPECT_EQ(State().Progress, 40);
  // The progress value is stored even without a worker, but the taskbar only changes while
  // WorkerBusy is set.
  EXPECT_EQ(desk->taskbar.state, platform::Taskbar::State::None);  // no worker: the taskbar stays
  State().WorkerBusy = true;
  Handle(MakeMessage(WM_APP_PROGRESS, 55));
  EXPECT_EQ(desk->taskbar.state, platform::Taskbar::State::Normal);
  EXPECT_EQ(desk->taskbar.percent, 55);

  Handle(MakeMessage(WM_APP_STATUS_TEXT, 0, std::string("Downloading 3 of 9")));
  EXPECT_EQ(State().StatusText(), "Downloading 3 of 9");
  // A message made with no payload carries null text, which clears the status line rather than
  // being skipped.
  Handle(MakeMessage(WM_APP_STATUS_TEXT));  // null text: empty status line
  EXPECT_EQ(State().StatusText(), "");

  // These handlers get null payloads and must return without touching the recent list.
  Handle(MakeMessage(WM_APP_DELETE_RECENT_PATH));  // null payload: ignored
  Handle(MakeMessage(WM_APP_SET_RECENT_PATH_TITLE));
  // A non-zero wparam sets PlayReady.
  Handle(MakeMessage(WM_APP_PLAY_READY, 1));
  EXPECT_TRUE(State().PlayReady);
}

TEST_F(WindowProcTest, RecentListEdits) {
  LoadConfig();
  AddRecentInstall("/games/a");
  AddRecentInstall("/games/b");
  AddRecentInstall("/Games/B");  // another folder on a case-sensitive file system
  publishes.clear();

  // A 100-character title is cut to 60 characters. The entry is found by exact path, so the list
  // keeps its 3 entries.
  Handle(MakeMessage(WM_APP_SET_RECENT_PATH_TITLE, 0,
                     std::string(R"({"path":"/games/a","title":")") + std::string(100, 'x') + "\"}"));
  LauncherConfig c = ConfigSnapshot();
  ASSERT_EQ(c.Recent.size(), 3u);
  EXPECT_EQ(c.Recent[0].Title, std::string(60, 'x'));
  ASSERT_EQ(publishes, std::vector<bool>{true});

  // A path not yet in the list is appended at the end with its title instead of being refused.
  Handle(MakeMessage(WM_APP_SET_RECENT_PATH_TITLE, 0, std::string(R"({"path":"/games/new","title":"Fresh"})")));
  c = ConfigSnapshot();
  ASSERT_EQ(c.Recent.size(), 4u);
  EXPECT_EQ(c.Recent[3].Path, "/games/new");
  EXPECT_EQ(c.Recent[3].Title, "Fresh");

  // Removing one folder never takes another whose name differs only in case.
  Handle(MakeMessage(WM_APP_DELETE_RECENT_PATH, 0, std::string("/Games/B")));
  c = ConfigSnapshot();
  ASSERT_EQ(c.Recent.size(), 3u);
  // The order is kept after a removal: a, b, new, so the untouched lowercase folder moves to index
  // 1.
  EXPECT_EQ(c.Recent[1].Path, "/games/b");
  // Neither path matches exactly, so both deletes change nothing; the count stays 3.
  Handle(MakeMessage(WM_APP_DELETE_RECENT_PATH, 0, std::string("/GAMES/A")));
  Handle(MakeMessage(WM_APP_DELETE_RECENT_PATH, 0, std::string("/not/there")));
  EXPECT_EQ(ConfigSnapshot().Recent.size(), 3u);
  // There are three publishes: the title cut, the appended entry and the one real removal.
  EXPECT_EQ(publishes.size(), 3u);  // nothing removed: no save, no publish
  // After the removal the appended folder sits at index 2, and the saved file numbers titles by
  // index, hence Title2.
  EXPECT_NE(testing_support::ReadFile(ConfigPath()).find("Title2=Fresh"), std::string::npos);
}

TEST_F(WindowProcTest, RecentPathThatIsNoUtf8CanBeEditedFromThePage) {
  // A Latin-1 folder name: the page only ever holds it with U+FFFD in place of the bad byte.
  LoadConfig();
  const std::string latin1 = "/home/j\xFCrgen/wow";
  const std::string shown = "/home/j\xEF\xBF\xBDrgen/wow";
  AddRecentInstall("/games/a");
  AddRecentInstall(latin1);
  // The page sends the replacement-character form. The lookup maps it back to the stored raw path,
  // so the title is set and no new entry is added.
  Handle(MakeMessage(WM_APP_SET_RECENT_PATH_TITLE, 0, R"({"path":")" + shown + R"(","title":"Old"})"));
  LauncherConfig c = ConfigSnapshot();
  ASSERT_EQ(c.Recent.size(), 2u);
  EXPECT_EQ(c.Recent[1].Path, latin1);
  EXPECT_EQ(c.Recent[1].Title, "Old");
  // Deleting by the page form removes the raw-byte entry and leaves only /games/a.
  Handle(MakeMessage(WM_APP_DELETE_RECENT_PATH, 0, shown));
  c = ConfigSnapshot();
  ASSERT_EQ(c.Recent.size(), 1u);
  EXPECT_EQ(c.Recent[0].Path, "/games/a");

  // A cut sequence reaches the page as one U+FFFD per byte (the web view's rule) or one for the
  // whole part (ours): both find the folder.
  AddRecentInstall("/cut\xE2\x82/wow");
  for (const char* form : {"/cut\xEF\xBF\xBD\xEF\xBF\xBD/wow", "/cut\xEF\xBF\xBD/wow"}) {
    Handle(MakeMessage(WM_APP_SET_RECENT_PATH_TITLE, 0, R"({"path":")" + std::string(form) + R"(","title":"Cut"})"));
    c = ConfigSnapshot();
    ASSERT_EQ(c.Recent.size(), 2u);
    EXPECT_EQ(c.Recent[1].Title, "Cut");
    // The title is cleared through the locked config between forms, so the second form has to set
    // it again on its own.
    LockConfig()->Recent[1].Title.clear();
  }
  Handle(MakeMessage(WM_APP_DELETE_RECENT_PATH, 0, std::string("/cut\xEF\xBF\xBD\xEF\xBF\xBD/wow")));
  ASSERT_EQ(ConfigSnapshot().Recent.size(), 1u);

  // Two folders that would look alike on the page: neither is guessed at.
  AddRecentInstall("/x/\xFC");
  AddRecentInstall("/x/\xFD");
  // Both stored paths map to the same page form, so the delete has no single match and removes
  // nothing: /games/a plus the two folders gives 3.
  Handle(MakeMessage(WM_APP_DELETE_RECENT_PATH, 0, std::string("/x/\xEF\xBF\xBD")));
  EXPECT_EQ(ConfigSnapshot().Recent.size(), 3u);
}
TEST_F(WindowProcTest, LaunchingEndsOnlyAfterThreeSeconds) {
  State().Launching = true;
  State().LaunchTick = desk->loop.TickCount();
  desk->loop.SetTimer(TIMER_LAUNCH_GRACE, std::chrono::milliseconds(3000));
  desk->loop.AdvanceTime(std::chrono::milliseconds(1000));
  // The launch message arrives 1000 ms in, inside the 3000 ms grace, so Launching stays set until
  // the timer fires.
  Handle(MakeMessage(WM_APP_GAME_LAUNCHED));
  EXPECT_TRUE(State().Launching);
  // The remaining 2000 ms fires TIMER_LAUNCH_GRACE. Its handler ends the launch and stops the
  // timer.
  desk->loop.AdvanceTime(std::chrono::milliseconds(2000));
  EXPECT_FALSE(State().Launching);
  EXPECT_FALSE(desk->loop.TimerActive(TIMER_LAUNCH_GRACE));

  // Seen after the grace period: ends at once.
  State().Launching = true;
  // Clearing GameLaunchSeen makes the next launch message count as the first one again.
  State().GameLaunchSeen = false;
  State().LaunchTick = desk->loop.TickCount();
  // No timer is set this time, so 3500 ms passing alone does not end the launch. Only the message
  // does, because the elapsed ticks are already past 3000.
  desk->loop.AdvanceTime(std::chrono::milliseconds(3500));
  EXPECT_TRUE(State().Launching);
  Handle(MakeMessage(WM_APP_GAME_LAUNCHED));
  EXPECT_FALSE(State().Launching);
}

TEST_F(WindowProcTest, UpdateQuestionTexts) {
  desk->dialogs.QueueAnswer(platform::IdNo);
  // wparam 0 selects the proxy text. The payload splits on the newline into the new version and
  // the installed one, and the queued No is returned as the result.
  EXPECT_EQ(Handle(MakeMessage(WM_APP_ASK_UPDATE, 0, std::string("3.2.1\n3.1.0"))), platform::IdNo);
  EXPECT_EQ(Handle(MakeMessage(WM_APP_ASK_UPDATE, 2, std::string("v4.8.0"))), platform::IdYes);
  // wparam 9 has no known component name, so the generic "Component" text is used.
  Handle(MakeMessage(WM_APP_ASK_UPDATE, 9, std::string("1.0")));
  const auto shown = desk->dialogs.Shown();
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[0].caption, "Update Available");
  EXPECT_EQ(shown[0].text, "HermesProxy 3.2.1 is available (installed: 3.1.0).\r\nUpdate now?");
  EXPECT_EQ(shown[1].text, "QUORVEL Launcher v4.8.0 is available.\r\nInstall now?");
  EXPECT_EQ(shown[2].text, "Component 1.0 is available.\r\nInstall now?");
  EXPECT_EQ(shown[0].icon, platform::Icon::Question);
}

TEST_F(WindowProcTest, StartupCheckDoneBranches) {
  int workers = 0;
  std::vector<int> realms;
  testing_support::OverrideInstall().start_install_worker = [&workers] { ++workers; };
  testing_support::OverrideInstall().apply_realm = [&realms](int r) { realms.push_back(r); };

  // With no client path, no worker starts. A CMD_BROWSE is posted instead and only runs when the
  // loop is drained.
  Handle(MakeMessage(WM_STARTUP_CHECK_DONE));
  EXPECT_FALSE(State().StartupCheckPending);
  EXPECT_EQ(workers, 0);
  int browses = 0;
  RouteCommand(CMD_BROWSE, [&browses](platform::Message&) {
    ++browses;
    return 0;
  });
  desk->loop.Drain();
  EXPECT_EQ(browses, 1);
  EXPECT_EQ(State().StatusText(), "Select a new or existing installation folder");

  {
    // The guard's scope ends before the next message, so the handler reads the edited path and
    // realm.
    ConfigGuard c;
    c->ClientPath = "/games/q";
    c->RealmIndex = 1;
  }
  Handle(MakeMessage(WM_STARTUP_CHECK_DONE));
  EXPECT_EQ(workers, 1);
  EXPECT_TRUE(State().WorkerBusy);
  EXPECT_EQ(realms, std::vector<int>{1});
  // clientType=0 in the log is the default, because only the path and realm were set.
  EXPECT_NE(LogText().find("WM_STARTUP_CHECK_DONE: clientPath='/games/q' clientType=0 g_wvReady=0"), std::string::npos);
}

TEST_F(WindowProcTest, UnfilledPortsNeverLeaveThePageWaiting) {
  std::vector<std::string> page;
  testing_support::OverridePage().post_ui_json = [&page](const std::string& json) { page.push_back(json); };

  // An installation but no install worker: the pass ends at once, the page is not left busy.
  std::vector<std::uint64_t> done;
  // Catches the done message posted when the install port is empty. wparam 0 is what the pass
  // reports.
  RouteMessage(WM_APP_WORKER_DONE, [&done](platform::Message& m) {
    done.push_back(m.wparam);
    return 0;
  });
  {
    ConfigGuard c;
    c->ClientPath = "/games/q";
  }
  Handle(MakeMessage(WM_STARTUP_CHECK_DONE));
  desk->loop.Drain();
  EXPECT_FALSE(State().WorkerBusy);
  EXPECT_EQ(done, std::vector<std::uint64_t>{0});
  EXPECT_EQ(State().StatusText(), "Error - check your connection or installation path.");

  // A settings modal whose handlers are missing closes again.
  Handle(MakeMessage(WM_APP_GENERAL_SETTINGS_CLOSE, 0, std::string("{}")));
  Handle(MakeMessage(WM_APP_RECORD_SETTINGS_START_STOP, 0, std::string("{}")));
  Handle(MakeMessage(WM_APP_HERMES_LINE, 0, std::string("not a modal")));
  // Each of the two settings messages posts one hideModal. The line that names no modal posts
  // nothing.
  EXPECT_EQ(page, std::vector<std::string>(2, R"({"type":"hideModal"})"));
}

TEST_F(WindowProcTest, GameFolderWithoutInstallationOpensNothing) {
  // A stand-in opener records what it was asked to open.
  const auto bin = Root() / "bin";
  const auto record = Root() / "opened.txt";
  WriteFile(bin / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + record.string() + "'\n");
  std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
  const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  setenv("PATH", (bin.string() + ":" + old_path).c_str(), 1);
  // The working directory holds a game layout of its own: a relative path would find it.
  const auto old_cwd = std::filesystem::current_path();
  std::filesystem::create_directories(Root() / "cwd" / "_classic_era_");
  std::filesystem::current_path(Root() / "cwd");

  // There is no ClientPath yet. Even though the working directory holds a game layout, this
  // command must open nothing.
  Handle(MakeMessage(WM_COMMAND, CMD_OPEN_FOLDER));
  {
    ConfigGuard c;
    c->ClientPath = (Root() / "client").string();
  }
  Handle(MakeMessage(WM_COMMAND, CMD_OPEN_FOLDER));
  std::string opened;
  // Polls for up to 100 × 20 ms = 2 s until the opener has written its first line.
  for (int i = 0; i < 100 && opened.find('\n') == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    opened = testing_support::ReadFile(record);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // a stray first opener would be in by now
  // The working directory and PATH are restored before the check, so the next tests see the
  // original environment.
  std::filesystem::current_path(old_cwd);
  setenv("PATH", old_path.c_str(), 1);
  // Exactly one line means only the second command, the one made with a client path, opened
  // anything.
  EXPECT_EQ(testing_support::ReadFile(record), (Root() / "client").string() + "\n");
}

TEST_F(WindowProcTest, RealmOneShowsThePtrModalFirst) {
  std::vector<std::string> order;
  testing_support::OverridePage().show_ui_modal = [&order](const std::string& name) {
    order.push_back("modal " + name);
  };
  testing_support::OverrideInstall().apply_realm = [&order](int r) { order.push_back("realm " + std::to_string(r)); };
  Handle(MakeMessage(WM_APP_SET_REALM, 1));
  Handle(MakeMessage(WM_APP_SET_REALM, 0));
  // Realm 1 shows the ptr modal before the realm is applied. Realm 0 is applied with no modal.
  EXPECT_EQ(order, (std::vector<std::string>{"modal ptr", "realm 1", "realm 0"}));
}

TEST_F(WindowProcTest, UnownedMessagesAreLoggedUntilASubsystemRoutesThem) {
  Handle(MakeMessage(WM_COMMAND, CMD_PLAY));
  Handle(MakeMessage(WM_APP_HERMES_LINE, 0, std::string("line")));
  // CMD_PLAY is logged by its number because nothing routed it yet. The unrouted app message is
  // handled without a result being checked.
  EXPECT_NE(LogText().find("command 101 has no handler"), std::string::npos);
  int plays = 0;
  RouteCommand(CMD_PLAY, [&plays](platform::Message&) { return ++plays; });
  // Once routed, the handler's return value passes straight back through MainWindowProc.
  EXPECT_EQ(Handle(MakeMessage(WM_COMMAND, CMD_PLAY)), 1);
}

TEST_F(WindowProcTest, UiModalWaitsForThePageAndItsAnswer) {
  constexpr std::uint32_t kPageEvent = WM_APP + 90;  // stands in for the page's actions
  std::vector<std::string> events;
  RouteMessage(kPageEvent, [&events](platform::Message& m) {
    const std::string what = *m.Get<std::string>();
    events.push_back(what);
    if (what == "ready") State().UiReady = true;
    if (what == "answer") {
      State().ModalResult = 2;
      State().ModalAnswered = true;
    }
    if (what == "quit") platform::Current().Loop().Quit(0);
    return 0;
  });

  desk->loop.Post(MakeMessage(kPageEvent, 0, std::string("ready")));
  desk->loop.Post(MakeMessage(kPageEvent, 0, std::string("answer")));
  // RunUiModal pumps the loop: the posted "ready" sets UiReady before the modal is requested, then
  // "answer" ends the wait and its ModalResult is returned.
  EXPECT_EQ(RunUiModal("installMode"), 2);
  EXPECT_EQ(modals, std::vector<std::string>{"installMode"});
  EXPECT_EQ(events, (std::vector<std::string>{"ready", "answer"}));

  // Quitting before the page is ready: no modal and no answer, not the previous modal's.
  FreshDesk();
  modals.clear();
  // A stale result of 2 is left in place; quitting before the page is ready must still return 0
  // and show no modal.
  State().ModalResult = 2;
  desk->loop.Post(MakeMessage(kPageEvent, 0, std::string("quit")));
  EXPECT_EQ(RunUiModal("installMode"), 0);
  EXPECT_TRUE(modals.empty());
  EXPECT_TRUE(desk->loop.QuitRequested());
}

TEST_F(WindowProcTest, GameLocaleOnlyForClassicInstallations) {
  std::vector<std::string> written;
  testing_support::OverrideInstall().set_config_locale = [&written](const std::string& l) { written.push_back(l); };
  Handle(MakeMessage(WM_APP_SET_GAME_LOCALE, 0, std::string(R"({"locale":"deDE"})")));
  // ClientType is still the default, so the locale is ignored.
  EXPECT_TRUE(written.empty());
  {
    ConfigGuard c;
    c->ClientType = 1;
    c->ClientPath = "/g";
  }
  // An empty locale is refused even for a classic installation, so only deDE is written, saved and
  // published, once and forced.
  Handle(MakeMessage(WM_APP_SET_GAME_LOCALE, 0, std::string(R"({"locale":""})")));
  Handle(MakeMessage(WM_APP_SET_GAME_LOCALE, 0, std::string(R"({"locale":"deDE"})")));
  EXPECT_EQ(written, std::vector<std::string>{"deDE"});
  EXPECT_EQ(ConfigSnapshot().GameLocale, "deDE");
  EXPECT_EQ(publishes, std::vector<bool>{true});
}

}  // namespace
