#pragma once
#include <functional>
#include <memory>
#include <string>

namespace platform {

// A small progress window shown during start-up work that runs before the main window exists
// (the first download of the UI files). Main thread only; it has no event handling of its own, so
// the caller pumps it between steps of its work.
class BootWindow {
 public:
  virtual ~BootWindow() = default;
  virtual void SetText(const std::string& text) = 0;
  // 0 to 100; ends the marquee.
  virtual void SetProgress(int percent) = 0;
  // A bar that runs back and forth while the amount of work is unknown.
  virtual void SetMarquee(bool on) = 0;
  // Handles the window's waiting events (painting, the marquee's steps).
  virtual void Pump() = 0;
};

// Shows a boot window with a title and a first text; nullptr when none can be shown.
using BootWindowFactory = std::function<std::unique_ptr<BootWindow>(const std::string& title, const std::string& text)>;

}  // namespace platform
