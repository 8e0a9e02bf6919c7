#include "key_latency/x_probe.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/XTest.h>
#include <poll.h>

#include <algorithm>
#include <map>
#include <utility>

#include "support/x_windows.h"

namespace x_probe {
namespace {

Display* g_display = nullptr;
int g_damage_event = 0;
Window g_window = 0;
::Damage g_damage = 0;
std::vector<Damage> g_pending;

// Windows made since watch_new_windows: the damage object made at their
// creation, and when each was mapped.
struct NewWindow {
  ::Damage damage = 0;
  std::optional<Clock::time_point> mapped;
  std::optional<Clock::time_point> painted;
  // Damage (or the map) since the pixels were last looked at, and when the
  // latest of it arrived.
  bool damaged_since_check = false;
  Clock::time_point damaged_at;
};
bool g_watching_new = false;
std::map<Window, NewWindow> g_new;

int ignore_errors(Display*, XErrorEvent*) { return 0; }

void forget_new_windows(Window keep) {
  for (auto& [w, n] : g_new)
    if (w != keep && n.damage) XDamageDestroy(g_display, n.damage);
  g_new.clear();
  if (g_watching_new) XSelectInput(g_display, DefaultRootWindow(g_display), NoEventMask);
  g_watching_new = false;
}

// Reads what the server has sent: damage of the watched window goes to the
// pending list; new windows and their damage are noted.
void drain() {
  while (XPending(g_display) > 0) {
    XEvent ev;
    XNextEvent(g_display, &ev);
    const auto now = Clock::now();
    if (ev.type == g_damage_event + XDamageNotify) {
      const auto& d = reinterpret_cast<const XDamageNotifyEvent&>(ev);
      if (g_window && d.drawable == g_window)
        g_pending.push_back({now, {d.area.x, d.area.y, d.area.width, d.area.height}});
      if (auto it = g_new.find(d.drawable); it != g_new.end() && it->second.mapped) {
        it->second.damaged_since_check = true;
        it->second.damaged_at = now;
      }
    } else if (ev.type == CreateNotify && g_watching_new) {
      const XCreateWindowEvent& c = ev.xcreatewindow;
      if (c.parent == DefaultRootWindow(g_display) && !c.override_redirect && !g_new.contains(c.window)) {
        g_new[c.window].damage = XDamageCreate(g_display, c.window, XDamageReportRawRectangles);
        // At the server before the program can map and paint it.
        XFlush(g_display);
      }
    } else if (ev.type == MapNotify && g_watching_new) {
      if (auto it = g_new.find(ev.xmap.window); it != g_new.end() && !it->second.mapped) {
        it->second.mapped = now;
        // What the server drew at the map counts as damage to look at.
        it->second.damaged_since_check = true;
        it->second.damaged_at = now;
      }
    }
  }
}

// Waits for the connection to become readable, at most until `until`.
bool wait_readable(Clock::time_point until) {
  const auto left = std::chrono::duration_cast<std::chrono::microseconds>(until - Clock::now());
  if (left.count() <= 0) return false;
  pollfd p{ConnectionNumber(g_display), POLLIN, 0};
  // poll counts in milliseconds: round up so a short wait is not a busy loop.
  return ::poll(&p, 1, static_cast<int>((left.count() + 999) / 1000)) > 0;
}

}  // namespace

bool open() {
  if (g_display) return true;
  g_display = XOpenDisplay(nullptr);
  if (!g_display) return false;
  XSetErrorHandler(ignore_errors);
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(g_display, &event_base, &error_base, &major, &minor) ||
      !XDamageQueryExtension(g_display, &g_damage_event, &error_base)) {
    close();
    return false;
  }
  return true;
}

void close() {
  unwatch();
  forget_new_windows(0);
  if (g_display) XCloseDisplay(g_display);
  g_display = nullptr;
}

unsigned long find_viewable_window(int pid) { return bench_x::largest_viewable_window(g_display, pid); }

