/*
 * Changes the document's text at one caret or at all of them and keeps the piece table, the undo
 * history and the carets in step. A command first refuses a document whose text was not loaded,
 * snaps the positions it uses to the text, then changes the table and records the change with the
 * carets before and after. Next comes mark_edit, which raises the edit count and passes the text
 * towards the language server. after_edit requests the repaint and starts the autosave timer; it
 * reads the modified flag and the caret, so both must be set before it.
 */
#include "app/editor/editing.h"

#include <algorithm>
#include <fmt/format.h>
#include <string>
#include <vector>

#include "app/editor/clipboard.h"
#include "app/editor/text_nav.h"
#include "app/editor_state.h"
#include "app/window_timers.h"
#include "base/text.h"
#include "platform/win/window.h"
#include "core/unicode_text.h"
#include "lsp/client.h"

namespace kelvra {

namespace {

constexpr std::string_view kModified = "已修改";

// UTF-8 of a Unicode scalar value; false for surrogates and values past U+10FFFF.
bool encode_scalar(char32_t c, std::string& out) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
  append_utf8(out, c);
  return true;
}

// 0 means that the character opens no pair. A quote closes itself.
char closer_of(char32_t c) {
  switch (c) {
    case '(':
      return ')';
    case '[':
      return ']';
    case '{':
      return '}';
    case '"':
      return '"';
    case '\'':
      return '\'';
    default:
      return 0;
  }
}

// The bytes are read before the deletion, since the undo record needs them and the table no longer
// gives them afterwards.
std::string take_range(PieceTable& table, std::uint64_t start, std::uint64_t end) {
  std::string bytes = piece_table_bytes_range(table, start, end);
  piece_table_delete(table, start, end);
  return bytes;
}

// Where a caret addresses the text: its line cut to the document, its column
// to a character start.
TextPosition caret_in_text(const DocumentState& d, TextPosition caret) { return clamp_position(d.buffer, caret); }

// The carets of a several-caret edit, snapped, with their offsets, last in the document first.
struct PlacedCaret {
  std::size_t index;  // in the caret list
  TextPosition at;
  std::uint64_t offset;
};

// Edits made in this order leave the offsets still to come valid, because each changes only text
// at or after its own offset. Carets at the same offset stay in list order and next to each other.
std::vector<PlacedCaret> carets_last_first(const EditorState& s) {
  std::vector<PlacedCaret> placed;
  const auto& list = s.document.carets.carets;
  placed.reserve(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    const TextPosition at = caret_in_text(s.document, list[i]);
    placed.push_back({i, at, position_offset(s.document.buffer, at)});
  }
  std::stable_sort(placed.begin(), placed.end(),
                   [](const PlacedCaret& a, const PlacedCaret& b) { return a.offset > b.offset; });
  return placed;
}

// How many insertions of a several-caret edit landed at or before one caret
// (itself included): on its own line, and in the whole document.
struct InsertedBefore {
  std::uint64_t on_line = 0;
  std::uint64_t in_document = 0;
};

// `text` inserted at every caret in one undo step, each record carrying the
// primary caret; the carets are left at their snapped positions.
std::vector<InsertedBefore> insert_at_every_caret(EditorState& s, std::string_view text) {
  DocumentState& d = s.document;
  const std::vector<PlacedCaret> placed = carets_last_first(s);
  // Each record carries the same caret on both sides, so undo and redo restore the primary caret
  // and not the whole list.
  const TextPosition primary = d.caret;
  history_open_group(d.history);
  for (const PlacedCaret& p : placed) {
    piece_table_insert(d.buffer, p.offset, text);
    history_record_insert(d.history, p.offset, text, primary, primary);
  }
  history_close_group(d.history);
  // Counted from the offsets before the edit. Carets at one offset count each other, so both end
  // up after both insertions.
  std::vector<InsertedBefore> upto(s.document.carets.carets.size());
  for (const PlacedCaret& p : placed) {
    s.document.carets.carets[p.index] = p.at;
    for (const PlacedCaret& q : placed) {
      if (q.offset > p.offset) continue;
      ++upto[p.index].in_document;
      if (q.at.line == p.at.line) ++upto[p.index].on_line;
    }
  }
  return upto;
}

// The offset is that of the table at this moment; in a group, earlier records have already changed
// it.
void record_insert(DocumentState& d, std::uint64_t offset, std::string_view text, TextPosition before,
                   TextPosition after) {
  piece_table_insert(d.buffer, offset, text);
  history_record_insert(d.history, offset, text, before, after);
}

void record_delete(DocumentState& d, std::uint64_t start, std::uint64_t end, TextPosition before,
                   TextPosition after) {
  // The table is changed while the arguments are evaluated, so the record is written after the
  // deletion.
  history_record_delete(d.history, start, take_range(d.buffer, start, end), before, after);
}

// An empty result means that the language has no line comment here, and toggling then does
// nothing.
std::string_view comment_prefix(LanguageId language) {
  switch (language) {
    case LanguageId::C:
    case LanguageId::Rust:
    case LanguageId::JavaScript:
    case LanguageId::TypeScript:
    case LanguageId::Go:
    case LanguageId::Java:
    case LanguageId::Json:
      return "// ";
    case LanguageId::Python:
    case LanguageId::Toml:
      return "# ";
    default:
      return {};
  }
}

// The end of an edit at the primary caret alone.
void finish_edit(EditorState& s, TextPosition caret) {
  // The caret is placed first because after_edit repaints the line it is on.
  set_caret(s, caret);
  mark_edit(s);
  s.status_text = kModified;
  after_edit(s);
}

// start must not come after end, and both must already be snapped to the text.
void wrap_selection(EditorState& s, std::string_view opener, char closer, TextPosition start, TextPosition end) {
  DocumentState& d = s.document;
  const TextPosition before = d.caret;
  const std::uint64_t start_offset = position_offset(d.buffer, start);
  const std::uint64_t end_offset = position_offset(d.buffer, end);
  // On one line both the opener and the closer push the caret right: selecting columns 2 to 5
  // leaves it at 7. Over several lines only the closer is on the caret's line, which adds 1.
  const TextPosition caret{end.line, end.column + (start.line == end.line ? 2 : 1)};
  const std::string closer_text(1, closer);
  history_open_group(d.history);
  // The closer goes in first, since inserting the opener would shift end_offset.
  record_insert(d, end_offset, closer_text, before, caret);
  record_insert(d, start_offset, opener, before, caret);
  history_close_group(d.history);
  // The new selection includes both delimiters.
  d.selection = Selection{true, start, true, caret};
  finish_edit(s, caret);
}

}  // namespace

