// Stand-in for a game client: a window titled like the game with a moving scene (so the screen
// recorder has something real to capture) that runs until it is closed. Without a display it
// simply waits to be ended. QUORVEL_GAME_SECONDS ends it by itself after that many seconds.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

bool TimeUp(Clock::time_point start, int seconds) {
  return seconds > 0 && Clock::now() - start >= std::chrono::seconds(seconds);
}

unsigned long Rgb(int r, int g, int b) {
  return (static_cast<unsigned long>(r) << 16) | (static_cast<unsigned long>(g) << 8) | static_cast<unsigned long>(b);
}

}  // namespace

int main(int argc, char** argv) {
  const auto start = Clock::now();
  const char* limit_text = std::getenv("QUORVEL_GAME_SECONDS");
  const int limit = limit_text ? std::atoi(limit_text) : 0;
  std::printf("World of Warcraft stand-in: %s\n", argc > 0 ? argv[0] : "");
  std::fflush(stdout);

  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    while (!TimeUp(start, limit)) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return 0;
  }
  const int screen = DefaultScreen(display);
  constexpr int kWidth = 800, kHeight = 600;
  const Window window = XCreateSimpleWindow(display, RootWindow(display, screen), 40, 40, kWidth, kHeight, 0, 0, 0);
  XStoreName(display, window, "World of Warcraft");
  XClassHint hint{const_cast<char*>("WowClassic"), const_cast<char*>("WowClassic")};
  XSetClassHint(display, window, &hint);
  Atom close_atom = XInternAtom(display, "WM_DELETE_WINDOW", False);
  XSetWMProtocols(display, window, &close_atom, 1);
  XSelectInput(display, window, StructureNotifyMask);
  XMapWindow(display, window);
  GC gc = XCreateGC(display, window, 0, nullptr);

  bool open = true;
  for (int frame = 0; open && !TimeUp(start, limit); ++frame) {
    while (XPending(display)) {
      XEvent e;
      XNextEvent(display, &e);
      if (e.type == ClientMessage && static_cast<Atom>(e.xclient.data.l[0]) == close_atom) open = false;
      if (e.type == DestroyNotify) open = false;
    }
    // Sky bands that drift, and a sun that crosses the sky.
    for (int band = 0; band < 12; ++band) {
      const int shade = 60 + static_cast<int>(40 * std::sin((frame + band * 9) * 0.05));
      XSetForeground(display, gc, Rgb(20, shade, 80 + band * 12));
      XFillRectangle(display, window, gc, 0, band * kHeight / 12, kWidth, kHeight / 12 + 1);
    }
    XSetForeground(display, gc, Rgb(250, 210, 60));
    XFillArc(display, window, gc, (frame * 4) % (kWidth + 80) - 80, 120 + static_cast<int>(60 * std::sin(frame * 0.03)),
             80, 80, 0, 360 * 64);
    XSetForeground(display, gc, Rgb(30, 110, 40));
    XFillRectangle(display, window, gc, 0, kHeight - 120, kWidth, 120);
    XFlush(display);
    std::this_thread::sleep_for(std::chrono::milliseconds(33));
  }
  XFreeGC(display, gc);
  XDestroyWindow(display, window);
  XCloseDisplay(display);
  return 0;
}
