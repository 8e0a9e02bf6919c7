#pragma once
// The active document's selection and the system clipboard: the selected
// text, deleting the selection, cut, copy, paste, and reading the clipboard's
// text for the window's other text fields. Window thread only.
#include <optional>
#include <string>
#include <string_view>

namespace kelvra {

struct EditorState;

// The clipboard the commands use: the system's, or a test's stand-in.
class ClipboardBackend {
 public:
  virtual ~ClipboardBackend() = default;
  // True only when the clipboard took the text.
  virtual bool set_text(const std::string& utf8) = 0;
  // None when it cannot be read or holds no text.
  virtual std::optional<std::string> get_text() = 0;
};

ClipboardBackend& clipboard_backend();
// Replaces the clipboard for the process; nullptr restores the system's. The
// caller keeps the object alive while it is installed.
void set_clipboard_backend_for_tests(ClipboardBackend* backend);

// None without a selection; else its text (empty when the ends coincide),
// lines joined with "\n" whatever the document's own line breaks.
std::optional<std::string> selected_text(const EditorState& state);
// Deletes the selected text as one undo step, the caret at its start; the
// selection is cleared in every case.
void delete_selection(EditorState& state);
// The selection goes to the clipboard and is deleted ("已剪切"); nothing is
// deleted when the clipboard does not take it.
void cut_selection(EditorState& state);
// The selection goes to the clipboard ("已复制" once it took it).
void copy_selection(EditorState& state);
// The clipboard's text replaces the selection or goes in at the caret ("已粘贴").
void paste_clipboard_text(EditorState& state);
// `text` replaces the selection or goes in at the caret, as a paste does.
void insert_text_as_paste(EditorState& state, std::string_view text);
// The clipboard's text; none when there is none or it is not valid UTF-8.
std::optional<std::string> read_clipboard_text();

}  // namespace kelvra
