// A returning player is asked about the launcher's own update at every start, and the question
// waits for the player: the real launcher under Xvfb against the demo world, after that world has
// installed the client and the installing launcher was killed, in the same data folder and in fresh
// ones, driven through X11 alone (window names and keys, no accessibility tree).
// gtest first: Xlib's None and Bool macros would break its headers.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "launcher_process.h"
#include "support/app_fixture.h"
#include "support/demo_server.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace {
namespace fs = std::filesystem;
using testing_support::ReadFile;
using testing_support::WriteFile;

// Whether no launcher holds the instance lock of `data_home` any more, looked at until `limit`.
bool InstanceLockFree(const fs::path& data_home, std::chrono::seconds limit) {
  const fs::path lock = data_home / "QUORVELLauncher" / "QUORVELLauncherMutex.lock";
  const auto until = std::chrono::steady_clock::now() + limit;
  do {
    const int fd = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return true;
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    if (free) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  } while (std::chrono::steady_clock::now() < until);
  return false;
}

class ReturningPlayerUpdateTest : public LauncherDisplayTest {
 protected:
  void SetUp() override {
    LauncherDisplayTest::SetUp();
    if (HasFatalFailure()) return;
    // The update replaces the program it runs: a copy, with its module and the page beside it.
    const fs::path built(LAUNCHER_BINARY);
    program_ = home_ / "app" / "quorvel-launcher";
    fs::create_directories(home_ / "app");
    fs::copy_file(built, program_);
    fs::copy_file(built.parent_path() / "quorvel-webview.so", home_ / "app" / "quorvel-webview.so");
    fs::create_directory_symlink(fs::path(QUORVEL_SOURCE_DIR) / "ui", home_ / "ui");
  }

  fs::path program_;
};

TEST_F(ReturningPlayerUpdateTest, EveryStartAsksAndWaitsAndYesBringsTheNextVersion) {
  testing_support::DemoServer demo(home_ / "world");
  ASSERT_FALSE(demo.Endpoints().empty()) << "the demo server did not start";
  const std::vector<std::string> args{"--endpoints=" + demo.Endpoints()};

  // The client installed over an interrupted download while the world offered no launcher update,
  // and the installing launcher killed at its last question.
  ASSERT_TRUE(demo.Switch("launcher=current"));
  const fs::path player = home_ / "player";
  const fs::path install = player / "Games" / "QUORVEL";
  WriteFile(install / "wowclient_dl.zip.part", "");
  WriteFile(player / "QUORVELLauncher" / "launcher.ini", "[Launcher]\r\nInstallPath=" + install.string() +
                                                             "\r\nClientPath=" + (install / "client").string() +
                                                             "\r\nClientType=1\r\n");
  {
    LauncherProcess installing(player, args, {"HOME=" + player.string()}, program_);
    const XWindowId resume = WaitForWindow(display_, "Interrupted Download", 30000);
    ASSERT_NE(resume, 0u) << ReadFile(player / "QUORVELLauncher" / "launcher.log");
    PressKey(display_, resume, XK_Return);  // Yes: resume
    ASSERT_NE(WaitForWindow(display_, "Transfer from existing installation?", 120000), 0u)
        << ReadFile(player / "QUORVELLauncher" / "launcher.log");
    installing.Kill();
  }
  ASSERT_TRUE(fs::exists(install / "client" / "_classic_era_" / "WowClassic.exe"));
  ASSERT_TRUE(demo.Switch("launcher=next"));

  // Five starts with the player's data folder, five with a fresh HOME and data folder: each one asks,
  // the question outlives the page's start and a close request, and only No declines.
  for (int start = 0; start < 10; ++start) {
    const fs::path home = start < 5 ? player : home_ / ("fresh" + std::to_string(start));
    SCOPED_TRACE(home.string());
    const fs::path log = home / "QUORVELLauncher" / "launcher.log";
    fs::create_directories(home);
    LauncherProcess launcher(home, args, {"HOME=" + home.string()}, program_);
    const XWindowId question = WaitForWindow(display_, "Update Available", 30000);
    ASSERT_NE(question, 0u) << "no update question; launcher.log:\n" << ReadFile(log);
    ExpectTheQuestionWaitsForAnAnswer(display_, question, log);
    PressKey(display_, question, XK_n, true);  // Alt+N: No
    ASSERT_TRUE(WaitForLog(log, std::string("update to '") + NEXT_VERSION + "' declined", std::chrono::seconds(10)))
        << ReadFile(log);
    EXPECT_NE(ReadFile(log).find("Message box 'Update Available' (main thread): answered No"), std::string::npos)
        << ReadFile(log);
    const XWindowId window = WaitForWindow(display_, "QUORVEL Launcher", 10000);
    ASSERT_NE(window, 0u);
    AskToClose(display_, window);
    EXPECT_EQ(launcher.WaitExit(20000), 0) << ReadFile(log);
  }

  // Yes: the next version is downloaded, checked and started in place of this one.
  const fs::path log = player / "QUORVELLauncher" / "launcher.log";
  {
    LauncherProcess launcher(player, args, {"HOME=" + player.string()}, program_);
    const XWindowId question = WaitForWindow(display_, "Update Available", 30000);
    ASSERT_NE(question, 0u) << ReadFile(log);
    PressKey(display_, question, XK_Return);  // Yes, the default button
    EXPECT_EQ(launcher.WaitExit(60000), 0) << ReadFile(log);
  }
  ASSERT_TRUE(WaitForLog(log, std::string("=== Launcher started (version ") + NEXT_VERSION, std::chrono::seconds(30)))
      << ReadFile(log);
  ASSERT_TRUE(WaitForLog(log, "WM_STARTUP_CHECK_DONE", std::chrono::seconds(60))) << ReadFile(log);
  EXPECT_EQ(ReadFile(log).find("declined"), std::string::npos) << ReadFile(log);
  const XWindowId updated = WaitForWindow(display_, "QUORVEL Launcher", 10000);
  ASSERT_NE(updated, 0u) << ReadFile(log);
  AskToClose(display_, updated);
  EXPECT_TRUE(InstanceLockFree(player, std::chrono::seconds(30))) << ReadFile(log);
}

}  // namespace
