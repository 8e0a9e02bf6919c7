/*
 * Finds a window of this process through the X server and sends it close and focus requests. The
 * search yields an id, which the two request functions take. They share one display connection,
 * opened on first use, and without a display they report failure or an empty result.
 */
#include "x_window.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

namespace x_window {
namespace {

Display* display() {
  static Display* d = XOpenDisplay(nullptr);
  return d;
}

// Returns -1 when the property is absent or not a single value, which can't equal a real process
// id.
long window_pid(Display* d, Window w) {
  Atom pid_atom = XInternAtom(d, "_NET_WM_PID", True);
  if (pid_atom == None) return -1;
  Atom type;
  int format;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  long pid = -1;
  if (XGetWindowProperty(d, w, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &n, &after, &data) == Success &&
      data && n == 1)
    pid = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
  if (data) XFree(data);
  return pid;
}

std::vector<int> icon_sizes(Display* d, Window w) {
  std::vector<int> sizes;
  Atom icon = XInternAtom(d, "_NET_WM_ICON", True);
  if (icon == None) return sizes;
  Atom type;
  int format;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, icon, 0, 1 << 22, False, XA_CARDINAL, &type, &format, &n, &after, &data) == Success &&
      data) {
    // Xlib hands back 32-bit property items as unsigned long, even where long is 64 bits wide, so
    // the buffer is indexed by long.
    const auto* v = reinterpret_cast<unsigned long*>(data);
    // Each icon is a width, a height and then width * height pixels. A 16x16 icon takes 2 + 256 =
    // 258 items, so the next width is at v[258].
    for (unsigned long i = 0; i + 1 < n;) {
      const unsigned long width = v[i], height = v[i + 1];
      sizes.push_back(static_cast<int>(width));
      i += 2 + width * height;
    }
  }
  if (data) XFree(data);
  return sizes;
}

}  // namespace

std::optional<Found> find_own_window(const std::string& title) {
  Display* d = display();
  if (!d) return std::nullopt;
  Window root_return, parent;
  Window* children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(d, DefaultRootWindow(d), &root_return, &parent, &children, &count)) return std::nullopt;
  std::optional<Found> found;
  for (unsigned int i = 0; i < count && !found; ++i) {
    char* name = nullptr;
    if (!XFetchName(d, children[i], &name) || !name) continue;
    // The title alone could match another program's window, so the process id must agree too.
    const bool match = title == name && window_pid(d, children[i]) == static_cast<long>(getpid());
    XFree(name);
    if (!match) continue;
    Found f;
    f.id = children[i];
    XWindowAttributes attrs;
    f.viewable = XGetWindowAttributes(d, children[i], &attrs) && attrs.map_state == IsViewable;
    XClassHint hint;
    if (XGetClassHint(d, children[i], &hint)) {
      if (hint.res_class) f.res_class = hint.res_class;
      XFree(hint.res_name);
      XFree(hint.res_class);
    }
    f.icon_sizes = icon_sizes(d, children[i]);
    found = f;
  }
  if (children) XFree(children);
  return found;
}

bool request_close(unsigned long id) {
  Display* d = display();
  if (!d) return false;
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = id;
  e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the message goes to the client that created the window. A true result
  // means the event was sent, not that the window closed.
  const bool sent = XSendEvent(d, id, False, NoEventMask, &e) != 0;
  // Requests wait in Xlib's buffer, and no later call here is certain to push them out.
  XFlush(d);
  return sent;
}

bool give_focus(unsigned long id) {
  Display* d = display();
  if (!d) return false;
  XSetInputFocus(d, id, RevertToParent, CurrentTime);
  XFlush(d);
  return true;
}

}  // namespace x_window