// True means the caller must stop. The edit commands ask before touching the table, so the partial
// or absent text never becomes an edit that could be saved.
bool refuse_preview_edit(EditorState& s) {
  if (!s.document.text_not_loaded) return false;
  s.status_text = kPreviewRefusal;
  return true;
}

// Called once for each command, after the table has changed, because the notification takes a
// snapshot of it.
void mark_edit(EditorState& s) {
  s.document.modified = true;
  if (s.active_tab < s.tabs.size() && s.tabs[s.active_tab].kind == TabKind::Document) {
    TabRecord& tab = s.tabs[s.active_tab];
    tab.document.modified = true;
    // The record of the active tab holds only a placeholder, yet its flag and count are raised
    // along with the live document's.
    ++tab.document.edit_count;
  }
  ++s.document.edit_count;
  // Every edit passes here, so every edit reaches the language server.
  lsp_notify_change(s);
}

void set_caret(EditorState& s, TextPosition caret) {
  s.document.caret = caret;
  // With several carets only the document's caret moves and the list stays as it is; the
  // several-caret commands write their entries themselves.
  if (s.document.carets.carets.size() == 1) s.document.carets.carets[0] = caret;
}

void type_char(EditorState& s, char32_t c) {
  if (refuse_preview_edit(s)) return;
  std::string bytes;
  if (!encode_scalar(c, bytes)) return;
  DocumentState& d = s.document;

  // A closing bracket typed in front of the same bracket steps over it. The text does not change,
  // so there is no undo record and no edit mark.
  if (c == ')' || c == ']' || c == '}') {
    if (const auto line = line_extent(d.buffer, d.caret.line)) {
      const std::uint64_t col = snap_column(d.buffer, *line, d.caret.column);
      if (col < line->length && piece_table_byte_at(d.buffer, line->start + col) == static_cast<std::uint8_t>(c)) {
        set_caret(s, {d.caret.line, col + 1});
        return;
      }
    }
  }

  const TextPosition before = d.caret;
  const TextPosition at = caret_in_text(d, d.caret);
  const std::uint64_t offset = position_offset(d.buffer, at);
  const char closer = closer_of(c);
  if (closer != 0) {
    if (selection_counts(d.selection)) {
      TextPosition start = clamp_position(d.buffer, d.selection.anchor);
      TextPosition end = clamp_position(d.buffer, d.selection.head);
      if (position_before(end, start)) std::swap(start, end);
      // An empty selection wraps nothing and falls through to inserting a pair.
      if (start != end) {
        wrap_selection(s, bytes, closer, start, end);
        return;
      }
    }
    // The pair is one record, so one undo removes both characters; the caret stands between them.
    const TextPosition caret{at.line, at.column + bytes.size()};
    record_insert(d, offset, bytes + closer, before, caret);
    finish_edit(s, caret);
    return;
  }

  const TextPosition caret{at.line, at.column + bytes.size()};
  record_insert(d, offset, bytes, before, caret);
  finish_edit(s, caret);
}

