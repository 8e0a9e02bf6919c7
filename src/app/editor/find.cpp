/*
 * Searches the document's raw bytes and keeps the match list tied to the text it was made from.
 * find_update_matches fills the list and notes the query and edit count behind it; find_next and
 * find_previous step through it, searching first if it is empty, and turn the current match into
 * caret and selection. find_replace_current checks those notes, and then the bytes at the match,
 * before it changes the text.
 */
#include "app/editor/find.h"

#include <cstring>

#include "app/editor/editing.h"
#include "app/editor/text_nav.h"
#include "app/editor_state.h"

namespace kelvra {

namespace {

bool matches_current(const FindState& f, const DocumentState& d) {
  return f.matched_query && *f.matched_query == f.query && f.matched_edit_count == d.edit_count;
}

// Every non-overlapping occurrence of the query in every line's raw bytes.
void search_document(FindState& f, const DocumentState& d) {
  // Needs a non-empty query, which find_update_matches ensures: with an empty one the position
  // would never advance.
  f.matches.clear();
  const std::string& q = f.query;
  if (q.find('\n') != std::string::npos) return;  // matches never cross a line break
  const std::string text = piece_table_bytes_range(d.buffer, 0, piece_table_text_length(d.buffer));
  std::size_t line_start = 0;
  for (std::uint64_t line = 0; line_start <= text.size(); ++line) {
    std::size_t line_end = text.find('\n', line_start);
    // One past the end on the last line, so the loop stops there, yet an empty line after a final
    // newline is still visited.
    const std::size_t next = line_end == std::string::npos ? text.size() + 1 : line_end + 1;
    if (line_end == std::string::npos) line_end = text.size();
    else if (line_end > line_start && text[line_end - 1] == '\r') --line_end;
    std::size_t at = line_start;
    while (line_end - at >= q.size()) {
      // glibc's memmem is the two-way search: linear in the line.
      const void* hit = memmem(text.data() + at, line_end - at, q.data(), q.size());
      if (!hit) break;
      const auto pos = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
      f.matches.push_back(TextPosition{line, pos - line_start});
      // "aa" in "aaaa" is found at columns 0 and 2, not at 1.
      at = pos + q.size();
    }
    line_start = next;
  }
}

void go_to_match(FindState& f, DocumentState& d) {
  const TextPosition start = f.matches[f.current];
  // The query may have changed since the search, so the length comes from the one the list was
  // made for.
  const std::uint64_t length = f.matched_query ? f.matched_query->size() : f.query.size();
  TextPosition end{start.line, start.column + length};
  if (const auto line = line_extent(d.buffer, start.line)) end.column = snap_column(d.buffer, *line, end.column);
  d.caret = end;
  d.selection = Selection{true, start, true, end};
}

}  // namespace

void find_update_matches(FindState& f, const DocumentState& d) {
  f.current = 0;
  if (f.query.empty()) {
    f.matches.clear();
    f.matched_query.reset();
    return;
  }
  if (matches_current(f, d) && !f.matches.empty()) return;
  search_document(f, d);
  f.matched_query = f.query;
  f.matched_edit_count = d.edit_count;
}

void find_next(FindState& f, DocumentState& d) {
  if (f.matches.empty()) find_update_matches(f, d);
  if (f.matches.empty()) return;
  f.current = (f.current + 1) % f.matches.size();
  go_to_match(f, d);
}

void find_previous(FindState& f, DocumentState& d) {
  if (f.matches.empty()) find_update_matches(f, d);
  if (f.matches.empty()) return;
  // From 0, or from an index past the list, this goes to the last match: with 3 matches 0 becomes
  // 2, and 2 becomes 1.
  f.current = f.current == 0 || f.current > f.matches.size() ? f.matches.size() - 1 : f.current - 1;
  go_to_match(f, d);
}

void find_replace_current(EditorState& s) {
  FindState& f = s.find;
  DocumentState& d = s.document;
  if (f.matches.empty() || f.current >= f.matches.size()) return;
  // A copy, since the refresh below rebuilds the vector and sets current to 0.
  TextPosition match = f.matches[f.current];
  if (!matches_current(f, d)) {
    // The list describes older text: the match is replaced only where the
    // query still stands at the same place.
    find_update_matches(f, d);
    bool found = false;
    for (std::size_t i = 0; i < f.matches.size(); ++i)
      if (f.matches[i] == match) {
        f.current = i;
        found = true;
        break;
      }
    if (!found) return;
  }
  const auto line = line_extent(d.buffer, match.line);
  if (!line || match.column + f.query.size() > line->length) return;
  // With a line starting at byte 100, column 4 and a 3-byte query, bytes 104 up to but not
  // including 107 are compared, then replaced.
  const std::uint64_t offset = line->start + match.column;
  std::string old_text = piece_table_bytes_range(d.buffer, offset, offset + f.query.size());
  if (old_text != f.query) return;

  const TextPosition before = d.caret;
  piece_table_delete(d.buffer, offset, offset + old_text.size());
  piece_table_insert(d.buffer, offset, f.replacement);
  mark_edit(s);
  const TextPosition caret{match.line, match.column + f.replacement.size()};
  set_caret(s, caret);
  history_push_edit(d.history, EditRecord{EditRecord::Replace{std::move(old_text), f.replacement, offset,
                                                               steady_now(), before, caret}});
  if (!d.history.group_open) d.history.last_kind = EditKind::None;
  // mark_edit raised the edit count, so this searches again and current returns to 0.
  find_update_matches(f, d);
}

}  // namespace kelvra
