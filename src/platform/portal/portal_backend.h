#pragma once
#include <memory>
#include <string>

#include "platform/screencast_portal.h"

namespace platform {
struct Backends;
}

namespace platform::portal {

// Fills the screen-cast factories of `backends` with the desktop portal's, over the session bus.
void AddTo(Backends& backends);

[[nodiscard]] PortalOffer ProbePortal(int timeout_ms);
[[nodiscard]] std::unique_ptr<ScreenCastSession> StartScreenCast(const ScreenCastRequest& request,
                                                                 std::string& failure);

}  // namespace platform::portal
