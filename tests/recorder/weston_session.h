#pragma once
#include <sys/types.h>

#include <filesystem>
#include <string>

#include "session_env.h"

// A Wayland desktop for one test: weston's headless backend with XWayland, in a runtime folder of
// its own. While it lives, DISPLAY names its X server (XWayland, started on the first connection)
// and WAYLAND_DISPLAY with XDG_RUNTIME_DIR its socket, as on a GNOME or KDE Wayland session.
class WestonSession {
 public:
  WestonSession(int width = 1920, int height = 1080);
  ~WestonSession();
  WestonSession(const WestonSession&) = delete;
  WestonSession& operator=(const WestonSession&) = delete;

  // Whether the weston program exists here at all (the only reason a test may skip).
  [[nodiscard]] static bool Installed();
  [[nodiscard]] bool Ok() const { return pid_ > 0 && !display_.empty(); }
  [[nodiscard]] const std::string& XDisplay() const { return display_; }  // ":N"
  // What weston wrote, for a failure message.
  [[nodiscard]] std::string Log() const;

 private:
  pid_t pid_ = -1;
  std::filesystem::path runtime_;
  std::string display_;
  ScopedEnv env_;
};
