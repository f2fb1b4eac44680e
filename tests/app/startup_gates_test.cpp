#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/messages.h"
#include "app/ports.h"
#include "app/shell/startup.h"
#include "base/log.h"
#include "platform/paths.h"
#include "platform/single_instance.h"
#include "support/app_fixture.h"
#include "support/fake_ports.h"

namespace {
namespace fs = std::filesystem;
using testing_support::WriteFile;

// Start-up run in this process on a headless desktop. The folder choice that follows the
// start-up check (its thread's last act) closes the window, so a start that gets as far as the
// loop returns 0.
class StartupGatesTest : public testing_support::AppFixture {
 protected:
  // `adjust` changes the updater's part of the gates before the start.
  int Start(const std::function<void(testing_support::FakeUpdate&)>& adjust = {}) {
    // The updater's part of the gates: the web runtime is there, and the page's files are
    // whatever the test put in the data folder (nothing is fetched).
    auto& update = testing_support::OverrideUpdate();
    update.web_runtime_present = [] { return true; };
    if (adjust) adjust(update);
    update.check_and_bootstrap_ui_files = [this] { return fs::is_regular_file(DataFolder() / "ui" / "index.html"); };
    RouteCommand(CMD_BROWSE, [](platform::Message&) -> std::int64_t {
      platform::Current().Loop().Post(platform::MakeMessage(WM_CLOSE));
      return 0;
    });
    return RunLauncher("", [this] {
      auto backend = std::make_unique<platform::headless::HeadlessBackend>();
      started = backend.get();
      return backend;
    });
  }
  platform::headless::HeadlessBackend* started = nullptr;
};

TEST_F(StartupGatesTest, NoUiFilesShowTheFailureBoxAndEnd) {
  EXPECT_EQ(Start(), 1);
  ASSERT_NE(started, nullptr);
  const auto boxes = started->dialogs.Shown();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, "QUORVEL Launcher");
  EXPECT_EQ(boxes[0].text.rfind("Failed to install the launcher UI files.\n\nWorkaround: download", 0), 0u);
  EXPECT_FALSE(started->window.Exists());
}

// The window comes up before the web runtime, the slow part of start-up, is waited for; without
// a runtime the window goes again before the runtime's own windows explain what to install.
class WebRuntimeGateTest : public StartupGatesTest, public testing::WithParamInterface<bool> {};

TEST_P(WebRuntimeGateTest, TheWindowIsUpBeforeTheRuntimeAndGoneBeforeItsBootstrap) {
  const bool runtime = GetParam();
  WriteFile(DataFolder() / "ui" / "index.html", "<html></html>");
  bool shown_when_asked = false;
  int bootstraps = 0;
  bool window_during_bootstrap = true;
  const int code = Start([&](testing_support::FakeUpdate& update) {
    update.web_runtime_present = [&] {
      shown_when_asked = started->window.exists && started->window.shown;
      return runtime;
    };
    update.bootstrap_web_runtime = [&] {
      ++bootstraps;
      window_during_bootstrap = started->window.Exists();
    };
  });
  EXPECT_EQ(code, runtime ? 0 : 1);
  EXPECT_TRUE(shown_when_asked);
  EXPECT_EQ(bootstraps, runtime ? 0 : 1);
  if (!runtime) {
    EXPECT_FALSE(window_during_bootstrap);
  }
}

INSTANTIATE_TEST_SUITE_P(RuntimePresentOrMissing, WebRuntimeGateTest, testing::Bool());

TEST_F(StartupGatesTest, UnusableLockFileIsNoSecondInstance) {
  WriteFile(DataFolder() / "ui" / "index.html", "<html></html>");
  // A folder where the lock file belongs: it can never be opened, yet nobody else is running.
  fs::create_directories(DataFolder() / "QUORVELLauncherMutex.lock");
  EXPECT_EQ(Start(), 0);
  const std::string log = LogText();
  EXPECT_NE(log.find("=== Launcher started"), std::string::npos);
  EXPECT_NE(log.find("Single-instance lock unusable ('" + (DataFolder() / "QUORVELLauncherMutex.lock").string() +
                     "' cannot be opened: "),
            std::string::npos);
  EXPECT_NE(log.find("continuing without single-instance protection"), std::string::npos);
}

TEST_F(StartupGatesTest, BusyLockIsTheSecondInstancePath) {
  WriteFile(DataFolder() / "ui" / "index.html", "<html></html>");
  auto held = platform::SingleInstance::Acquire("QUORVELLauncherMutex", DataFolder(), {});
  ASSERT_NE(held.instance, nullptr);
  StartLog({});  // a second start must not touch the log: nothing may recreate it
  fs::remove(DataFolder() / "launcher.log");
  EXPECT_EQ(Start(), 0);
  EXPECT_EQ(started, nullptr);  // left before any desktop was set up
  EXPECT_FALSE(fs::exists(DataFolder() / "launcher.log"));
  auto again = platform::SingleInstance::Acquire("QUORVELLauncherMutex", DataFolder(), {});
  EXPECT_TRUE(again.busy);
  EXPECT_TRUE(again.problem.empty());
}

TEST(PathsTest, HomeComesFromTheUserDatabaseWhenUnset) {
  const char* home = std::getenv("HOME");
  const std::string saved_home = home ? home : "";
  const char* data = std::getenv("XDG_DATA_HOME");
  const std::string saved_data = data ? data : "";
  unsetenv("XDG_DATA_HOME");
  const passwd* user = getpwuid(getuid());
  ASSERT_NE(user, nullptr);
  for (const char* value : {static_cast<const char*>(nullptr), "", "relative/home"}) {
    SCOPED_TRACE(value ? value : "unset");
    if (value) {
      setenv("HOME", value, 1);
    } else {
      unsetenv("HOME");
    }
    EXPECT_EQ(platform::DataFolder(), fs::path(user->pw_dir) / ".local" / "share" / "QUORVELLauncher");
  }
  if (home) setenv("HOME", saved_home.c_str(), 1);
  if (data) setenv("XDG_DATA_HOME", saved_data.c_str(), 1);
}

}  // namespace
