#pragma once
// Typed characters: joining the two UTF-16 halves of a character, and the one
// chain of text fields that offers a character to each focused field in turn,
// the active document last.
#include <cstdint>
#include <optional>
#include <string_view>

namespace kelvra {

struct EditorState;

// One WM_CHAR unit through this thread's pending high surrogate: the
// character, or none when the unit only starts a pair, is a control
// character or is no Unicode scalar value.
std::optional<char32_t> join_char_unit(std::uint16_t unit);
// Forgets a pending high surrogate (tests).
void reset_char_join();

// Whether the chain is used by text composed in an input method: the
// terminal is left out then (it takes committed text on its own terms).
enum class CharSource : std::uint8_t { Typed, Committed };

// Offers the character to the focused fields in their fixed order; the
// first whose focus holds takes it, else the active document does.
void route_typed_char(EditorState& s, char32_t c, CharSource source = CharSource::Typed);

// A paste into the focused text field, as if its characters were typed
// there (line breaks and other control characters are left out); nothing
// when no field has the focus.
void type_into_focused_field(EditorState& s, std::string_view text);

// A field before the document holds the focus (the composition is then not
// drawn in the document). The browser and new-tab boxes are not asked.
bool text_field_before_editor_focused(EditorState& s, CharSource source);

// The fallback: types at every caret unless the document is shown as its
// Markdown preview or its text was never loaded. True when typed.
bool editor_char(EditorState& s, char32_t c);

}  // namespace kelvra
