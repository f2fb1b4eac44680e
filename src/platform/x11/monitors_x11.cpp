#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>

#include "platform/monitors.h"
#include "platform/x11/x11_backend.h"
#include "platform/x11/x11_display.h"

namespace platform {

std::optional<std::vector<Monitor>> x11::ListMonitors() {
  x11::DisplayPtr dpy = x11::OpenDisplay();
  if (!dpy) return std::nullopt;
  Display* d = dpy.get();
  const Window root = DefaultRootWindow(d);
  std::vector<Monitor> list;

  int event_base = 0, error_base = 0;
  if (XRRQueryExtension(d, &event_base, &error_base)) {
    int count = 0;
    XRRMonitorInfo* infos = XRRGetMonitors(d, root, True, &count);
    for (int i = 0; i < count; ++i) {
      Monitor m;
      m.rect = {infos[i].x, infos[i].y, infos[i].x + infos[i].width, infos[i].y + infos[i].height};
      m.primary = infos[i].primary != 0;
      char* name = infos[i].name != None ? XGetAtomName(d, infos[i].name) : nullptr;
      if (name) {
        m.name = name;
        XFree(name);
      }
      list.push_back(std::move(m));
    }
    if (infos) XRRFreeMonitors(infos);
  }
  // X may have no primary monitor at all (nobody chose one); desktops then treat the first as
  // the primary, and so do we.
  if (!list.empty() && std::none_of(list.begin(), list.end(), [](const Monitor& m) { return m.primary; })) {
    list.front().primary = true;
  }
  // A server without monitor information still has its one screen.
  if (list.empty()) {
    const int screen = DefaultScreen(d);
    list.push_back({{0, 0, DisplayWidth(d, screen), DisplayHeight(d, screen)}, true, "screen"});
  }
  return list;
}

}  // namespace platform