void type_char_at_cursors(EditorState& s, char32_t c) {
  if (refuse_preview_edit(s)) return;
  if (s.document.carets.carets.size() < 2) {
    type_char(s, c);
    return;
  }
  std::string bytes;
  if (!encode_scalar(c, bytes)) return;
  const std::vector<InsertedBefore> upto = insert_at_every_caret(s, bytes);
  // Moves each caret past the insertions on its line up to and including its own. With carets at
  // columns 1 and 3 of "abc", typing x gives "axbcx" and columns 2 and 5.
  for (std::size_t i = 0; i < upto.size(); ++i) s.document.carets.carets[i].column += upto[i].on_line * bytes.size();
  mark_edit(s);
  s.status_text = fmt::format("已在 {} 个位置插入", s.document.carets.carets.size());
  after_edit(s);
}

// Adds four spaces from any column and does not align to a stop: a caret at 2 goes to 6.
void insert_tab_spaces(EditorState& s) {
  if (refuse_preview_edit(s)) return;
  DocumentState& d = s.document;
  const TextPosition at = caret_in_text(d, d.caret);
  const TextPosition caret{at.line, at.column + 4};
  record_insert(d, position_offset(d.buffer, at), "    ", d.caret, caret);
  finish_edit(s, caret);
}

// Inside a line one character goes; at column 0 the line joins the one above. At the document's
// start nothing happens and nothing is marked.
void backspace_at_caret(EditorState& s) {
  if (refuse_preview_edit(s)) return;
  DocumentState& d = s.document;
  const TextPosition before = d.caret;
  const TextPosition at = caret_in_text(d, d.caret);
  const auto line = line_extent(d.buffer, at.line);
  if (line && at.column > 0) {
    const std::uint64_t col = previous_char_column(d.buffer, *line, at.column);
    const TextPosition caret{at.line, col};
    record_delete(d, line->start + col, line->start + at.column, before, caret);
    finish_edit(s, caret);
  } else if (line && at.line > 0) {
    const auto previous = line_extent(d.buffer, at.line - 1);
    const TextPosition caret{at.line - 1, previous->length};
    // Removes all that lies between the previous line's text and this line's start, so the whole
    // line break goes whatever its length.
    record_delete(d, previous->start + previous->length, line->start, TextPosition{at.line, 0}, caret);
    finish_edit(s, caret);
  }
}

