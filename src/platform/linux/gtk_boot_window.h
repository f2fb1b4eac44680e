#pragma once
#include <memory>
#include <string>

#include "platform/boot_window.h"

namespace platform::linux_gtk {

// The GTK boot window: title, one line of text and a progress bar, centred, 380 x 112 at 96 DPI.
[[nodiscard]] std::unique_ptr<BootWindow> CreateBootWindow(const std::string& title, const std::string& text);

}  // namespace platform::linux_gtk
