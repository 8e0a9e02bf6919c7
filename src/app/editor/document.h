#pragma once
// The editing state of one text document, the selection, the window's caret
// list and the tab record that carries a document while its tab is inactive.
//
// Positions are (line, byte column), both from 0; the column is a byte offset
// into the line's raw bytes without its line break. The text is UTF-8 by
// convention but may hold any bytes: the editing commands treat an ill-formed
// byte as a character of its own and never rewrite it.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/buffer/history.h"
#include "core/buffer/piece_table.h"
#include "core/lexer/language.h"

namespace kelvra {

// A selection counts when it is present and active; either end may come first.
struct Selection {
  bool present = false;
  TextPosition anchor;
  bool active = false;
  TextPosition head;

  friend bool operator==(const Selection&, const Selection&) = default;
};

inline bool selection_counts(const Selection& s) { return s.present && s.active; }

// (line, column) order.
inline bool position_before(TextPosition a, TextPosition b) {
  return a.line < b.line || (a.line == b.line && a.column < b.column);
}

// A text offered at the caret that the edit keys can accept.
struct InlineSuggestion {
  std::string text;
  TextPosition at;
  std::uint64_t serial = 0;
  bool operator==(const InlineSuggestion&) const = default;
};

struct DocumentState {
  Selection selection;
  EditHistory history;
  PieceTable buffer = piece_table_from_text(std::string());
  // Texts of the lines the frame render showed last, from line_cache_first on.
  std::uint64_t line_cache_first = 0;
  std::vector<std::string> line_cache;
  std::optional<std::filesystem::path> path;  // none: never saved
  TextPosition caret;
  std::uint64_t saved_edit_count = 0;
  std::uint64_t edit_count = 0;  // raised by every edit
  float scroll_y = 0;            // pixels from the top of the document
  float scroll_x = 0;
  bool modified = false;
  LanguageId language = LanguageId::PlainText;
  std::optional<InlineSuggestion> inline_suggestion;
};

// An empty, untitled plain-text document with an undo depth of 10000.
DocumentState new_document_state();

// The window's carets. Carets this editor adds carry no selection. While the
// list holds one caret, that caret is the document's caret: the commands keep
// the entry in step, and adding a caret starts from the document's caret.
struct CaretSet {
  std::vector<TextPosition> carets;
  std::vector<std::optional<Selection>> selections;  // one per caret
  std::uint64_t primary = 0;
};

// One caret at (0, 0) without a selection.
CaretSet new_cursor_set();

enum class TabKind : std::uint8_t {
  Document = 0,
  Settings = 2,
  Welcome = 3,
  SandboxEval = 4,
  Terminal = 5,
  Browser = 6,
  NewTab = 7,
};

struct TabRecord {
  TabKind kind = TabKind::Document;
  // A document tab's state while the tab is not active; the active one keeps
  // only the modified flag and edit count the tab strip shows.
  DocumentState document;
};

}  // namespace kelvra
