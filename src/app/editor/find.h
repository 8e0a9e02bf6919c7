#pragma once
// The find bar's state and its operations on the active document: a literal,
// case-sensitive search line by line, next and previous match with
// wrap-around, and replacing the current match.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/buffer/history.h"

namespace kelvra {

struct DocumentState;
struct EditorState;

struct FindState {
  std::string query;
  std::string replacement;
  // Match starts in document order; each match is the matched query's length.
  std::vector<TextPosition> matches;
  std::optional<std::string> matched_query;  // what `matches` was computed for
  std::uint64_t current = 0;
  std::uint64_t matched_edit_count = 0;  // the document's edit count at that time
  bool shown = false;
  bool replace_row_shown = false;
  std::uint8_t focused_field = 0;  // 0 none, 1 find field, 2 replace field
};

// current becomes 0; the matches are recomputed unless they are up to date
// (same query, same edit count, not empty).
void find_update_matches(FindState& find, const DocumentState& document);
// Next (previous) match, wrapping; the caret goes to its end and it is selected.
void find_next(FindState& find, DocumentState& document);
void find_previous(FindState& find, DocumentState& document);
// Replaces the current match of the active document with the replacement as
// one undo step, then recomputes the matches. A match list that no longer
// describes the text is recomputed first; only text that still equals the
// query is ever replaced.
void find_replace_current(EditorState& state);

}  // namespace kelvra
