#pragma once
// Caret movement in the active document (character, word, smart Home, from a
// pointer position, the word under a double-click, more carets above and
// below) and scrolling (the caret into view, the editor by a distance, the
// side panel by a distance). The movements move the primary caret only and
// leave the selection to the caller. Window thread only.
namespace kelvra {

struct EditorState;

void cursor_left(EditorState& state);
void cursor_right(EditorState& state);
void cursor_word_left(EditorState& state);   // within the line
void cursor_word_right(EditorState& state);  // within the line
// Column 0, or the first column that is not white space.
void cursor_smart_home(EditorState& state, bool to_line_start);
// x, y: client pixels; left, top: the editor area's origin.
void cursor_from_point(EditorState& state, float x, float y, float left, float top);
void select_word_at_point(EditorState& state, float x, float y, float left, float top);
void add_cursor_above(EditorState& state);
void add_cursor_below(EditorState& state);

void scroll_caret_into_view(EditorState& state);
// The caret's column into the text area, with a few columns to spare.
void scroll_caret_column_into_view(EditorState& state);
// Both, as typing, the caret keys and edits want it; a view that moved is
// repainted.
void keep_caret_in_view(EditorState& state);
void scroll_editor_vertically(EditorState& state, float distance);
void scroll_editor_horizontally(EditorState& state, float distance);
void scroll_panel_by(EditorState& state, float distance);

}  // namespace kelvra
