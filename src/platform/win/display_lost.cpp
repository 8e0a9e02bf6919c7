// The X server going away. Xlib reports a broken connection through its I/O
// error handler and ends the process as soon as that returns; the toolkit's
// own handler ends it at once. Ours runs the program's handler instead: on
// the window thread right where the broken call was made (that call can never
// return), or, for a connection of another thread, through the window thread's
// loop while the other thread waits for the end.
#include <X11/Xlib.h>
#include <glib.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "platform/win/display_lost.h"
#include "platform/win/session_end.h"

namespace kelvra::platform::win {

namespace {

std::atomic<void (*)()> g_handler{nullptr};
std::atomic<bool> g_running{false};
XIOErrorHandler g_toolkit_handler = nullptr;
std::thread::id g_window_thread;

[[noreturn]] void run_handler() {
  // A second broken call while the handler runs (it touched the display
  // after all) must not start it again.
  if (!g_running.exchange(true)) g_handler.load()();
  ::_exit(1);
}

gboolean run_handler_from_loop(gpointer) { run_handler(); }

int on_io_error(Display* display) {
  if (!g_handler.load()) return g_toolkit_handler ? g_toolkit_handler(display) : 0;
  if (std::this_thread::get_id() == g_window_thread) run_handler();
  g_idle_add_full(G_PRIORITY_HIGH, run_handler_from_loop, nullptr, nullptr);
  g_main_context_wakeup(nullptr);
  // Returning would end the process here, before the documents are kept.
  for (;;) ::pause();
}

}  // namespace

void set_display_lost_handler(void (*handler)()) { g_handler = handler; }

namespace detail {

void guard_display_connection() {
  g_window_thread = std::this_thread::get_id();
  XIOErrorHandler previous = XSetIOErrorHandler(on_io_error);
  if (previous != on_io_error) g_toolkit_handler = previous;
}

}  // namespace detail

}  // namespace kelvra::platform::win
