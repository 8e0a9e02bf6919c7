#pragma once
// The input method of a window. Typed characters without composition arrive
// as WM_CHAR; a composition arrives as WM_IME_STARTCOMPOSITION, then
// WM_IME_COMPOSITION with GCS_COMPSTR while it changes and GCS_RESULTSTR when
// it is committed, then WM_IME_ENDCOMPOSITION. Keys the input method consumes
// arrive as WM_KEYDOWN with VK_PROCESSKEY.
#include <optional>
#include <string>

#include "platform/win/messages.h"

namespace kelvra::platform::win {

// The composition (GCS_COMPSTR) or result (GCS_RESULTSTR) string of the
// message being handled, UTF-8; none for another flag or window.
std::optional<std::string> ime_get_composition_string(Hwnd hwnd, LPARAM which);

// Where the composition shows (the caret, screen pixels) and where the
// candidate list goes (below the caret line, screen pixels).
bool ime_set_composition_window(Hwnd hwnd, Point caret_screen);
bool ime_set_candidate_window(Hwnd hwnd, Point below_caret_screen);

// Switches the input method off (plain keys only) or back on for the window.
bool ime_set_open_status(Hwnd hwnd, bool open);
bool ime_get_open_status(Hwnd hwnd);

}  // namespace kelvra::platform::win
