#pragma once
// Messages sent from other threads: a thread that is not the window thread
// hands a message to a window and waits until the window procedure has
// answered it, the way a synchronous send from another process waits. The
// message is served by the window thread's loop with the posted messages (a
// modal loop included), so it never runs inside another handler's call.
#include <optional>
#include <stop_token>
#include <vector>

#include "platform/win/messages.h"

namespace kelvra::platform::win {

// The procedure's answer; none when the window does not exist, is destroyed
// before the message is served, or `stop` is requested while it still waits
// in the queue (once the procedure runs, the call waits for its answer).
// Pointers carried in the parameters stay the caller's: they must live until
// the call returns. On the window thread the procedure is called directly.
std::optional<LRESULT> send_message_blocking(Hwnd hwnd, UINT msg, WPARAM wparam, LPARAM lparam,
                                             std::stop_token stop = {});

// The windows that exist: the one that had the keyboard focus most recently
// first, then those never focused, newest first. Any thread.
std::vector<Hwnd> windows_by_recent_focus();

}  // namespace kelvra::platform::win
