#include "x_damage.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <unistd.h>

#include <string>

namespace x_damage {
namespace {
Display* g_display = nullptr;
Damage g_damage = 0;
int g_event_base = 0;

long window_pid(Window w) {
  const Atom pid_atom = XInternAtom(g_display, "_NET_WM_PID", True);
  if (pid_atom == None) return -1;
  Atom type;
  int format;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  long pid = -1;
  if (XGetWindowProperty(g_display, w, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &n, &after, &data) ==
          Success &&
      data && n == 1)
    pid = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
  if (data) XFree(data);
  return pid;
}
}  // namespace

bool watch(const char* title) {
  close();
  g_display = XOpenDisplay(nullptr);
  int error_base = 0;
  if (!g_display || !XDamageQueryExtension(g_display, &g_event_base, &error_base)) return false;
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(g_display, DefaultRootWindow(g_display), &root, &parent, &children, &count)) return false;
  Window found = 0;
  for (unsigned i = 0; i < count && !found; ++i) {
    char* name = nullptr;
    if (!XFetchName(g_display, children[i], &name) || !name) continue;
    if (std::string(name) == title && window_pid(children[i]) == static_cast<long>(getpid())) found = children[i];
    XFree(name);
  }
  if (children) XFree(children);
  if (!found) return false;
  g_damage = XDamageCreate(g_display, found, XDamageReportRawRectangles);
  take();
  return g_damage != 0;
}

std::vector<Rect> take() {
  std::vector<Rect> out;
  if (!g_display) return out;
  XSync(g_display, False);
  while (XPending(g_display) > 0) {
    XEvent ev;
    XNextEvent(g_display, &ev);
    if (ev.type != g_event_base + XDamageNotify) continue;
    const auto& d = reinterpret_cast<const XDamageNotifyEvent&>(ev);
    out.push_back({d.area.x, d.area.y, d.area.width, d.area.height});
  }
  return out;
}

void close() {
  if (!g_display) return;
  if (g_damage) XDamageDestroy(g_display, g_damage);
  g_damage = 0;
  XCloseDisplay(g_display);
  g_display = nullptr;
}

}  // namespace x_damage
