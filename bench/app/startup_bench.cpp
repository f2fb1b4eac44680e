// How long the launcher takes to come up, and what it holds once it is idle.
//
// Starts the demo world's server, a private Xvfb screen (no window manager) and a session bus of
// its own, then starts the launcher `runs` times with one HOME of its own (after one start that is
// not counted, so every counted start is a returning player's, with the browser's data folder in
// place). For each start it takes, from the moment it spawns the program:
//   - window: the X server's MapNotify of the launcher's top-level window;
//   - first state: the log line the launcher writes once the page has applied its first full
//     state (seen through inotify on launcher.log, which is written line by line);
//   - idle PSS: 3 s after the first state (with --installed, after the installation pass ends if
//     that is later), the sum of Pss over the launcher and every process below
//     it (the web and network processes), from /proc/<pid>/smaps_rollup.
// It also gathers the program's own "startup: <stage> after N ms" lines, which count from when the
// program's code began to run, to show where the time goes.
//
// The demo world is switched so that no newer launcher is offered (an update question would be a
// second window and a different start).
//
// With --installed every counted start is a returning player's with the demo client installed and
// chosen: before the first start the bench lays out what a finished installation leaves behind (the
// demo world's client archive unpacked into ~/Games/QUORVEL/client with the launcher's marker, and
// launcher.ini naming it), and the first, uncounted start runs the launcher's own pass over it to
// its end, which brings what the archive lacks or holds older (HermesProxy's latest release, the
// addons) and rewrites launcher.ini as the program keeps it. The counted starts then find an
// installation that needs nothing, and the bench waits for their pass to end as well.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kWindowTitle = "QUORVEL Launcher";
constexpr const char* kFirstStateLine = "startup: first state after ";
constexpr auto kIdleWait = std::chrono::seconds(3);
constexpr auto kStartTimeout = std::chrono::seconds(60);
constexpr const char* kPassDoneLine = "WM_APP_WORKER_DONE: ";
constexpr auto kPassTimeout = std::chrono::seconds(180);

[[noreturn]] void Fail(const std::string& why) {
  std::fprintf(stderr, "startup_bench: %s\n", why.c_str());
  std::exit(1);
}

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// What an interrupted bench must not leave running: the process groups it started.
constexpr int kMaxGroups = 8;
std::atomic<pid_t> g_groups[kMaxGroups];
std::atomic<int> g_group_count{0};

void RememberGroup(pid_t pid) {
  const int at = g_group_count;
  if (at < kMaxGroups) {
    g_groups[at] = pid;
    g_group_count = at + 1;
  }
}

void ForgetLastGroup() {
  if (g_group_count > 0) --g_group_count;
}

void EndGroupsAndLeave(int) {
  for (int i = 0; i < g_group_count; ++i) ::kill(-g_groups[i].load(), SIGKILL);
  ::_exit(2);
}

// Starts `argv` with the given environment; `out_fd`, when set, becomes its stdout; `own_group`
// puts it in a process group of its own so everything it starts can be ended together.
pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, int out_fd = -1,
            bool own_group = false, int keep_fd = -1) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (out_fd >= 0) posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  posix_spawn_file_actions_adddup2(&actions, null_fd, 2);
  if (keep_fd >= 0) posix_spawn_file_actions_adddup2(&actions, keep_fd, keep_fd);  // clears CLOEXEC
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  if (own_group) {
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
  }
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), env.empty() ? environ : envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(null_fd);
  if (rc != 0) Fail("cannot start " + argv[0] + ": " + std::strerror(rc));
  if (own_group) RememberGroup(pid);
  return pid;
}

