#pragma once
// The session's request that the program end. On Linux a log-off, a
// shutdown or `kill` sends SIGTERM, a closed terminal SIGHUP, Ctrl+C and
// Ctrl+\ in it SIGINT and SIGQUIT; each becomes what a log-off is to a
// window: WM_ENDSESSION with wParam TRUE, posted to every window and posted
// again every 100 ms until the window is gone (a window inside a modal loop
// cannot close at once). From then on no dialog can ask: those open end as
// if dismissed and new ones return at once. When no window exists the
// message loop is told to quit.
#include <chrono>

#include "base/error.h"

namespace kelvra::platform::win {

// Installs the handlers of those signals and the thread that turns them into
// messages.
// If the windows are not all gone `give_up` after the signal, the give-up
// handler runs on the watching thread and the process ends, with exit code 0
// when the handler says it kept everything and 1 otherwise (its children
// learn of it through their closed pipes and terminals).
Result<void> watch_session_end(std::chrono::milliseconds give_up = std::chrono::seconds(15));
// What keeps the user's work when the window thread cannot (it must not wait
// for that thread); true when all was kept. Set before the signal comes.
void set_session_give_up_handler(bool (*handler)());
// Joins the thread; the signals get their earlier actions again.
void stop_watching_session_end();
// True once the session end was requested.
bool session_ending();

// The display went away under the program (the X server ended, or the
// connection broke): nothing can be drawn or asked any more. `handler` runs
// on the window thread, must not touch the display and should end the
// process; if it returns, the process ends with code 1. A connection of
// another thread that breaks hands the handler to the window thread and
// waits there. Without a handler the toolkit's own end (exit code 1) stays.
// Set before the window system is opened or after; once.
void set_display_lost_handler(void (*handler)());

}  // namespace kelvra::platform::win
