#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/screen_capture.h"

namespace platform {

// A top-level client window, as the recorder sees it when it looks for the game's.
struct TopLevelWindow {
  std::uint64_t id = 0;  // the client's own window, inside any frame a window manager put around it
  int pid = 0;           // its process (_NET_WM_PID, else the server's record of the client); 0 unknown
  std::string title;
  std::string res_class;  // the class part of WM_CLASS
  int width = 0;
  int height = 0;
  bool viewable = false;
};

// The display's top-level client windows. Nothing when no display can be reached.
[[nodiscard]] std::optional<std::vector<TopLevelWindow>> ListTopLevelWindows();

// Captures one window's own picture, also where other windows cover it: the server keeps it in
// an off-screen pixmap for us. The picture follows the window's size (Grab reports the size of
// each image). WaitForChange says AccessLost once the window is gone; Reopen never succeeds, the
// caller finds the window again. Nothing when the display lacks what it takes or the window is
// not there.
[[nodiscard]] std::unique_ptr<ScreenCapture> CreateWindowCapture(std::uint64_t window);

// True in a Wayland session ($WAYLAND_DISPLAY set, or XDG_SESSION_TYPE=wayland), where the X
// server (XWayland) only holds the pictures of X clients and its root window shows nothing.
[[nodiscard]] bool WaylandSession();

}  // namespace platform