// Runs a helper program to its end; true when it ended with 0.
bool RunToEnd(const std::vector<std::string>& argv) {
  const pid_t pid = Spawn(argv, {});
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The first line a started program writes to the pipe `fd`, within `timeout`.
std::string FirstLine(int fd, std::chrono::milliseconds timeout) {
  std::string text;
  const auto until = Clock::now() + timeout;
  while (text.find('\n') == std::string::npos && Clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buf[256];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  const std::size_t end = text.find('\n');
  return end == std::string::npos ? std::string() : text.substr(0, end);
}

std::string IniValue(const std::string& ini, const std::string& key) {
  std::istringstream in(ini);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
  }
  return {};
}

// Every process below `root`, found through the parent ids in /proc.
std::vector<pid_t> Descendants(pid_t root) {
  std::map<pid_t, std::vector<pid_t>> children;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    const std::string stat = ReadFile(entry.path() / "stat");
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    int ppid = 0;
    char state = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) != 2) continue;
    children[ppid].push_back(std::stoi(name));
  }
  std::vector<pid_t> out;
  std::vector<pid_t> todo{root};
  while (!todo.empty()) {
    const pid_t p = todo.back();
    todo.pop_back();
    for (pid_t c : children[p]) {
      out.push_back(c);
      todo.push_back(c);
    }
  }
  return out;
}

// Pss of one process in kB, 0 when it is gone.
long PssKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("Pss:", 0) == 0) return std::atol(line.c_str() + 4);
  }
  return 0;
}

std::string ProcessName(pid_t pid) {
  std::string name = ReadFile("/proc/" + std::to_string(pid) + "/comm");
  while (!name.empty() && name.back() == '\n') name.pop_back();
  return name;
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::string LoadAverage() {
  std::string text = ReadFile("/proc/loadavg");
  std::istringstream in(text);
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

int IgnoreXErrors(Display*, XErrorEvent*) { return 0; }

struct World {
  fs::path folder;
  std::vector<pid_t> started;  // ended in reverse order at the end, each with its process group
  std::string endpoints;
  std::string client_base;  // the demo world's client server
  std::string ca_file;
  Display* display = nullptr;
  std::string display_name;
  std::string bus;
};

void EndWorld(World& world) {
  if (world.display) XCloseDisplay(world.display);
  // Each was started in a group of its own: whatever it started in turn (the accessibility bus
  // the session bus activates) goes with it.
  for (auto it = world.started.rbegin(); it != world.started.rend(); ++it) {
    ::kill(-*it, SIGTERM);
    ::waitpid(*it, nullptr, 0);
  }
  std::error_code ec;
  fs::remove_all(world.folder, ec);
}

void StartWorld(World& world, const fs::path& build) {
  char folder[] = "/tmp/quorvel-startup-bench-XXXXXX";
  if (!::mkdtemp(folder)) Fail("no temporary folder");
  world.folder = folder;

  // The demo world's server prints its endpoints file's path as its first line.
  fs::create_directories(world.folder / "demo");
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) Fail("pipe");
  world.started.push_back(
      Spawn({(build / "tools/devserver/quorvel-devserver").string(),
             std::string(QUORVEL_SOURCE_DIR) + "/tools/devserver/www", (world.folder / "demo").string()},
            {}, pipe_fds[1], true));
  ::close(pipe_fds[1]);
  world.endpoints = FirstLine(pipe_fds[0], std::chrono::seconds(120));
  ::close(pipe_fds[0]);
  if (world.endpoints.empty()) Fail("the demo world's server did not start");
  const std::string ini = ReadFile(world.endpoints);
  world.client_base = IniValue(ini, "ClientServerBaseUrl");
  world.ca_file = IniValue(ini, "CaFile");
  if (!RunToEnd({"curl", "-sf", "-o", "/dev/null", "--cacert", world.ca_file,
                 world.client_base + "/demo/switch?launcher=current"})) {
    Fail("the demo world's switch did not answer");
  }

  // Xvfb picks a free display number and writes it to the descriptor it is given.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) Fail("pipe");
  world.started.push_back(
      Spawn({"Xvfb", "-displayfd", std::to_string(pipe_fds[1]), "-screen", "0", "1280x800x24", "-nolisten", "tcp"}, {},
            -1, true, pipe_fds[1]));
  ::close(pipe_fds[1]);
  const std::string number = FirstLine(pipe_fds[0], std::chrono::seconds(20));
  ::close(pipe_fds[0]);
  if (number.empty()) Fail("Xvfb did not start");
  world.display_name = ":" + number;

  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) Fail("pipe");
  world.started.push_back(
      Spawn({"dbus-daemon", "--session", "--nofork", "--print-address=" + std::to_string(pipe_fds[1])}, {}, -1, true,
            pipe_fds[1]));
  ::close(pipe_fds[1]);
  world.bus = FirstLine(pipe_fds[0], std::chrono::seconds(20));
  ::close(pipe_fds[0]);
  if (world.bus.empty()) Fail("dbus-daemon did not start");

  world.display = XOpenDisplay(world.display_name.c_str());
  if (!world.display) Fail("cannot open " + world.display_name);
  XSetErrorHandler(IgnoreXErrors);
  XSelectInput(world.display, DefaultRootWindow(world.display), SubstructureNotifyMask);
  XSync(world.display, True);
}

