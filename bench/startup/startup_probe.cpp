#include "startup_probe.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdint>
#include <cstring>

namespace startup_probe {
namespace {

Display* g_display = nullptr;
Atom g_pid_atom = 0;

// A window may go away between listing and asking; that is not an error here.
int ignore_errors(Display*, XErrorEvent*) { return 0; }

long window_pid(Window w) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  long pid = -1;
  if (XGetWindowProperty(g_display, w, g_pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) ==
          Success &&
      data && format == 32 && count == 1)
    pid = *reinterpret_cast<long*>(data);
  if (data) XFree(data);
  return pid;
}

}  // namespace

bool open() {
  if (g_display) return true;
  g_display = XOpenDisplay(nullptr);
  if (!g_display) return false;
  XSetErrorHandler(ignore_errors);
  g_pid_atom = XInternAtom(g_display, "_NET_WM_PID", False);
  return true;
}

void close() {
  if (g_display) XCloseDisplay(g_display);
  g_display = nullptr;
}

unsigned long find_viewable_window(int pid) {
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(g_display, DefaultRootWindow(g_display), &root, &parent, &children, &count)) return 0;
  Window best = 0;
  long best_area = 0;
  for (unsigned i = 0; i < count; ++i) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(g_display, children[i], &a) || a.map_state != IsViewable) continue;
    if (window_pid(children[i]) != pid) continue;
    const long area = static_cast<long>(a.width) * a.height;
    if (area > best_area) {
      best = children[i];
      best_area = area;
    }
  }
  if (children) XFree(children);
  return best;
}

bool shows_drawn_pixels(unsigned long window) {
  XWindowAttributes a;
  if (!XGetWindowAttributes(g_display, window, &a) || a.map_state != IsViewable) return false;
  XImage* image = XGetImage(g_display, window, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
  if (!image) return false;
  // One flat fill may be the toolkit's own background; a drawn frame has at
  // least two colours of its own.
  bool drawn = false;
  unsigned long first = 0;
  for (int y = 0; y < image->height && !drawn; ++y) {
    for (int x = 0; x < image->width; ++x) {
      const unsigned long rgb = image->bits_per_pixel == 32
                                    ? reinterpret_cast<const std::uint32_t*>(image->data + y * image->bytes_per_line)[x] & 0xffffff
                                    : XGetPixel(image, x, y) & 0xffffff;
      if (rgb == 0 || rgb == 0xffffff || rgb == first) continue;
      if (first == 0) {
        first = rgb;
        continue;
      }
      drawn = true;
      break;
    }
  }
  XDestroyImage(image);
  return drawn;
}

}  // namespace startup_probe