std::vector<unsigned long> other_windows(int pid, unsigned long except) {
  std::vector<unsigned long> out;
  for (Window w : bench_x::viewable_windows_of(g_display, pid))
    if (w != except) out.push_back(w);
  return out;
}

void focus(unsigned long window) {
  XRaiseWindow(g_display, window);
  XSetInputFocus(g_display, window, RevertToParent, CurrentTime);
  XSync(g_display, False);
}

bool watch(unsigned long window, int width, int height) {
  unwatch();
  g_window = window;
  g_damage = XDamageCreate(g_display, g_window, XDamageReportRawRectangles);
  XResizeWindow(g_display, g_window, static_cast<unsigned>(width), static_cast<unsigned>(height));
  XRaiseWindow(g_display, g_window);
  XSetInputFocus(g_display, g_window, RevertToParent, CurrentTime);
  XSync(g_display, False);
  drain();
  g_pending.clear();
  return g_damage != 0;
}

void unwatch() {
  forget_new_windows(0);
  if (!g_display || !g_damage) return;
  XDamageDestroy(g_display, g_damage);
  XSync(g_display, False);
  drain();
  g_pending.clear();
  g_damage = 0;
  g_window = 0;
}

std::vector<Damage> next_damage(Clock::time_point until) {
  drain();
  while (g_pending.empty() && wait_readable(until)) drain();
  return std::exchange(g_pending, {});
}

bool click(int x, int y) {
  if (!g_window) return false;
  int sx = 0, sy = 0;
  Window child = 0;
  if (!XTranslateCoordinates(g_display, g_window, DefaultRootWindow(g_display), x, y, &sx, &sy, &child)) return false;
  XTestFakeMotionEvent(g_display, -1, sx, sy, CurrentTime);
  XTestFakeButtonEvent(g_display, 1, True, CurrentTime);
  XTestFakeButtonEvent(g_display, 1, False, CurrentTime);
  XFlush(g_display);
  return true;
}

std::optional<Clock::time_point> key(const char* keysym_name, bool press) {
  const KeySym sym = XStringToKeysym(keysym_name);
  const KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(g_display, sym);
  if (code == 0) return std::nullopt;
  const auto sent = Clock::now();
  XTestFakeKeyEvent(g_display, code, press ? True : False, CurrentTime);
  XFlush(g_display);
  return sent;
}

void watch_new_windows() {
  unwatch();
  g_watching_new = true;
  XSelectInput(g_display, DefaultRootWindow(g_display), SubstructureNotifyMask);
  XSync(g_display, False);
  drain();
}

Start follow_start(int pid, int min_width, int min_height, Clock::time_point until) {
  // A paint whose damage is missed still shows: mapped windows not yet
  // painted are looked at this often as well.
  constexpr auto kLook = std::chrono::milliseconds(10);
  Start out;
  while (true) {
    drain();
    bool waiting_for_paint = false;
    for (auto& [w, n] : g_new) {
      if (!n.mapped || n.painted) continue;
      if (bench_x::window_pid(g_display, w) != pid) continue;
      XWindowAttributes a;
      if (!XGetWindowAttributes(g_display, w, &a) || a.width < min_width || a.height < min_height) continue;
      waiting_for_paint = true;
      // The arrival of the damage is what counts, not the look that follows.
      const auto at = n.damaged_since_check ? n.damaged_at : Clock::now();
      n.damaged_since_check = false;
      if (bench_x::shows_drawn_pixels(g_display, w)) n.painted = at;
    }
    for (auto& [w, n] : g_new) {
      if (!n.painted) continue;
      out = {w, n.mapped, n.painted};
      g_window = w;
      g_damage = n.damage;
      forget_new_windows(w);
      return out;
    }
    if (Clock::now() >= until) break;
    wait_readable(waiting_for_paint ? std::min(until, Clock::now() + kLook) : until);
  }
  // No paint in time: report the map of the program's window, if any.
  for (auto& [w, n] : g_new)
    if (n.mapped && bench_x::window_pid(g_display, w) == pid) out = {w, n.mapped, std::nullopt};
  forget_new_windows(0);
  return out;
}

}  // namespace x_probe
