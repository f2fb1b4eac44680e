// gtest first: Xlib's None and Bool macros would break its headers.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "launcher_process.h"
#include "platform/linux/linux_backend.h"
#include "support/app_fixture.h"
#include "support/xvfb.h"

#include <glib.h>
#include <gtk/gtk.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {
namespace fs = std::filesystem;
using testing_support::ReadFile;

Window WaitForLauncherWindow(Display* d, int ms) { return WaitForWindow(d, "QUORVEL Launcher", ms); }

// The process that shows a window, from the _NET_WM_PID its toolkit sets; 0 when it is not known.
pid_t WindowPid(Display* d, Window w) {
  const Atom property = XInternAtom(d, "_NET_WM_PID", True);
  if (property == None) return 0;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  pid_t pid = 0;
  if (XGetWindowProperty(d, w, property, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) == Success &&
      data && format == 32 && count == 1) {
    pid = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data));
  }
  if (data) XFree(data);
  return pid;
}

class LauncherX11Test : public LauncherDisplayTest {
 protected:
  fs::path LogFile() const { return home_ / "QUORVELLauncher" / "launcher.log"; }
};

// GTK in this process keeps the display it first opened, so the tests that use it share one
// Xvfb for the whole suite.
class GtkInProcessTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { xvfb_ = std::make_unique<testing_support::XvfbDisplay>(1280, 800); }
  static void TearDownTestSuite() { xvfb_.reset(); }
  void SetUp() override {
    ASSERT_TRUE(xvfb_->Ok());
    display_ = XOpenDisplay(xvfb_->Name().c_str());
    ASSERT_NE(display_, nullptr);
  }
  void TearDown() override {
    if (display_) XCloseDisplay(display_);
  }

  // The real GTK backend with the main window created and shown (nullptr when that failed).
  static std::unique_ptr<platform::Backend> ShownWindow() {
    int argc = 0;
    char** argv = nullptr;
    auto backend = platform::linux_gtk::CreateBackend(&argc, &argv);
    if (!backend || !backend->Window().Create("QUORVEL Launcher", 875, 585)) return nullptr;
    backend->Window().Show();
    return backend;
  }

  // The answer to a Yes/No question box.
  static int AskYesNo(platform::Backend& backend, const std::string& caption, const std::string& text) {
    platform::MessageBoxSpec box;
    box.caption = caption;
    box.text = text;
    box.buttons = platform::Buttons::YesNo;
    box.icon = platform::Icon::Question;
    alarm(30);  // a box that never ends fails the run instead of hanging it
    const int answer = backend.Dialogs().ShowMessageBox(box);
    alarm(0);
    return answer;
  }

  static std::unique_ptr<testing_support::XvfbDisplay> xvfb_;
  Display* display_ = nullptr;
};
std::unique_ptr<testing_support::XvfbDisplay> GtkInProcessTest::xvfb_;