void backspace_all_cursors(EditorState& s) {
  if (refuse_preview_edit(s)) return;
  if (s.document.carets.carets.size() < 2) {
    backspace_at_caret(s);
    return;
  }
  DocumentState& d = s.document;
  const std::vector<PlacedCaret> placed = carets_last_first(s);
  // Each distinct position deletes the character before it once; carets
  // sharing a position share the outcome.
  struct Removal {
    std::uint64_t line;
    std::uint64_t start;  // document offsets
    std::uint64_t end;
  };
  std::vector<Removal> removals;
  std::vector<std::optional<std::size_t>> removal_of(s.document.carets.carets.size());
  for (const PlacedCaret& p : placed) {
    // With several carets, one at column 0 removes nothing, so lines are never joined here.
    if (p.at.column == 0) continue;
    // Equal offsets are neighbours in this order, so comparing with the last removal finds each
    // duplicate.
    if (!removals.empty() && removals.back().end == p.offset) {
      removal_of[p.index] = removals.size() - 1;
      continue;
    }
    const auto line = line_extent(d.buffer, p.at.line);
    const std::uint64_t col = previous_char_column(d.buffer, *line, p.at.column);
    removals.push_back({p.at.line, line->start + col, p.offset});
    removal_of[p.index] = removals.size() - 1;
  }
  // Returns before the history group is opened, so no empty undo step is left.
  if (removals.empty()) return;

  const TextPosition primary = d.caret;
  history_open_group(d.history);
  // The removals run from the last to the first, which keeps the remaining offsets valid.
  for (const Removal& r : removals) record_delete(d, r.start, r.end, primary, primary);
  history_close_group(d.history);

  for (const PlacedCaret& p : placed) {
    if (!removal_of[p.index]) {
      s.document.carets.carets[p.index] = p.at;
      continue;
    }
    const Removal& own = removals[*removal_of[p.index]];
    std::uint64_t shift = 0;  // bytes removed before it on its line
    for (const Removal& r : removals)
      if (r.line == own.line && r.start < own.start) shift += r.end - r.start;
    // The caret loses its own character and the bytes removed earlier on its line. In "abcd" with
    // carets at 2 and 4, b and d go: the second caret is 4 - 1 - 1 = 2 and the first is 1, in
    // "ac".
    const std::uint64_t col = p.at.column - (own.end - own.start);
    s.document.carets.carets[p.index] = TextPosition{p.at.line, col - shift};
  }
  mark_edit(s);
  after_edit(s);
}

void delete_at_caret(EditorState& s) {
  if (refuse_preview_edit(s)) return;
  DocumentState& d = s.document;
  const TextPosition at = caret_in_text(d, d.caret);
  const auto line = line_extent(d.buffer, at.line);
  const std::uint64_t offset = line->start + at.column;
  // Nothing follows the end of the text, so nothing is deleted there. Elsewhere the bytes removed
  // lie after the caret, which keeps its position.
  if (offset < piece_table_text_length(d.buffer)) {
    // At the line's end this is the first byte of the line break.
    const std::uint64_t end =
        at.column < line->length ? line->start + next_char_column(d.buffer, *line, at.column) : offset + 1;
    record_delete(d, offset, end, d.caret, d.caret);
    finish_edit(s, d.caret);
  }
}

void insert_newline_indent(EditorState& s) {
  if (refuse_preview_edit(s)) return;
  DocumentState& d = s.document;
  if (s.document.carets.carets.size() >= 2) {
    const std::vector<InsertedBefore> upto = insert_at_every_caret(s, "\n");
    for (std::size_t i = 0; i < upto.size(); ++i) {
      TextPosition& caret = s.document.carets.carets[i];
      caret = TextPosition{caret.line + upto[i].in_document, 0};
    }
    mark_edit(s);
    after_edit(s);
    return;
  }
  const TextPosition before = d.caret;
  const TextPosition at = caret_in_text(d, d.caret);
  const std::string line = piece_table_line_bytes(d.buffer, at.line).value_or(std::string());
  std::string text = "\n";
  const std::string_view body = trim_white_space_start(line);
  // Copies the line's leading white space byte for byte, so tabs stay tabs.
  text += std::string_view(line).substr(0, line.size() - body.size());
  const std::string_view trimmed = trim_white_space_end(line);
  // The last visible character of the whole line decides, wherever the caret is in it.
  if (!trimmed.empty() && (trimmed.back() == ':' || trimmed.back() == '{')) text += "    ";
  // The line break in text does not count towards the column. After "  if x:" text is a break and
  // six spaces, 7 bytes, so the caret is at 6.
  const TextPosition caret{at.line + 1, text.size() - 1};
  record_insert(d, position_offset(d.buffer, at), text, before, caret);
  finish_edit(s, caret);
}

