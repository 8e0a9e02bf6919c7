/*
 * Moves text between the active document and the clipboard. Copy and cut read through
 * selected_text, and cut deletes only once the clipboard has accepted the text. Paste goes through
 * insert_text_as_paste, which removes a selection with delete_selection before inserting. Both
 * edits keep one order: change the buffer, mark the edit, set the caret, then record history with
 * the offset and the carets before and after.
 */
#include "app/editor/clipboard.h"

#include <algorithm>
#include <atomic>

#include "app/editor/editing.h"
#include "app/editor/text_nav.h"
#include "app/editor_state.h"
#include "base/text.h"
#include "platform/win/clipboard.h"

namespace kelvra {

namespace {

class SystemClipboard final : public ClipboardBackend {
 public:
  bool set_text(const std::string& utf8) override { return platform::win::set_clipboard_text(utf8).has_value(); }
  std::optional<std::string> get_text() override { return platform::win::get_clipboard_text(); }
};

// Not owned; while null, clipboard_backend falls back to the system clipboard.
std::atomic<ClipboardBackend*> g_test_backend{nullptr};

struct OrderedSelection {
  TextPosition start;
  TextPosition end;
};

// Puts the ends in document order, since a selection dragged backwards has its head before its
// anchor.
OrderedSelection ordered(const Selection& s) {
  if (position_before(s.head, s.anchor)) return {s.head, s.anchor};
  return {s.anchor, s.head};
}

}  // namespace

ClipboardBackend& clipboard_backend() {
  static SystemClipboard system;
  if (ClipboardBackend* b = g_test_backend.load()) return *b;
  return system;
}

void set_clipboard_backend_for_tests(ClipboardBackend* backend) { g_test_backend.store(backend); }

std::optional<std::string> selected_text(const EditorState& s) {
  const DocumentState& d = s.document;
  if (!selection_counts(d.selection)) return std::nullopt;
  const auto [start, end] = ordered(d.selection);
  // A selection within one missing line gives none, while a longer one merely skips lines without
  // an extent.
  if (start.line == end.line && !line_extent(d.buffer, start.line)) return std::nullopt;
  std::string bytes;
  // Lines past the end contribute nothing.
  const std::uint64_t last = std::min(end.line, d.buffer.line_count == 0 ? 0 : d.buffer.line_count - 1);
  for (std::uint64_t line = start.line; line <= last; ++line) {
    const auto extent = line_extent(d.buffer, line);
    if (!extent) continue;
    const std::uint64_t from = line == start.line ? snap_column(d.buffer, *extent, start.column) : 0;
    const std::uint64_t to = line == end.line ? snap_column(d.buffer, *extent, end.column) : extent->length;
    if (from < to) bytes += piece_table_bytes_range(d.buffer, extent->start + from, extent->start + to);
    if (line != end.line) bytes += '\n';
  }
  // The text leaves the editor: ill-formed bytes become U+FFFD here only.
  return utf8_lossy(bytes);
}

void delete_selection(EditorState& s) {
  DocumentState& d = s.document;
  if (!selection_counts(d.selection)) return;
  const auto [start_end, end_end] = ordered(d.selection);
  const TextPosition start = clamp_position(d.buffer, start_end);
  const TextPosition end = clamp_position(d.buffer, end_end);
  const std::uint64_t from = position_offset(d.buffer, start);
  const std::uint64_t to = position_offset(d.buffer, end);
  if (from < to) {
    const TextPosition before = d.caret;
    // The bytes must be taken before the deletion, because history needs them. They are the raw
    // bytes, not the repaired text selected_text returns, so ill-formed ones are kept as they
    // were.
    std::string bytes = piece_table_bytes_range(d.buffer, from, to);
    piece_table_delete(d.buffer, from, to);
    mark_edit(s);
    set_caret(s, start);
    history_record_delete(d.history, from, std::move(bytes), before, start);
  }
  // Also reached when both ends clamp to the same offset; the text and history are then untouched.
  d.selection.present = false;
  d.selection.active = false;
}

void cut_selection(EditorState& s) {
  if (refuse_preview_edit(s)) return;
  const auto text = selected_text(s);
  if (!text) return;
  // A refused clipboard write ends the cut here, before the document changes.
  if (!clipboard_backend().set_text(*text)) return;
  delete_selection(s);
  s.status_text = "已剪切";
}

void copy_selection(EditorState& s) {
  const auto text = selected_text(s);
  if (!text) return;
  if (!clipboard_backend().set_text(*text)) return;
  s.status_text = "已复制";
}

void paste_clipboard_text(EditorState& s) {
  if (refuse_preview_edit(s)) return;
  const auto text = read_clipboard_text();
  if (!text) return;
  insert_text_as_paste(s, *text);
  s.status_text = "已粘贴";
}

void insert_text_as_paste(EditorState& s, std::string_view text) {
  DocumentState& d = s.document;
  // This must precede reading the caret below, since the deletion moves it to the start of the
  // removed range. The deletion makes its own history record, ahead of the insertion's.
  if (selection_counts(d.selection)) delete_selection(s);
  if (!text.empty()) {
    const TextPosition before = d.caret;
    const TextPosition at = clamp_position(d.buffer, d.caret);
    const std::uint64_t offset = position_offset(d.buffer, at);
    piece_table_insert(d.buffer, offset, text);
    mark_edit(s);
    TextPosition caret = at;
    const auto breaks = static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n'));
    if (breaks == 0) {
      // Columns count bytes, so a pasted three-byte character moves the caret by 3.
      caret.column += text.size();
    } else {
      caret.line += breaks;
      // The caret lands after the last break, counted from that line's start. For "ab\ncde" the
      // size is 6 and the last break is at 2, giving column 3 one line down; text ending in a
      // break gives column 0.
      caret.column = text.size() - text.rfind('\n') - 1;
    }
    set_caret(s, caret);
    history_record_insert(d.history, offset, text, before, caret);
  }
  d.selection.present = false;
  d.selection.active = false;
}

std::optional<std::string> read_clipboard_text() {
  auto text = clipboard_backend().get_text();
  // Text that is not valid UTF-8 counts as no text, so a paste then leaves both document and
  // status alone.
  if (!text || !utf8_valid(*text)) return std::nullopt;
  return text;
}

}  // namespace kelvra
