#include "support/x_windows.h"

#include <X11/Xatom.h>

namespace bench_x {
namespace {

long window_pid(Display* display, Window w) {
  const Atom pid_atom = XInternAtom(display, "_NET_WM_PID", False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  long pid = -1;
  if (XGetWindowProperty(display, w, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) ==
          Success &&
      data && format == 32 && count == 1)
    pid = *reinterpret_cast<long*>(data);
  if (data) XFree(data);
  return pid;
}

long area_if_viewable(Display* display, Window w) {
  XWindowAttributes a;
  if (!XGetWindowAttributes(display, w, &a) || a.map_state != IsViewable) return -1;
  return static_cast<long>(a.width) * a.height;
}

}  // namespace

std::vector<Window> viewable_windows_of(Display* display, long pid) {
  std::vector<Window> out;
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return out;
  for (unsigned i = 0; i < count; ++i)
    if (area_if_viewable(display, children[i]) >= 0 && window_pid(display, children[i]) == pid)
      out.push_back(children[i]);
  if (children) XFree(children);
  return out;
}

Window largest_viewable_window(Display* display, long pid) {
  Window best = 0;
  long best_area = 0;
  for (Window w : viewable_windows_of(display, pid))
    if (const long area = area_if_viewable(display, w); area > best_area) {
      best = w;
      best_area = area;
    }
  return best;
}

}  // namespace bench_x
