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

extern char** environ;

LauncherProcess::LauncherProcess(const std::filesystem::path& data_home, const std::vector<std::string>& args,
                                 const std::vector<std::string>& env) {
  std::vector<std::string> env_store = env;
  env_store.push_back("XDG_DATA_HOME=" + data_home.string());
  env_store.push_back("WEBKIT_DISABLE_DMABUF_RENDERER=1");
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
  std::vector<std::string> argv_store{LAUNCHER_BINARY};
  argv_store.insert(argv_store.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : argv_store) argv.push_back(s.data());
  argv.push_back(nullptr);
  if (posix_spawn(&pid_, LAUNCHER_BINARY, nullptr, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
}

LauncherProcess::~LauncherProcess() { Terminate(); }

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

void LauncherProcess::Terminate() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  if (WaitExit(3000) == -1 && pid_ > 0) {
    kill(pid_, SIGKILL);
    WaitExit(3000);
  }
}

namespace {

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
      if (XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable) found = w;
    }
    if (!found) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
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
  ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, w, False, NoEventMask, &ev);
  XFlush(d);
}

void LauncherDisplayTest::SetUp() {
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
