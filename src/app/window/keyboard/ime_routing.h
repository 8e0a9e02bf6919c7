#pragma once
// Text from the input method: the composition shown in the field that has
// the focus, and the committed text delivered to it.
#include <optional>
#include <string>

namespace kelvra {

struct EditorState;

void set_ime_composition(EditorState& s, std::string composition);
void clear_ime_composition(EditorState& s);
// Committed text; an empty text only drops the document's composition.
void commit_ime_text(EditorState& s, const std::string& text);
// A composition is held by the document, the tree's name box or the AI input.
bool ime_composition_active(const EditorState& s);
// The right column as damage (region kind 7); nothing while it is hidden.
void invalidate_content_area(EditorState& s);

}  // namespace kelvra
