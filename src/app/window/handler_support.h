#pragma once
// How a handler reaches the receiving window's state: through the window's
// user data, made the thread's current state, borrowed for the handler's work.
#include <optional>

#include "app/state_cell.h"

namespace kelvra {

// What a handler does when another handler holds the borrow (a modal loop):
// skip its work, or keep the message and run it again when the borrow ends.
enum class IfBorrowed : std::uint8_t { Skip, Defer };

// None when the window has no state, or when the state is borrowed (the
// message is then kept for later with Defer).
std::optional<StateBorrow> take_window_state(const WindowMessage& m, IfBorrowed rule);

// Frees what a kept message carries once it can never run (its window's state
// went first).
void drop_deferred_message(const WindowMessage& m);

// The same for a posted message whose window is gone before its turn: every
// message that carries a record gets its release in the window layer.
void install_posted_releases();

}  // namespace kelvra