// What a finished installation of the demo client leaves on a player's machine: the archive's
// client folder in <install>/client with the launcher's marker, and launcher.ini naming it with the
// programs beside it (the first start's own pass then completes and rewrites it).
void LayOutInstallation(const World& world) {
  const fs::path home = world.folder / "home";
  const fs::path install = home / "Games/QUORVEL";
  const fs::path client = install / "client";
  const fs::path unpacked = world.folder / "unpacked";
  const fs::path archive = world.folder / "client.zip";
  fs::create_directories(install);
  if (!RunToEnd({"curl", "-sf", "-o", archive.string(), "--cacert", world.ca_file,
                 world.client_base + "/1.14.2/WOW-1.14.2-new.zip"})) {
    Fail("the demo world's client archive did not download");
  }
  if (!RunToEnd({"unzip", "-q", archive.string(), "-d", unpacked.string()})) Fail("cannot unpack the client archive");
  fs::rename(unpacked / "WOW-1.14.2/client", client);
  fs::remove_all(unpacked);
  fs::remove(archive);
  std::ofstream(client / ".launcher_installed", std::ios::binary);

  const fs::path data = home / ".local/share/QUORVELLauncher";
  fs::create_directories(data);
  std::ofstream ini(data / "launcher.ini", std::ios::binary);
  ini << "[Launcher]\r\n"
      << "InstallPath=" << install.string() << "\r\n"
      << "ClientPath=" << client.string() << "\r\n"
      << "HermesExePath=" << (client / "HermesProxy.exe").string() << "\r\n"
      << "ArticulumExePath=" << (client / "Arctium WoW Launcher.exe").string() << "\r\n"
      << "ClientType=1\r\n";
  if (!ini) Fail("cannot write launcher.ini");
}

struct Run {
  double window_ms = -1;
  double state_ms = -1;
  double pss_mb = -1;
  std::string processes;
  std::map<std::string, double> stages;  // the program's own figures
};

// Log lines with no stage of their own whose first appearance the bench times itself (the log's
// clock counts whole seconds); shown among the stages, moved onto the program's clock.
struct Marker {
  const char* name;
  const char* line;
};
constexpr Marker kMarkers[] = {
    {"(start-up check done)", "WM_STARTUP_CHECK_DONE: "},
    {"(install pass done)", kPassDoneLine},
};

bool IsLauncherWindow(Display* display, Window window) {
  char* name = nullptr;
  if (!XFetchName(display, window, &name) || !name) return false;
  const bool ours = std::strcmp(name, kWindowTitle) == 0;
  XFree(name);
  return ours;
}

