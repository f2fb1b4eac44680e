/*
 * Helpers for the recorder benchmarks: a forked child that keeps redrawing a sliding X11 pattern
 * and is stopped, continued and killed with signals, CPU-time readings for this process and for a
 * spawned command, and a nearest-rank percentile over frame timings. RunChild sends the child's
 * standard error to a temporary file and reads it back only after the child has exited, so output
 * of any length is kept without a pipe that must be drained while it runs. The pattern child runs
 * straight on from fork in a copy of the parent, so it is meant to be started before the parent
 * has other threads.
 */
#include "bench_support.h"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace {

// Runs in the forked child and never returns: _exit(1) if no display opens, otherwise it loops
// until killed.
[[noreturn]] void DrawPattern(int width, int height, bool in_window) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) _exit(1);
  Window root = DefaultRootWindow(d);
  if (in_window) {
    // With in_window the new window replaces root, so all later drawing goes into it.
    root = XCreateSimpleWindow(d, root, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height), 0, 0, 0);
    XStoreName(d, root, "World of Warcraft");
    XMapWindow(d, root);
  }
  const int depth = DefaultDepth(d, DefaultScreen(d));
  // Twice the screen wide, so each frame is one copy at a new offset: the client costs little
  // and the whole screen changes every time.
  const Pixmap pm = XCreatePixmap(d, root, static_cast<unsigned>(2 * width), static_cast<unsigned>(height),
                                  static_cast<unsigned>(depth));
  GC gc = XCreateGC(d, root, 0, nullptr);
  for (int x = 0; x < 2 * width; x += 16) {
    // Stripe colour from x, packed as 0xRRGGBB: x = 16 gives v = 112, so red 112, green 143, blue
    // 336 & 0xFF = 80.
    const unsigned long v = static_cast<unsigned long>((x * 7) % 256);
    XSetForeground(d, gc, (v << 16) | (((255 - v) & 0xFF) << 8) | ((v * 3) & 0xFF));
    XFillRectangle(d, pm, gc, x, 0, 16, static_cast<unsigned>(height));
  }
  for (int y = 0; y < height; y += 90) {
    XSetForeground(d, gc, 0xFFFFFF);
    XFillRectangle(d, pm, gc, 0, y, static_cast<unsigned>(2 * width), 4);
  }
  // IncludeInferiors stops child windows from clipping the copy, so drawing on the root also
  // covers the windows on it.
  XSetSubwindowMode(d, gc, IncludeInferiors);
  // On a fixed 60 Hz schedule, so the drawing time does not slow the pattern below 60 changes/s.
  const auto start = std::chrono::steady_clock::now();
  for (int step = 0;; ++step) {
    // The offset advances 6 pixels a frame and wraps below width; since the pixmap is 2 × width
    // wide, the source rectangle always lies inside it.
    XCopyArea(d, pm, root, gc, (step * 6) % width, 0, static_cast<unsigned>(width), static_cast<unsigned>(height), 0,
              0);
    // XSync waits until the server has done the copy, so each frame is on screen before the sleep.
    XSync(d, False);
    // Sleeps to an absolute deadline from start, so a late frame does not push back all the later
    // ones.
    std::this_thread::sleep_until(start + std::chrono::microseconds(16667) * (step + 1));
  }
}

}  // namespace

// The child draws; the parent keeps the pid. If fork fails pid_ is -1 and every method does
// nothing.
MovingPatternProcess::MovingPatternProcess(int width, int height, bool in_window) {
  pid_ = fork();
  if (pid_ == 0) DrawPattern(width, height, in_window);
}

// SIGKILL, then waitpid reaps the child so it does not stay a zombie.
MovingPatternProcess::~MovingPatternProcess() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

// SIGSTOP freezes the child, so the screen keeps its last frame until Resume sends SIGCONT.
void MovingPatternProcess::Pause() {
  if (pid_ > 0) kill(pid_, SIGSTOP);
}
void MovingPatternProcess::Resume() {
  if (pid_ > 0) kill(pid_, SIGCONT);
}

double SelfCpuSeconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

ChildRun RunChild(const std::vector<std::string>& args) {
  ChildRun r;
  // mkstemp fills in the XXXXXX and opens the file; if that fails the ChildRun comes back with
  // exit code -1 and zero times.
  char err_path[] = "/tmp/recorder-bench-XXXXXX";
  const int err_fd = mkstemp(err_path);
  if (err_fd < 0) return r;
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard input and output go to /dev/null; standard error goes to the temporary file.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
  pid_t pid = -1;
  const auto t0 = std::chrono::steady_clock::now();
  // posix_spawnp looks argv[0] up on PATH. If the spawn fails the exit code stays -1 and the times
  // stay zero, but the file is still read and removed.
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc == 0) {
    int status = 0;
    rusage ru{};
    // wait4 returns the child's own resource use, so cpu_seconds counts that child alone.
    wait4(pid, &status, 0, &ru);
    r.wall_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // A child ended by a signal reports -1.
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.cpu_seconds = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                    static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
  }
  close(err_fd);
  std::ifstream in(err_path);
  std::stringstream ss;
  ss << in.rdbuf();
  r.stderr_text = ss.str();
  unlink(err_path);
  return r;
}

double Percentile(std::vector<float> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  // Nearest rank: index ceil(p / 100 × n) − 1, capped at n − 1, and 0 for p = 0. With n = 10, p =
  // 99 gives ceil(9.9) − 1 = 9 and p = 50 gives 4. v is taken by value, so the sort leaves the
  // caller's vector as it was.
  const std::size_t i =
      std::min(v.size() - 1, static_cast<std::size_t>(std::ceil(p / 100.0 * v.size())) - (p > 0 ? 1 : 0));
  return v[i];
}
