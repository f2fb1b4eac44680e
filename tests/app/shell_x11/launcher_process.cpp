/*
 * Starts the launcher binary as a child process and provides X11 helpers for tests against it.
 * LauncherProcess merges the given variables, its own XDG_DATA_HOME and a fixed
 * WEBKIT_DISABLE_DMABUF_RENDERER over the parent's environment, then spawns the child. WaitExit
 * reaps the child and keeps its status, and Terminate, Kill and the destructor all build on it.
 * The window helpers find windows by title, send WM_DELETE_WINDOW, test whether a window is
 * viewable and fake key presses, swallowing X errors while windows may vanish.
 */
#include "launcher_process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/app_fixture.h"

// Last: Xlib's macros (None, Bool) would break the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

extern char** environ;

LauncherProcess::LauncherProcess(const std::filesystem::path& data_home, const std::vector<std::string>& args,
                                 const std::vector<std::string>& env, const std::filesystem::path& program) {
  // The own entries come first, so they win over the parent's. envp and argv are built only after
  // the vectors stop growing, so their pointers stay valid through posix_spawn.
  std::vector<std::string> env_store = env;
  env_store.push_back("XDG_DATA_HOME=" + data_home.string());
  env_store.push_back("WEBKIT_DISABLE_DMABUF_RENDERER=1");
  // Names are compared with their '=' included, so "HOME=/t" replaces HOME but not HOMEDIR. An
  // entry with no '=' gives an empty prefix, which every own entry matches, so that entry is left
  // out.
  const auto given = [&env_store](const std::string& kv) {
    const std::string name = kv.substr(0, kv.find('=') + 1);
    for (const std::string& own : env_store)
      if (own.rfind(name, 0) == 0) return true;
    return false;
  };
  for (char** e = environ; *e; ++e) {
    if (!given(*e)) env_store.emplace_back(*e);
  }
  std::vector<char*> envp;
  for (auto& s : env_store) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_store{program.string()};
  argv_store.insert(argv_store.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : argv_store) argv.push_back(s.data());
  argv.push_back(nullptr);
  // On failure pid_ becomes -1, so WaitExit returns at once and Terminate and Kill do nothing.
  if (posix_spawn(&pid_, argv_store.front().c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
}

LauncherProcess::~LauncherProcess() { Terminate(); }

// Polls with WNOHANG every 20 ms, and the do-while checks once even when ms is 0. The result is
// the exit code, or 128 plus the signal number, so SIGKILL gives 137. Once the child is reaped,
// later calls return the kept status.
int LauncherProcess::WaitExit(int ms) {
  if (pid_ <= 0) return status_;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  do {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return status_;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < until);
  return -1;
}

// Sends SIGKILL only if the child outlives 3 s after SIGTERM. The second wait then reaps it.
void LauncherProcess::Terminate() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  if (WaitExit(3000) == -1 && pid_ > 0) {
    kill(pid_, SIGKILL);
    WaitExit(3000);
  }
}

void LauncherProcess::Kill() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  WaitExit(3000);
}

namespace {

// Searches depth first, checking a window's own name before its children's, and stops at the first
// exact match.
Window FindByName(Display* d, Window w, const char* name) {
  char* wm_name = nullptr;
  if (XFetchName(d, w, &wm_name) && wm_name) {
    const bool match = std::string(wm_name) == name;
    XFree(wm_name);
    if (match) return w;
  }
  Window root = 0, parent = 0, *children = nullptr;
  unsigned n = 0;
  Window found = 0;
  if (XQueryTree(d, w, &root, &parent, &children, &n)) {
    for (unsigned i = 0; i < n && !found; ++i) found = FindByName(d, children[i], name);
    if (children) XFree(children);
  }
  return found;
}

// Windows of the program under test come and go while the tree is walked; one that went away
// between the listing and the look at it is simply not the one sought (Xlib's own handler would
// end the test process).
int IgnoreXErrors(Display*, XErrorEvent*) { return 0; }

}  // namespace

