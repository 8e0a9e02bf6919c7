#pragma once
// The session's request that the program end. On Linux a log-off, a
// shutdown or `kill` sends SIGTERM; here it becomes what a log-off is to a
// window: WM_ENDSESSION with wParam TRUE, posted to every window and posted
// again every 100 ms until the window is gone (a window inside a modal loop
// cannot close at once). From then on no dialog can ask: those open end as
// if dismissed and new ones return at once. When no window exists the
// message loop is told to quit.
#include <chrono>

#include "base/error.h"

namespace kelvra::platform::win {

// Installs the SIGTERM handler and the thread that turns it into messages.
// If the windows are not all gone `give_up` after the signal, the process
// ends with exit code 1 (its children learn of it through their closed
// pipes and terminals).
Result<void> watch_session_end(std::chrono::milliseconds give_up = std::chrono::seconds(15));
// Joins the thread; SIGTERM gets its default action again.
void stop_watching_session_end();
// True once the session end was requested.
bool session_ending();

}  // namespace kelvra::platform::win