// The real GTK window in this process, before any page exists: borderless, centred, scaled,
// painting the splash.
TEST_F(GtkInProcessTest, BorderlessWindowPaintsTheSplash) {
  auto backend = ShownWindow();
  ASSERT_NE(backend, nullptr);
  const auto pump_until = std::chrono::steady_clock::now() + std::chrono::milliseconds(700);
  while (std::chrono::steady_clock::now() < pump_until) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const Window w = WaitForLauncherWindow(display_, 5000);
  ASSERT_NE(w, 0u);

  XWindowAttributes a{};
  XGetWindowAttributes(display_, w, &a);
  EXPECT_EQ(a.width, 875);
  EXPECT_EQ(a.height, 585);
  int x = 0, y = 0;
  Window child = 0;
  XTranslateCoordinates(display_, w, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
  EXPECT_EQ(x, (1280 - 875) / 2);
  EXPECT_EQ(y, (800 - 585) / 2);

  // Undecorated: the Motif hints ask the window manager for no decorations at all.
  const Atom hints = XInternAtom(display_, "_MOTIF_WM_HINTS", True);
  ASSERT_NE(hints, 0u);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  ASSERT_EQ(XGetWindowProperty(display_, w, hints, 0, 5, False, AnyPropertyType, &type, &format, &count, &after, &data),
            Success);
  ASSERT_GE(count, 3u);
  const auto* h = reinterpret_cast<unsigned long*>(data);
  EXPECT_TRUE(h[0] & 2);  // decorations field present
  EXPECT_EQ(h[2], 0u);    // and empty
  XFree(data);

  XImage* img = XGetImage(display_, w, 0, 0, 875, 585, AllPlanes, ZPixmap);
  ASSERT_NE(img, nullptr);
  auto rgb = [img](int px, int py) {
    const unsigned long p = XGetPixel(img, px, py);
    return std::tuple<int, int, int>((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
  };
  EXPECT_EQ(rgb(5, 5), std::make_tuple(10, 8, 6));
  EXPECT_EQ(rgb(870, 580), std::make_tuple(10, 8, 6));
  int gold = 0;  // the logo: 88 x 88 centred, lifted by 14
  for (int py = 292 - 58; py < 292 + 30; ++py)
    for (int px = 437 - 44; px < 437 + 44; ++px) {
      auto [r, g, b] = rgb(px, py);
      if (r > 180 && g > 120 && b < 140) ++gold;
    }
  EXPECT_GT(gold, 400);
  int text = 0;  // "LAUNCHER IS STARTING" below it, in RGB(130, 105, 70)
  for (int py = 325; py < 350; ++py)
    for (int px = 337; px < 537; ++px) {
      auto [r, g, b] = rgb(px, py);
      if (r > 60 && r > b + 20 && g > b) ++text;
    }
  EXPECT_GT(text, 100);
  XDestroyImage(img);
  backend->Window().Destroy();
}

// Start-up's boxes come before the main loop runs; they must show (not wait for a loop that
// never turns) and the window must still follow once they are answered.
TEST_F(LauncherX11Test, StartupBoxShowsBeforeTheLoopRuns) {
  const fs::path client = home_ / "gone-client";
  testing_support::WriteFile(client / ".launcher_installed", "");
  testing_support::WriteFile(home_ / "QUORVELLauncher" / "launcher.ini",
                             "[Launcher]\r\nClientPath=" + client.string() + "\r\nClientType=1\r\n");
  LauncherProcess launcher(home_, {});
  EXPECT_NE(WaitForWindow(display_, "Installation Not Found", 15000), 0u) << ReadFile(LogFile());
  EXPECT_EQ(launcher.WaitExit(0), -1);
}

// A box owned by the window ends when the window goes away under it and the loop quits, instead of
// waiting for an answer that can no longer come; it stays unanswered, never a No for the player.
TEST_F(GtkInProcessTest, OwnedBoxEndsWhenTheWindowGoes) {
  auto backend = ShownWindow();
  ASSERT_NE(backend, nullptr);
  platform::Backend* desk = backend.get();
  // Destroys the window once the box is on screen, as a quit from inside the box's loop would.
  backend->Loop().SetWindowProc([desk, this](platform::Message&) -> std::int64_t {
    (void)WaitForWindow(display_, "Question", 5000);
    desk->Window().Destroy();
    desk->Loop().Quit(0);
    return 0;
  });
  g_timeout_add(
      300,
      [](gpointer data) noexcept -> gboolean {
        static_cast<platform::Backend*>(data)->Loop().Post(platform::MakeMessage(0x8000 + 99));
        return G_SOURCE_REMOVE;
      },
      desk);
  EXPECT_EQ(AskYesNo(*backend, "Question", "Still there?"), platform::IdNone);
  EXPECT_FALSE(backend->Window().Exists());
}

// Assistive technology announces a box by what it is about (its caption), not by its kind.
TEST_F(GtkInProcessTest, MessageBoxIsNamedByItsCaption) {
  auto backend = ShownWindow();
  ASSERT_NE(backend, nullptr);
  std::string announced;
  // Answers the box once it is up, after reading its accessible name.
  g_timeout_add(
      50,
      [](gpointer data) noexcept -> gboolean {
        GList* all = gtk_window_list_toplevels();
        GtkWidget* box = nullptr;
        for (GList* l = all; l; l = l->next) {
          const char* title = gtk_window_get_title(GTK_WINDOW(l->data));
          if (title && std::string(title) == "Update Available" && gtk_widget_get_mapped(GTK_WIDGET(l->data)))
            box = GTK_WIDGET(l->data);
        }
        g_list_free(all);
        if (!box) return G_SOURCE_CONTINUE;
        const char* name = atk_object_get_name(gtk_widget_get_accessible(box));
        *static_cast<std::string*>(data) = name ? name : "";
        gtk_dialog_response(GTK_DIALOG(box), platform::IdNo);
        return G_SOURCE_REMOVE;
      },
      &announced);
  EXPECT_EQ(AskYesNo(*backend, "Update Available", "QUORVEL Launcher v9.9.9 is available."), platform::IdNo);
  EXPECT_EQ(announced, "Update Available");
  backend->Window().Destroy();
}

// The desktop's close request goes through the window procedure; with nothing running the
// launcher ends at once with exit code 0.
TEST_F(LauncherX11Test, CloseFromTheDesktopEndsWithCodeZero) {
  LauncherProcess launcher(home_, {});
  const Window w = WaitForLauncherWindow(display_, 15000);
  ASSERT_NE(w, 0u);
  AskToClose(display_, w);
  EXPECT_EQ(launcher.WaitExit(10000), 0);
}

TEST_F(LauncherX11Test, SecondStartHandsOverAndLeaves) {
  LauncherProcess first(home_, {});
  const Window w = WaitForLauncherWindow(display_, 15000);
  ASSERT_NE(w, 0u);
  const std::string log_before = ReadFile(LogFile());

  // Something else takes the focus; the second start must hand it back to the first window.
  const Window other = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 50, 50, 0, 0, 0);
  XMapRaised(display_, other);
  XSync(display_, False);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  XSetInputFocus(display_, other, RevertToParent, CurrentTime);
  XSync(display_, False);

  LauncherProcess second(home_, {});
  EXPECT_EQ(second.WaitExit(10000), 0);
  // The second start never touched the log: the first run's lines are all still there, and no
  // second start line was written (the first instance may have added lines of its own).
  const std::string log_after = ReadFile(LogFile());
  EXPECT_EQ(log_after.rfind(log_before, 0), 0u);
  EXPECT_EQ(log_after.find("=== Launcher started", 12), std::string::npos);

  Window focus = 0;
  int revert = 0;
  bool focused = false;
  for (int i = 0; i < 100 && !focused; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    XGetInputFocus(display_, &focus, &revert);
    focused = focus == w;
  }
  EXPECT_TRUE(focused);
  EXPECT_EQ(first.WaitExit(0), -1);
}

TEST_F(LauncherX11Test, RelaunchWaitsForTheOldInstance) {
  auto first = std::make_unique<LauncherProcess>(home_, std::vector<std::string>{});
  ASSERT_NE(WaitForLauncherWindow(display_, 15000), 0u);

  LauncherProcess relaunched(home_, {"--relaunch"});
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(relaunched.WaitExit(0), -1);  // still waiting for the lock
  first.reset();                          // the old instance ends
  // The window that comes now must be the relaunched program's own: the old instance's log and
  // window prove nothing about it.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  bool shown = false;
  while (!shown && std::chrono::steady_clock::now() < until) {
    const Window w = WaitForLauncherWindow(display_, 200);
    shown = w != 0 && WindowPid(display_, w) == relaunched.Pid();
  }
  EXPECT_TRUE(shown);
  EXPECT_EQ(relaunched.WaitExit(0), -1);
}

TEST_F(LauncherX11Test, RelaunchGivesUpAfterTenSeconds) {
  LauncherProcess first(home_, {});
  ASSERT_NE(WaitForLauncherWindow(display_, 15000), 0u);
  const auto start = std::chrono::steady_clock::now();
  LauncherProcess relaunched(home_, {"--relaunch"});
  EXPECT_EQ(relaunched.WaitExit(20000), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(9500));
}

// Without any display the launcher cannot show a window, and says so instead of ending silently.
TEST(LauncherNoDisplayTest, SaysWhyOnStderr) {
  const fs::path home = testing_support::MakeTempFolder("nodisplay");
  const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY XDG_DATA_HOME='" + home.string() + "' '" +
                              std::string(LAUNCHER_BINARY) + "' 2>&1";
  std::FILE* out = popen(command.c_str(), "r");
  ASSERT_NE(out, nullptr);
  std::string text;
  char buf[512];
  while (std::fgets(buf, sizeof buf, out)) text += buf;
  const int status = pclose(out);
  fs::remove_all(home);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_NE(text.find("QUORVEL Launcher: cannot open a display (DISPLAY=not set)"), std::string::npos) << text;
}

TEST_F(LauncherX11Test, TestAndDevTagsTheFirstLine) {
  LauncherProcess launcher(home_, {"--dev", "--test"});
  ASSERT_NE(WaitForLauncherWindow(display_, 15000), 0u);
  const std::string log = ReadFile(LogFile());
  EXPECT_EQ(log.substr(11, log.find("\r\n") - 11), "=== Launcher started (version v4.7.8) [--test] [--dev] ===");
}

}  // namespace
