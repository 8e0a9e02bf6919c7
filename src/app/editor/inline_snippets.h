#pragma once
// Ctrl+Shift+I: a fixed completion for the keyword before the caret, offered
// as the document's inline suggestion (the edit keys accept it).
#include <optional>
#include <string>
#include <string_view>

#include "platform/win/messages.h"

namespace kelvra {

struct EditorState;

// The suggestion for the caret line's text before the caret; none when no
// snippet fits.
std::optional<std::string> snippet_for_prefix(std::string_view prefix);

// Replaces the document's suggestion when one fits; the window repaints either way.
void propose_inline_snippet(platform::win::Hwnd window, EditorState& state);

}  // namespace kelvra
