#pragma once
#include <optional>
#include <string>
#include <vector>

namespace platform {

// A rectangle in the virtual screen's coordinates (right and bottom exclusive).
struct ScreenRect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  [[nodiscard]] int Width() const { return right - left; }
  [[nodiscard]] int Height() const { return bottom - top; }
  bool operator==(const ScreenRect&) const = default;
};

struct Monitor {
  ScreenRect rect;
  bool primary = false;
  std::string name;  // the output's name, for the log
};

// The monitors in the display server's order. Nothing when no display can be reached.
[[nodiscard]] std::optional<std::vector<Monitor>> ListMonitors();

}  // namespace platform
