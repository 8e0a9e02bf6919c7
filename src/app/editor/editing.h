#pragma once
// The typing keys on the active document: a character at one caret (with
// bracket and quote pairing and wrapping of a selection) or at every caret,
// Tab, Backspace, Delete, Enter with indentation and the line-comment toggle;
// the step every edit ends with, and the change notice to the language
// server. Window thread only, with the state borrowed for the call.
#include <string_view>

#include "core/buffer/history.h"

namespace kelvra {

struct EditorState;
struct DocumentState;

void type_char_at_cursors(EditorState& state, char32_t c);  // every caret; one caret: type_char
void type_char(EditorState& state, char32_t c);
void insert_tab_spaces(EditorState& state);   // four spaces
void backspace_at_caret(EditorState& state);
void backspace_all_cursors(EditorState& state);  // one caret: backspace_at_caret
void delete_at_caret(EditorState& state);
void insert_newline_indent(EditorState& state);  // at every caret when there are several
void toggle_line_comment(EditorState& state);

// Repaint requests for the caret's line and the caret, and the edit-debounce
// timer of a saved document's autosave.
void after_edit(EditorState& state);
// Hands the active document's text to its language server (when one
// listens); mark_edit does this for every edit.
void lsp_notify_change(EditorState& state);
// The same for any open document (another tab's, rewritten by the agent).
void lsp_notify_document_change(EditorState& state, const DocumentState& document);
// Clipboard; on success the status "已复制".
void copy_text_with_status(EditorState& state, std::string_view text);

// Every text change: the document and its tab record are marked modified and
// their edit counts raised.
void mark_edit(EditorState& state);
// A preview document (an image, a placeholder) is never edited: true, with
// the refusal in the status line.
bool refuse_preview_edit(EditorState& state);
// Moves the primary caret; a lone caret of the caret set follows it.
void set_caret(EditorState& state, TextPosition caret);

}  // namespace kelvra
