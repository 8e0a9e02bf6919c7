#include "key_latency/x_probe.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/XTest.h>
#include <poll.h>

#include <algorithm>

#include "support/x_windows.h"

namespace x_probe {
namespace {

Display* g_display = nullptr;
int g_damage_event = 0;
Window g_window = 0;
Damage g_damage = 0;

int ignore_errors(Display*, XErrorEvent*) { return 0; }

// Reads what the server has sent; returns the arrival time of this batch
// when it held damage of the watched window.
std::optional<Clock::time_point> drain() {
  std::optional<Clock::time_point> seen;
  while (XPending(g_display) > 0) {
    XEvent ev;
    XNextEvent(g_display, &ev);
    if (ev.type == g_damage_event + XDamageNotify) seen = Clock::now();
  }
  return seen;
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
  return g_damage != 0;
}

void unwatch() {
  if (!g_display || !g_damage) return;
  XDamageDestroy(g_display, g_damage);
  XSync(g_display, False);
  drain();
  g_damage = 0;
  g_window = 0;
}

std::optional<Clock::time_point> first_damage(Clock::time_point since, Clock::duration timeout) {
  const auto until = since + timeout;
  while (true) {
    if (auto seen = drain(); seen && *seen >= since) return seen;
    if (!wait_readable(until)) return std::nullopt;
  }
}

std::optional<Clock::time_point> settle(Clock::duration quiet, Clock::duration limit) {
  const auto stop = Clock::now() + limit;
  std::optional<Clock::time_point> last = drain();
  auto quiet_from = last.value_or(Clock::now());
  while (Clock::now() < stop) {
    if (Clock::now() - quiet_from >= quiet) break;
    if (wait_readable(std::min(stop, quiet_from + quiet))) {
      if (auto seen = drain()) {
        last = seen;
        quiet_from = *seen;
      }
    }
  }
  return last;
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

}  // namespace x_probe