XWindowId WaitForWindow(Display* d, const char* name, int ms) {
  const auto previous = XSetErrorHandler(IgnoreXErrors);
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  Window found = 0;
  while (!found && std::chrono::steady_clock::now() < until) {
    XSync(d, False);
    if (Window w = FindByName(d, DefaultRootWindow(d), name)) {
      XWindowAttributes a{};
      // A titled window that is not yet viewable does not count. Polling goes on every 50 ms until
      // the deadline, after which the result is 0.
      if (XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable) found = w;
    }
    if (!found) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Syncing before the old handler is restored lets errors still due from the last walk reach the
  // ignoring handler.
  XSync(d, False);
  XSetErrorHandler(previous);
  return found;
}

void AskToClose(Display* d, XWindowId w) {
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = w;
  ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  // The event carries WM_DELETE_WINDOW in the first data word of a WM_PROTOCOLS message, sent with
  // no event mask. XFlush sends it without waiting.
  ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, w, False, NoEventMask, &ev);
  XFlush(d);
}

bool StillOnScreen(Display* d, XWindowId w) {
  const auto previous = XSetErrorHandler(IgnoreXErrors);
  XWindowAttributes a{};
  // For a window that is already gone, this call fails with its error swallowed, so the window
  // reads as not on screen.
  const bool viewable = XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable;
  XSync(d, False);
  XSetErrorHandler(previous);
  return viewable;
}

void PressKey(Display* d, XWindowId window, unsigned long keysym, bool alt) {
  XSetInputFocus(d, window, RevertToParent, CurrentTime);
  XSync(d, False);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const KeyCode code = XKeysymToKeycode(d, keysym);
  const KeyCode alt_code = XKeysymToKeycode(d, XK_Alt_L);
  // Alt goes down before the key and comes up after it.
  if (alt) XTestFakeKeyEvent(d, alt_code, True, CurrentTime);
  XTestFakeKeyEvent(d, code, True, CurrentTime);
  XTestFakeKeyEvent(d, code, False, CurrentTime);
  if (alt) XTestFakeKeyEvent(d, alt_code, False, CurrentTime);
  XFlush(d);
}

bool WaitForLog(const std::filesystem::path& log, const std::string& line, std::chrono::seconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  // Rereads the whole log every 100 ms. The file is read at least once before the limit is
  // checked.
  while (testing_support::ReadFile(log).find(line) == std::string::npos) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

void ExpectTheQuestionWaitsForAnAnswer(Display* d, XWindowId question, const std::filesystem::path& log) {
  const bool committed = WaitForLog(log, "startup: page committed", std::chrono::seconds(30));
  EXPECT_TRUE(committed) << testing_support::ReadFile(log);
  // Seen on screen every 100 ms for two seconds after the page's start.
  for (int i = 0; i < 20; ++i) {
    // A fatal failure inside this void helper returns from the helper only, not from the calling
    // test.
    ASSERT_TRUE(StillOnScreen(d, question)) << "the question went away unanswered; launcher.log:\n"
                                            << testing_support::ReadFile(log);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // A close request is no answer to a Yes/No question: it stays, and nothing is declined.
  AskToClose(d, question);
  EXPECT_TRUE(WaitForLog(log, "close request ignored", std::chrono::seconds(10))) << testing_support::ReadFile(log);
  EXPECT_TRUE(StillOnScreen(d, question));
  EXPECT_EQ(testing_support::ReadFile(log).find("declined"), std::string::npos) << testing_support::ReadFile(log);
}

void LauncherDisplayTest::SetUp() {
  // A failed ASSERT here skips the test body, but TearDown still runs.
  ASSERT_TRUE(xvfb_.Ok());
  display_ = XOpenDisplay(xvfb_.Name().c_str());
  ASSERT_NE(display_, nullptr);
  home_ = testing_support::MakeTempFolder("x11");
}

void LauncherDisplayTest::TearDown() {
  if (display_) XCloseDisplay(display_);
  std::error_code ec;
  std::filesystem::remove_all(home_, ec);
}
