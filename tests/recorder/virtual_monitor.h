#pragma once
// Monitors of our own on a test X server: RandR lets any client declare a named area of the
// screen a monitor, which is all a recorder sees of real ones.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

// Creates the monitor `name` or moves and resizes it; the server tells its clients as it does
// for a real rearrangement.
inline void PlaceMonitor(Display* d, const char* name, int x, int y, int width, int height) {
  const Window root = DefaultRootWindow(d);
  const Atom atom = XInternAtom(d, name, False);
  int count = 0;
  XRRMonitorInfo* list = XRRGetMonitors(d, root, False, &count);
  bool exists = false;
  for (int i = 0; i < count; ++i) exists = exists || list[i].name == atom;
  if (list) XRRFreeMonitors(list);
  // The server refuses to redefine a monitor in place: it goes and comes back.
  if (exists) XRRDeleteMonitor(d, root, atom);
  XRRMonitorInfo* m = XRRAllocateMonitor(d, 0);
  m->name = atom;
  m->x = x;
  m->y = y;
  m->width = width;
  m->height = height;
  m->mwidth = width / 4;
  m->mheight = height / 4;
  XRRSetMonitor(d, root, m);
  XRRFreeMonitors(m);
  XSync(d, False);
}
