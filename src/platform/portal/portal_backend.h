#pragma once
#include <memory>
#include <string>

#include "platform/hotkeys.h"
#include "platform/screencast_portal.h"

namespace platform {
struct Backends;
}

namespace platform::portal {

// Fills the screen-cast and global-shortcut factories of `backends` with the desktop portal's, over
// the session bus.
void AddTo(Backends& backends);

[[nodiscard]] PortalOffer ProbePortal(int timeout_ms);
[[nodiscard]] std::unique_ptr<ScreenCastSession> StartScreenCast(const ScreenCastRequest& request,
                                                                 std::string& failure);
// Nothing (and the log says why) when the session bus or the portal's GlobalShortcuts is missing.
[[nodiscard]] std::unique_ptr<GlobalHotkeys> CreatePortalHotkeys(HotkeyCallback on_press, HotkeyCallback on_refused);

}  // namespace platform::portal
