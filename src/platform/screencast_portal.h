#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace platform {

// What the desktop's portal service (org.freedesktop.portal.Desktop on the session bus) offers.
struct PortalOffer {
  bool screencast_monitors = false;      // ScreenCast, with monitors among its source types
  std::uint32_t screencast_version = 0;  // 4 and later keep a choice across sessions
  bool global_shortcuts = false;         // GlobalShortcuts
};

// Asks the session bus. A bus without the portal answers at once; a portal that does not answer
// within `timeout_ms` counts as absent, as does a session without a bus.
[[nodiscard]] PortalOffer ProbePortal(int timeout_ms);

// A screen-cast session the user agreed to: one monitor, as a PipeWire node. Destroying it ends
// the session (and the desktop's "screen is shared" sign).
class ScreenCastSession {
 public:
  virtual ~ScreenCastSession() = default;
  [[nodiscard]] virtual std::uint32_t NodeId() const = 0;
  // The picture's size as the portal reported it; 0 when it did not.
  [[nodiscard]] virtual int Width() const = 0;
  [[nodiscard]] virtual int Height() const = 0;
  // A connection to PipeWire through which the node can be read, owned by the caller from here
  // on; -1 when the portal refused one.
  [[nodiscard]] virtual int OpenPipeWireRemote() = 0;
  // Restores the same choice without asking in the next session; empty when the portal gave none
  // (before version 4, or when the user declined to have it remembered). A token is good once.
  [[nodiscard]] virtual const std::string& RestoreToken() const = 0;
};

struct ScreenCastRequest {
  std::string restore_token;  // from the last session; empty asks the user
  // Asked now and then while the portal waits for the user's choice; false gives up.
  std::function<bool()> keep_waiting;
};

// Nothing when there is no portal, the user cancelled, or the wait was given up; `failure` then
// says which, for the log.
[[nodiscard]] std::unique_ptr<ScreenCastSession> StartScreenCast(const ScreenCastRequest& request,
                                                                 std::string& failure);

}  // namespace platform
