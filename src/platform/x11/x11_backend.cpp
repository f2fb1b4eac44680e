/*
 * Plugs the X11 implementations into the shared Backends table: each of the eight fields assigned
 * here receives the matching query or factory, and fields not named here keep their values.
 */
#include "platform/x11/x11_backend.h"

#include "platform/backends.h"

namespace platform::x11 {

void AddTo(Backends& backends) {
  backends.list_monitors = ListMonitors;
  backends.list_windows = ListTopLevelWindows;
  backends.wayland_session = WaylandSession;
  backends.change_driven_capture = CreateChangeDrivenCapture;
  backends.polling_capture = CreatePollingCapture;
  backends.window_capture = CreateWindowCapture;
  backends.hotkeys = CreateGlobalHotkeys;
  backends.overlays = CreateRecorderOverlays;
}

}  // namespace platform::x11
