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

TEST(LauncherEndToEnd, StartsAndShowsThePageWithTheFullState) {
  testing_support::XvfbDisplay display(1280, 800);
  ASSERT_TRUE(display.Ok()) << "Xvfb did not start";

  const fs::path root = MakeTempFolder("e2e");
  const fs::path data = root / "data" / "QUORVELLauncher";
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
  ASSERT_EQ(posix_spawn(&launcher, program.c_str(), nullptr, nullptr, argv, envp.data()), 0);

  const fs::path log = data / "launcher.log";
  const bool got_state =
      WaitFor([&] { return ReadFile(log).find("WebView: the page received its first state") != std::string::npos; },
              std::chrono::seconds(60));
  const std::string log_text = ReadFile(log);
  EXPECT_TRUE(got_state) << log_text;
  // The state went out after the page's "ready" asked for it (a forced post is logged with its status).
  EXPECT_NE(log_text.find("PostStateToWebView: status='"), std::string::npos) << log_text;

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

}  // namespace
