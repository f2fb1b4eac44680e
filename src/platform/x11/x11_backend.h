#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/hotkeys.h"
#include "platform/monitors.h"
#include "platform/overlays.h"
#include "platform/screen_capture.h"
#include "platform/window_capture.h"

// Only the interfaces this backend serves: the X11 sources include it after Xlib, whose macros
// (None, Status, Bool) would break the other interfaces' headers.
namespace platform {
struct Backends;
}

namespace platform::x11 {

// Fills the desktop factories of `backends` (monitors, windows, capture, hotkeys, overlays) with
// the X11 ones.
void AddTo(Backends& backends);

[[nodiscard]] std::optional<std::vector<Monitor>> ListMonitors();
[[nodiscard]] std::optional<std::vector<TopLevelWindow>> ListTopLevelWindows();
[[nodiscard]] bool WaylandSession();
[[nodiscard]] std::unique_ptr<ScreenCapture> CreateChangeDrivenCapture(int left, int top, int width, int height);
[[nodiscard]] std::unique_ptr<ScreenCapture> CreatePollingCapture(int left, int top, int width, int height);
[[nodiscard]] std::unique_ptr<ScreenCapture> CreateWindowCapture(std::uint64_t window);
[[nodiscard]] std::unique_ptr<GlobalHotkeys> CreateGlobalHotkeys(HotkeyCallback on_press);
[[nodiscard]] std::unique_ptr<RecorderOverlays> CreateRecorderOverlays(OverlayCallbacks callbacks);

}  // namespace platform::x11