std::map<std::string, double> Stages(const std::string& log) {
  std::map<std::string, double> stages;
  std::istringstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    const std::size_t at = line.find("startup: ");
    const std::size_t after = line.find(" after ");
    if (at == std::string::npos || after == std::string::npos || after < at) continue;
    stages[line.substr(at + 9, after - at - 9)] = std::atof(line.c_str() + after + 7);
  }
  return stages;
}

// `wait_for_pass`: the start also waits for the installation pass to end (within kPassTimeout), and
// the idle PSS is taken 3 s after the later of the two.
Run StartOnce(World& world, const fs::path& launcher, bool wait_for_pass) {
  const fs::path home = world.folder / "home";
  const fs::path data = home / ".local/share/QUORVELLauncher";
  const fs::path runtime = world.folder / "runtime";
  fs::create_directories(data);
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
  const fs::path log = data / "launcher.log";
  std::error_code ec;
  fs::remove(log, ec);

  const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (watch < 0 || ::inotify_add_watch(watch, data.c_str(), IN_MODIFY | IN_CREATE) < 0) Fail("inotify");
  while (XPending(world.display)) {
    XEvent discard;
    XNextEvent(world.display, &discard);
  }

  const char* path = std::getenv("PATH");
  std::vector<std::string> env = {"HOME=" + home.string(),
                                  "DISPLAY=" + world.display_name,
                                  "DBUS_SESSION_BUS_ADDRESS=" + world.bus,
                                  "XDG_RUNTIME_DIR=" + runtime.string(),
                                  "LANG=C.UTF-8",
                                  std::string("PATH=") + (path ? path : "/usr/bin:/bin")};
  // WebKit's own switches reach the launcher, to compare them against its settings.
  for (char** var = environ; *var; ++var) {
    if (std::strncmp(*var, "WEBKIT_", 7) == 0) env.emplace_back(*var);
  }
  const auto start = Clock::now();
  const pid_t pid = Spawn({launcher.string(), "--endpoints=" + world.endpoints}, env, -1, true);

  Run run;
  std::map<std::string, double> seen;  // markers, in ms since the spawn
  double pass_ms = -1;
  const int x_fd = ConnectionNumber(world.display);
  const auto waiting = [&] {
    if (run.window_ms < 0 || run.state_ms < 0) return Clock::now() - start < kStartTimeout;
    return wait_for_pass && pass_ms < 0 && Clock::now() - start < kPassTimeout;
  };
  while (waiting()) {
    pollfd fds[2] = {{x_fd, POLLIN, 0}, {watch, POLLIN, 0}};
    ::poll(fds, 2, 20);
    while (XPending(world.display)) {
      XEvent event;
      XNextEvent(world.display, &event);
      if (event.type == MapNotify && run.window_ms < 0 && IsLauncherWindow(world.display, event.xmap.window)) {
        run.window_ms = MsSince(start);
      }
    }
    if (fds[1].revents & POLLIN) {
      char buf[4096];
      while (::read(watch, buf, sizeof buf) > 0) {
      }
      const std::string text = ReadFile(log);
      const double now = MsSince(start);
      if (run.state_ms < 0 && text.find(kFirstStateLine) != std::string::npos) run.state_ms = now;
      for (const Marker& m : kMarkers) {
        if (!seen.count(m.name) && text.find(m.line) != std::string::npos) seen[m.name] = now;
      }
      if (pass_ms < 0 && seen.count("(install pass done)")) pass_ms = now;
    }
    if (::waitpid(pid, nullptr, WNOHANG) == pid) Fail("the launcher ended during start-up; see " + log.string());
  }
  ::close(watch);
  if (run.window_ms < 0 || run.state_ms < 0) Fail("the launcher did not come up; see " + log.string());
  if (wait_for_pass && pass_ms < 0) Fail("the installation pass did not end; see " + log.string());

  std::this_thread::sleep_for(kIdleWait);
  long pss_kb = PssKb(pid);
  std::map<std::string, long> by_name{{ProcessName(pid), pss_kb}};
  const std::vector<pid_t> below = Descendants(pid);
  for (pid_t child : below) {
    const long kb = PssKb(child);
    pss_kb += kb;
    by_name[ProcessName(child)] += kb;
  }
  run.pss_mb = static_cast<double>(pss_kb) / 1024.0;
  for (const auto& [name, kb] : by_name) {
    char part[128];
    std::snprintf(part, sizeof part, "%s%s %.0f", run.processes.empty() ? "" : ", ", name.c_str(),
                  static_cast<double>(kb) / 1024.0);
    run.processes += part;
  }
  run.stages = Stages(ReadFile(log));
  // The program's clock runs behind the bench's by what passed before its code began.
  if (const auto first = run.stages.find("first state"); first != run.stages.end()) {
    const double offset = run.state_ms - first->second;
    for (const auto& [name, ms] : seen) run.stages[name] = ms - offset;
  }

  ::kill(-pid, SIGKILL);
  for (pid_t child : below) ::kill(child, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  ForgetLastGroup();
  // The next start must not find this one's processes still going.
  for (pid_t child : below) {
    while (::kill(child, 0) == 0 && fs::exists("/proc/" + std::to_string(child) + "/exe", ec)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  const bool installed = argc > 1 && std::strcmp(argv[1], "--installed") == 0;
  if (installed) {
    --argc;
    ++argv;
  }
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGINT, EndGroupsAndLeave);
  ::signal(SIGTERM, EndGroupsAndLeave);
  const fs::path build = fs::canonical("/proc/self/exe").parent_path().parent_path().parent_path();
  // Another build of the program (with its web view module beside it) can be named, to compare.
  const fs::path launcher = argc > 2 ? fs::absolute(argv[2]) : build / "src/quorvel-launcher";
  if (!fs::exists(launcher)) Fail("build quorvel-launcher first: " + launcher.string());

  World world;
  StartWorld(world, build);
  std::printf("load average before: %s\n", LoadAverage().c_str());
  if (installed) LayOutInstallation(world);
  (void)StartOnce(world, launcher, installed);  // the player's first start: not counted

  std::vector<Run> all;
  std::printf("%4s %10s %14s %12s  %s\n", "run", "window ms", "first state ms", "idle PSS MB", "PSS by process (MB)");
  for (int i = 1; i <= runs; ++i) {
    all.push_back(StartOnce(world, launcher, installed));
    const Run& r = all.back();
    std::printf("%4d %10.1f %14.1f %12.1f  %s\n", i, r.window_ms, r.state_ms, r.pss_mb, r.processes.c_str());
    std::fflush(stdout);
  }
  std::printf("load average after: %s\n", LoadAverage().c_str());
  EndWorld(world);

  // The program's own stages, in the order of their medians.
  std::map<std::string, std::vector<double>> stages;
  for (const Run& r : all) {
    for (const auto& [name, ms] : r.stages) stages[name].push_back(ms);
  }
  std::vector<std::pair<double, std::string>> ordered;
  for (const auto& [name, values] : stages) ordered.emplace_back(Median(values), name);
  std::sort(ordered.begin(), ordered.end());
  std::printf("\nthe launcher's own stages (median ms since its code began to run)%s:\n",
              installed ? ", a returning player with the demo client installed" : "");
  for (const auto& [ms, name] : ordered) std::printf("  %-22s %7.0f\n", name.c_str(), ms);

  std::vector<double> window, state, pss;
  for (const Run& r : all) {
    window.push_back(r.window_ms);
    state.push_back(r.state_ms);
    pss.push_back(r.pss_mb);
  }
  const auto line = [](const char* name, double ours, double peer) {
    std::printf("%s: ours=%.1f peer=%.0f ratio=%.2f\n", name, ours, peer, ours / peer);
  };
  std::printf("\n");
  line("startup-window", Median(window), 150);
  line("startup-first-state", Median(state), 300);
  line("idle-pss-mb", Median(pss), 200);
  return 0;
}
