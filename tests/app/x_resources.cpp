/*
 * Reads, replaces and deletes one string property on the X root window, over a single connection
 * opened on first use and reused by later calls.
 */
#include "x_resources.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace x_resources {

namespace {
Display* display() {
  static Display* d = XOpenDisplay(nullptr);
  return d;
}
}  // namespace

std::optional<std::string> read() {
  Display* d = display();
  if (!d) return std::nullopt;
  Atom type;
  int format;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  std::optional<std::string> text;
  // A missing property or one of another type fails the type test, so the result stays empty.
  if (XGetWindowProperty(d, DefaultRootWindow(d), XA_RESOURCE_MANAGER, 0, 1 << 20, False, XA_STRING, &type, &format,
                         &n, &after, &data) == Success &&
      data && type == XA_STRING)
    text = std::string(reinterpret_cast<char*>(data), n);
  if (data) XFree(data);
  return text;
}

bool write(const std::string& text) {
  Display* d = display();
  if (!d) return false;
  if (text.empty())
    XDeleteProperty(d, DefaultRootWindow(d), XA_RESOURCE_MANAGER);
  else
    XChangeProperty(d, DefaultRootWindow(d), XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  // Waits until the server has processed the change, so a connection opened afterwards sees it.
  XSync(d, False);
  return true;
}

}  // namespace x_resources
