// The whole program as a player starts it: a real X display, the real launcher binary, the real
// page from ui/. It must come up, the page must report ready and receive the full state, and the
// window must show the page rather than the splash. The screenshot is kept as a test artifact.
#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <utility>
#include <vector>

#include "support/app_fixture.h"
#include "support/xvfb.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using testing_support::MakeTempFolder;
using testing_support::ReadFile;
using testing_support::WriteFile;

// Runs a helper program to completion and returns its standard output.
std::string RunTool(std::vector<std::string> args) {
  const fs::path out = fs::temp_directory_path() / ("quorvel-tool-" + std::to_string(::getpid()) + ".out");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return {};
  int status = 0;
  waitpid(pid, &status, 0);
  std::string text = ReadFile(out);
  fs::remove(out);
  return text;
}

bool WaitFor(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// Share of pixels outside the central area (where the splash draws its logo and caption) that
// are not the splash's background colour. The splash leaves all of them background.
double ShareOutsideCentreNotBackground(GdkPixbuf* image) {
  const int width = gdk_pixbuf_get_width(image), height = gdk_pixbuf_get_height(image);
  const int stride = gdk_pixbuf_get_rowstride(image), channels = gdk_pixbuf_get_n_channels(image);
  const guchar* pixels = gdk_pixbuf_read_pixels(image);
  long outside = 0, differing = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      if (std::abs(x - width / 2) < 160 && std::abs(y - height / 2) < 110) continue;
      const guchar* p = pixels + y * stride + x * channels;
      ++outside;
      if (std::abs(p[0] - 10) + std::abs(p[1] - 8) + std::abs(p[2] - 6) > 12) ++differing;
    }
  }
  return outside ? static_cast<double>(differing) / static_cast<double>(outside) : 0.0;
}

fs::path ArtifactFolder() {
  if (const char* dir = std::getenv("QUORVEL_ARTIFACTS"); dir && *dir) return dir;
  return fs::path(QUORVEL_SOURCE_DIR) / "test-artifacts";
}

// Starts the real launcher on `display` with a private home under `root`; 0 when it could not be
// started.
pid_t StartLauncher(const fs::path& root, const testing_support::XvfbDisplay& display) {
  // Every outside address points at a closed local port: the run needs no network.
  WriteFile(root / "endpoints.ini",
            "[Endpoints]\nClientServerBaseUrl=http://127.0.0.1:9\nBackupServerBaseUrl=http://127.0.0.1:9\n"
            "LauncherDownloadBaseUrl=http://127.0.0.1:9\nWebsiteBaseUrl=http://127.0.0.1:9\n"
            "FeedBaseUrl=http://127.0.0.1:9\nGitHubApiBaseUrl=http://127.0.0.1:9\n");
  fs::create_directories(root / "run");
  fs::permissions(root / "run", fs::perms::owner_all);

  std::vector<std::string> env = {"HOME=" + root.string(),
                                  "XDG_DATA_HOME=" + (root / "data").string(),
                                  "XDG_RUNTIME_DIR=" + (root / "run").string(),
                                  "DISPLAY=" + display.Name(),
                                  "WEBKIT_DISABLE_DMABUF_RENDERER=1",
                                  "QUORVEL_ENDPOINTS=" + (root / "endpoints.ini").string(),
                                  "PATH=" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin")};
  // A sanitizer build's settings (leak suppressions for system libraries) reach the child too.
  for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
  }
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string program = QUORVEL_LAUNCHER_PATH;
  char* argv[] = {program.data(), nullptr};
  pid_t launcher = 0;
  if (posix_spawn(&launcher, program.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return 0;
  return launcher;
}

std::size_t CountOf(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

constexpr const char* kGotFullState = "WebView: the page received its full state";

// The live web content process WebKit started for `parent` ("WebKitWebProcess"), or 0.
pid_t WebProcessOf(pid_t parent) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // "pid (name) state ppid ..."; the name is cut to 15 characters.
    const std::string stat = ReadFile(entry.path() / "stat");
    const std::size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 4 >= stat.size()) continue;
    const char state = stat[close + 2];
    const long ppid = std::strtol(stat.c_str() + close + 4, nullptr, 10);
    if (ppid == parent && state != 'Z' && stat.compare(open + 1, close - open - 1, "WebKitWebProces") == 0)
      return static_cast<pid_t>(std::stol(name));
  }
  return 0;
}

