/*
 * Runs each operation of each port that was never filled through ports::Page, Install, Update,
 * Launch, Recorder and Upload, on the fixture's desktop with a created window. Each row gives the
 * call, its expected result, the busy flag afterwards, the messages the window procedure must
 * receive and a fragment the log must gain. Every row starts with WorkerBusy set, an empty record
 * of posts and the log size noted. That way each check sees only what its own call did.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/app_state.h"
#include "app/messages.h"
#include "app/ports.h"
#include "app/status.h"
#include "support/app_fixture.h"

namespace {

using Posted = std::vector<std::pair<std::uint32_t, std::uint64_t>>;

class PortsTest : public testing_support::AppFixture {};

// Every operation of every port nobody filled, on a desktop with a window: what it returns,
// what it posts to the window, what it does to the busy flag and what it logs. The busy flag is
// set before each call, as the caller of an install pass sets it.
TEST_F(PortsTest, UnfilledPortsFailSafe) {
  // StatusLine::Error as a wparam, the value compared against the WM_APP_STATUS posts below.
  const auto error = static_cast<std::uint64_t>(StatusLine::Error);
  struct Row {
    const char* op;
    std::function<std::optional<std::int64_t>()> call;  // the result, for operations that have one
    std::optional<std::int64_t> result;
    bool busy_after;
    Posted posted;
    // A fragment expected in the log text this call adds. nullptr means the log must not grow at
    // all.
    const char* log;  // nullptr: nothing to say
  };
  // run turns a void call into one that returns nullopt, so it equals the row's empty {} result.
  // value passes a real return through for the rows that expect 0.
  const auto run = [](auto f) {
    return [f]() -> std::optional<std::int64_t> {
      f();
      return std::nullopt;
    };
  };
  const auto value = [](auto f) { return [f]() -> std::optional<std::int64_t> { return f(); }; };
  // StartInstallWorker is the only row that clears the busy flag, and it posts an error status and
  // then WM_APP_WORKER_DONE with 0. StartUpdatePass posts the error status but leaves the flag
  // set. Every other row posts nothing.
  const Row rows[] = {
      {"page: InitWebView", run([] { ports::Page().InitWebView(); }), {}, true, {}, "InitWebView2: not available"},
      {"page: ReleaseWebView", run([] { ports::Page().ReleaseWebView(); }), {}, true, {}, nullptr},
      {"page: PostStateToWebView", run([] { ports::Page().PostStateToWebView(true); }), {}, true, {}, nullptr},
      {"page: ShowUiModal", run([] { ports::Page().ShowUiModal("ptr"); }), {}, true, {}, "ShowUiModal: not available"},
      {"page: PostUiJson", run([] { ports::Page().PostUiJson("{}"); }), {}, true, {}, nullptr},
      {"page: DeliverWebMessage", run([] { ports::Page().DeliverWebMessage("{}"); }), {}, true, {}, nullptr},
      {"page: PostHermesLine", run([] { ports::Page().PostHermesLine("line"); }), {}, true, {}, nullptr},
      {"page: StartFeedFetch",
       run([] { ports::Page().StartFeedFetch(); }),
       {},
       true,
       {},
       "FetchServerFeed: not available"},
      {"page: CacheClearStamp", value([] { return ports::Page().CacheClearStamp(); }), 0, true, {}, nullptr},
      {"install: ApplyRealm", run([] { ports::Install().ApplyRealm(1); }), {}, true, {}, "ApplyRealm: not available"},
      {"install: SetConfigLocale",
       run([] { ports::Install().SetConfigLocale("deDE"); }),
       {},
       true,
       {},
       "SetConfigLocale: not available"},
      {"install: StartInstallWorker",
       run([] { ports::Install().StartInstallWorker(); }),
       {},
       false,
       {{WM_APP_STATUS, error}, {WM_APP_WORKER_DONE, 0}},
       "Worker: not available"},
      {"install: CheckClientProgramsAtStartup",
       run([] { ports::Install().CheckClientProgramsAtStartup(); }),
       {},
       true,
       {},
       "StartupExecutableCheck: not available"},
      {"update: WebRuntimePresent",
       value([] { return ports::Update().WebRuntimePresent(); }),
       0,
       true,
       {},
       "WebRuntimePresent: not available"},
      {"update: BootstrapWebRuntime",
       run([] { ports::Update().BootstrapWebRuntime(); }),
       {},
       true,
       {},
       "BootstrapWebRuntime: not available"},
      // The page's files are there, yet nobody checked them: no page is promised.
      {"update: CheckAndBootstrapUiFiles",
       value([] { return ports::Update().CheckAndBootstrapUiFiles(); }),
       0,
       true,
       {},
       "CheckAndBootstrapUiFiles: not available"},
      {"update: EnsureDesktopShortcut",
       run([] { ports::Update().EnsureDesktopShortcut(true); }),
       {},
       true,
       {},
       "EnsureDesktopShortcut: not available"},
      {"update: RunLauncherUpdateCheck",
       run([] { ports::Update().RunLauncherUpdateCheck(); }),
       {},
       true,
       {},
       "RunLauncherUpdateCheck: not available"},
      {"update: CheckAndBootstrapFFmpegDlls",
       run([] { ports::Update().CheckAndBootstrapFFmpegDlls(); }),
       {},
       true,
       {},
       "CheckAndBootstrapFFmpegDlls: not available"},
      {"update: RunHermesUpdateCheck",
       run([] { ports::Update().RunHermesUpdateCheck(); }),
       {},
       true,
       {},
       "RunHermesUpdateCheck: not available"},
      {"update: RunThirdPartyAddonUpdates",
       run([] { ports::Update().RunThirdPartyAddonUpdates(); }),
       {},
       true,
       {},
       "RunThirdPartyAddonUpdates: not available"},
      {"update: StartUpdatePass",
       run([] { ports::Update().StartUpdatePass(); }),
       {},
       true,
       {{WM_APP_STATUS, error}},
       "PeriodicUpdatePass: not available"},
      {"launch: HermesRunning", value([] { return ports::Launch().HermesRunning(); }), 0, true, {}, nullptr},
      {"launch: TerminateHermes", run([] { ports::Launch().TerminateHermes(); }), {}, true, {}, nullptr},
      {"recorder: LoadAtStartup",
       run([] { ports::Recorder().LoadAtStartup(true); }),
       {},
       true,
       {},
       "LoadRecorderSettings: not available"},
      {"recorder: AttachToWindow",
       run([] { ports::Recorder().AttachToWindow(); }),
       {},
       true,
       {},
       "RecorderInit: not available"},
      {"recorder: Shutdown", run([] { ports::Recorder().Shutdown(); }), {}, true, {}, nullptr},
      {"upload: OpenUploadWindow",
       run([] { ports::Upload().OpenUploadWindow(); }),
       {},
       true,
       {},
       "OpenUploadWindow: not available"},
  };

  // With ui/index.html in place, CheckAndBootstrapUiFiles must still return 0, as its row
  // requires.
  testing_support::WriteFile(DataFolder() / "ui" / "index.html", "<html></html>");
  Posted posted;
  desk->window.Create("QUORVEL Launcher", 875, 585);
  // Records the id and wparam of each message and answers 0.
  desk->loop.SetWindowProc([&posted](platform::Message& m) -> std::int64_t {
    posted.emplace_back(m.id, m.wparam);
    return 0;
  });
  for (const Row& row : rows) {
    SCOPED_TRACE(row.op);
    posted.clear();
    // The flag is set before each call, so a busy_after of true means the call left it alone.
    State().WorkerBusy = true;
    const std::size_t log_before = LogText().size();
    EXPECT_EQ(row.call(), row.result);
    // Posted messages reach the procedure only when the loop is drained, so posted is compared
    // after this.
    desk->loop.Drain();
    EXPECT_EQ(State().WorkerBusy.load(), row.busy_after);
    EXPECT_EQ(posted, row.posted);
    // Only text added after log_before counts. A row whose log is nullptr needs this to be empty.
    const std::string log = LogText().substr(log_before);
    if (row.log) {
      EXPECT_NE(log.find(row.log), std::string::npos) << log;
    } else {
      EXPECT_TRUE(log.empty()) << log;
    }
  }
}

}  // namespace