// The prefix is looked for and inserted at column 0, before any indentation. The caret stays with
// its text, or goes to 0 if it stood in a removed prefix.
void toggle_line_comment(EditorState& s) {
  if (refuse_preview_edit(s)) return;
  DocumentState& d = s.document;
  const std::string_view prefix = comment_prefix(d.language);
  if (prefix.empty()) return;
  const auto line = line_extent(d.buffer, d.caret.line);
  if (!line) return;
  const TextPosition before = d.caret;
  const std::uint64_t col = snap_column(d.buffer, *line, d.caret.column);
  // The read is cut to the line's length, so a short line does not compare bytes of the next one.
  if (piece_table_bytes_range(d.buffer, line->start, line->start + std::min<std::uint64_t>(prefix.size(), line->length)) ==
      prefix) {
    // Without the test the unsigned subtraction would wrap. With a prefix of 3 bytes, column 5
    // becomes 2 and column 2 becomes 0.
    const TextPosition caret{before.line, col > prefix.size() ? col - prefix.size() : 0};
    record_delete(d, line->start, line->start + prefix.size(), before, caret);
    set_caret(s, caret);
  } else {
    const TextPosition caret{before.line, col + prefix.size()};
    record_insert(d, line->start, prefix, before, caret);
    set_caret(s, caret);
  }
  mark_edit(s);
  s.status_text = "已切换注释";
}

void after_edit(EditorState& s) {
  const DocumentState& d = s.document;
  push_repaint_request(s.repaint_requests, {RepaintKind::TextLines, d.caret.line, d.caret.line + 1});
  push_repaint_request(s.repaint_requests, {RepaintKind::Caret});
  const AutoSaveSettings& a = s.auto_save;
  // A document without a path has no file to save to and starts no timer.
  if (!a.enabled || !d.path || !d.modified) return;
  // A threshold of 0 turns off the separate period for large files.
  const bool large = a.large_file_threshold != 0 && piece_table_text_length(d.buffer) > a.large_file_threshold;
  const std::uint32_t period = large ? a.large_file_debounce_ms : a.debounce_ms;
  // A period of 0 starts no timer.
  if (period != 0) platform::win::set_timer(s.window, TIMER_EDIT_DEBOUNCE, period);
}

void lsp_notify_change(EditorState& s) { lsp_notify_document_change(s, s.document); }

// Takes the document as an argument, so it can also report one other than the active document.
// Without a client, a language id, a path or a URI nothing is sent.
void lsp_notify_document_change(EditorState& s, const DocumentState& d) {
  if (!s.lsp) return;
  // A frozen client is only thawed, and this change is not sent by itself.
  if (s.lsp->frozen()) {
    s.lsp->thaw(s);
    return;
  }
  const auto language = lsp::lsp_language_id(static_cast<std::uint8_t>(d.language));
  if (!language || !d.path) return;
  auto uri = s.lsp->file_uri(*d.path);
  if (!uri) return;
  // Passes a snapshot of the whole text rather than the changed range.
  s.lsp->did_change(*language, std::move(*uri), piece_table_snapshot(d.buffer));
}

// If the clipboard refuses the text, the status line keeps its old message.
void copy_text_with_status(EditorState& s, std::string_view text) {
  if (clipboard_backend().set_text(std::string(text))) s.status_text = "已复制";
}

}  // namespace kelvra