std::vector<std::string> WindowsNamed(const std::string& pattern) {
  std::vector<std::string> ids;
  const std::string out = RunTool({"xdotool", "search", "--name", pattern});
  for (std::size_t at = 0; at < out.size();) {
    const std::size_t end = out.find('\n', at);
    if (end > at) ids.push_back(out.substr(at, end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return ids;
}

TEST(LauncherEndToEnd, StartsAndShowsThePageWithTheFullState) {
  testing_support::XvfbDisplay display(1280, 800);
  ASSERT_TRUE(display.Ok()) << "Xvfb did not start";

  const fs::path root = MakeTempFolder("e2e");
  const fs::path data = root / "data" / "QUORVELLauncher";
  const pid_t launcher = StartLauncher(root, display);
  ASSERT_NE(launcher, 0);

  const fs::path log = data / "launcher.log";
  const bool got_state =
      WaitFor([&] { return ReadFile(log).find(kGotFullState) != std::string::npos; }, std::chrono::seconds(60));
  const std::string log_text = ReadFile(log);
  EXPECT_TRUE(got_state) << log_text;
  // The state went out after the page's "ready" asked for it (a forced post is logged with its status).
  EXPECT_NE(log_text.find("PostStateToWebView: status='"), std::string::npos) << log_text;

  // This run's update servers are closed ports: a start-up check that asks them (a build with an
  // update key) asks about the backup server in a box that holds the pointer until it is answered.
  // With no installation the page then asks where the game should come from; Escape closes it.
  const auto browse_shown = [&] { return ReadFile(log).find("showing browse dialog") != std::string::npos; };
  std::vector<std::string> box;
  ASSERT_TRUE(WaitFor([&] { return browse_shown() || !(box = WindowsNamed("^Update Server Unavailable$")).empty(); },
                      std::chrono::seconds(30)))
      << ReadFile(log);
  if (!box.empty()) {
    RunTool({"xdotool", "windowfocus", box.back()});
    RunTool({"xdotool", "key", "Return"});
    ASSERT_TRUE(WaitFor([&] { return WindowsNamed("^Update Server Unavailable$").empty(); }, std::chrono::seconds(10)));
  }
  ASSERT_TRUE(WaitFor(browse_shown, std::chrono::seconds(30))) << ReadFile(log);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  RunTool({"xdotool", "windowfocus", WindowsNamed("^QUORVEL Launcher$").front()});
  RunTool({"xdotool", "key", "Escape"});

  // Let the page paint the state, then photograph the window.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  std::string window_id = RunTool({"xdotool", "search", "--name", "^QUORVEL Launcher$"});
  window_id = window_id.substr(0, window_id.find('\n'));
  ASSERT_FALSE(window_id.empty()) << "no launcher window on the display";
  const fs::path shot = root / "launcher.png";
  RunTool({"import", "-display", display.Name(), "-window", window_id, shot.string()});
  ASSERT_TRUE(fs::exists(shot));
  std::error_code ec;
  fs::create_directories(ArtifactFolder(), ec);
  fs::copy_file(shot, ArtifactFolder() / "launcher-e2e.png", fs::copy_options::overwrite_existing, ec);

  GError* error = nullptr;
  GdkPixbuf* image = gdk_pixbuf_new_from_file(shot.c_str(), &error);
  ASSERT_NE(image, nullptr) << (error ? error->message : "unreadable screenshot");
  const int width = gdk_pixbuf_get_width(image), height = gdk_pixbuf_get_height(image);
  EXPECT_EQ(width, 875);
  EXPECT_EQ(height, 585);
  EXPECT_GT(ShareOutsideCentreNotBackground(image), 0.2) << "the window still shows the splash";
  g_object_unref(image);

  // Dragging the page's title bar moves the window: the page sends "startDrag" and the window
  // manager (or GTK's own fallback on a bare X server) moves it with the pointer.
  const auto position = [&] {
    int x = -1, y = -1;
    const std::string geo = RunTool({"xdotool", "getwindowgeometry", "--shell", window_id});
    const std::size_t at_x = geo.find("X="), at_y = geo.find("Y=");
    if (at_x != std::string::npos && at_y != std::string::npos) {
      x = std::atoi(geo.c_str() + at_x + 2);
      y = std::atoi(geo.c_str() + at_y + 2);
    }
    return std::pair{x, y};
  };
  const auto before = position();
  const std::string grab_x = std::to_string(before.first + width / 2 + 100),
                    grab_y = std::to_string(before.second + 18);
  RunTool({"xdotool", "mousemove", grab_x, grab_y});
  RunTool({"xdotool", "mousedown", "1"});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  RunTool({"xdotool", "mousemove_relative", "--", "40", "30"});
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  RunTool({"xdotool", "mousemove_relative", "--", "40", "30"});
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  RunTool({"xdotool", "mouseup", "1"});
  EXPECT_TRUE(WaitFor(
      [&] {
        return position() == std::pair{before.first + 80, before.second + 60};
      },
      std::chrono::seconds(5)))
      << "window at " << position().first << "," << position().second << ", was " << before.first << ","
      << before.second;

  // The page's close button (top right of its title bar) ends the launcher normally.
  const auto moved = position();
  RunTool({"xdotool", "mousemove", std::to_string(moved.first + width - 26), std::to_string(moved.second + 20)});
  RunTool({"xdotool", "click", "1"});
  int status = 0;
  const bool ended = WaitFor([&] { return waitpid(launcher, &status, WNOHANG) == launcher; }, std::chrono::seconds(10));
  EXPECT_TRUE(ended) << "the launcher did not quit when its window was closed";
  if (ended) {
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "exit status " << status;
  } else {
    kill(launcher, SIGKILL);
    waitpid(launcher, &status, 0);
  }
  fs::remove_all(root, ec);
}

// The page's browser process is killed as a crash would end it. The page comes back, says "ready"
// and takes the full state again; killed again and again within a minute, the launcher stops
// reloading, shows the failure box, and answering it closes the launcher the usual way.
TEST(LauncherEndToEnd, AKilledPageComesBackAndRepeatedKillsEndInTheFailureBox) {
  testing_support::XvfbDisplay display(1280, 800);
  ASSERT_TRUE(display.Ok()) << "Xvfb did not start";
  const fs::path root = MakeTempFolder("e2e-crash");
  const fs::path log = root / "data" / "QUORVELLauncher" / "launcher.log";
  const pid_t launcher = StartLauncher(root, display);
  ASSERT_NE(launcher, 0);
  const auto ended = [&](int& status) { return waitpid(launcher, &status, WNOHANG) == launcher; };
  int status = 0;

  ASSERT_TRUE(WaitFor([&] { return CountOf(ReadFile(log), kGotFullState) == 1; }, std::chrono::seconds(60)))
      << ReadFile(log);
  std::size_t windows_before_box = 0;
  for (std::size_t kill_count = 1; kill_count <= 3; ++kill_count) {
    windows_before_box = WindowsNamed("^QUORVEL Launcher$").size();
    pid_t web = 0;
    ASSERT_TRUE(WaitFor([&] { return (web = WebProcessOf(launcher)) != 0; }, std::chrono::seconds(10)))
        << "no web process before kill " << kill_count << "\n"
        << ReadFile(log);
    ASSERT_EQ(kill(web, SIGKILL), 0);
    if (kill_count == 3) break;
    EXPECT_TRUE(
        WaitFor([&] { return CountOf(ReadFile(log), kGotFullState) == kill_count + 1; }, std::chrono::seconds(60)))
        << "the page did not come back after kill " << kill_count << "\n"
        << ReadFile(log);
    EXPECT_FALSE(ended(status)) << "the launcher ended after kill " << kill_count;
  }
  ASSERT_TRUE(WaitFor([&] { return ReadFile(log).find("not loading it again") != std::string::npos; },
                      std::chrono::seconds(20)))
      << ReadFile(log);
  ASSERT_TRUE(
      WaitFor([&] { return WindowsNamed("^QUORVEL Launcher$").size() > windows_before_box; }, std::chrono::seconds(20)))
      << "no failure box";
  const std::string text = ReadFile(log);
  EXPECT_EQ(CountOf(text, "the page's process ended; loading the page again"), 2u) << text;
  EXPECT_EQ(CountOf(text, "not loading it again"), 1u) << text;

  // The box has the keyboard focus it was shown with; Return takes its only button.
  const std::vector<std::string> windows = WindowsNamed("^QUORVEL Launcher$");
  RunTool({"xdotool", "windowfocus", windows.back()});
  RunTool({"xdotool", "key", "Return"});
  const bool quit = WaitFor([&] { return ended(status); }, std::chrono::seconds(15));
  EXPECT_TRUE(quit) << "the launcher did not close after the failure box\n" << ReadFile(log);
  if (quit) {
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "exit status " << status;
  } else {
    kill(launcher, SIGKILL);
    waitpid(launcher, &status, 0);
  }
  std::error_code ec;
  fs::remove_all(root, ec);
}

}  // namespace
