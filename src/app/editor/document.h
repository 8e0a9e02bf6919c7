#pragma once
// The editing state of one text document, the selection, its caret list
// and the tab record that carries a document while its tab is inactive.
//
// Positions are (line, byte column), both from 0; the column is a byte offset
// into the line's raw bytes without its line break. The text is UTF-8 by
// convention but may hold any bytes: the editing commands treat an ill-formed
// byte as a character of its own and never rewrite it.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/buffer/history.h"
#include "core/buffer/piece_table.h"
#include "core/lexer/language.h"
#include "core/lexer/token.h"

namespace kelvra::platform::gfx {
struct DecodedImage;
}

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

// Last-write time (ns since 1970) and size of a document's file.
struct DiskBaseline {
  std::int64_t mtime_ns = 0;
  std::uint64_t size = 0;
  friend bool operator==(const DiskBaseline&, const DiskBaseline&) = default;
};

// A slot the frame never filled (a document may still be at version 0).
inline constexpr std::uint64_t kLineNeverFetched = ~std::uint64_t{0};

// The frame's cache of a window of consecutive lines around the visible ones:
// slot s holds line window_first_line + s with its raw bytes, the document
// version (edit count) it was fetched at and its tokens. Tokens live with the
// slots, not one list per document line, so a huge file costs nothing extra.
struct LineRenderCache {
  std::uint64_t window_first_line = 0;
  std::vector<std::string> line_texts;
  std::vector<std::uint64_t> line_versions;
  std::vector<std::vector<Token>> line_tokens;
  // What the last preparation was for: version, first visible line, end line
  // (exclusive) and line count (at least 1).
  std::uint64_t prepared_version = kLineNeverFetched;
  std::uint64_t prepared_first = 0;
  std::uint64_t prepared_end = 0;
  std::uint64_t prepared_lines = 0;
};

// The cached bytes of `line`; none outside the window or never fetched.
inline const std::string* cached_line_text(const LineRenderCache& c, std::uint64_t line) {
  if (line < c.window_first_line || line - c.window_first_line >= c.line_texts.size()) return nullptr;
  const std::uint64_t slot = line - c.window_first_line;
  if (c.line_versions[slot] == kLineNeverFetched) return nullptr;
  return &c.line_texts[slot];
}

// An inline suggestion offered at a caret position, shown in grey there.
struct InlineSuggestion {
  std::string text;
  std::uint64_t line = 0;
  std::uint64_t column = 0;
  std::uint64_t serial = 0;
  friend bool operator==(const InlineSuggestion&, const InlineSuggestion&) = default;
};

// A document's carets. Carets this editor adds carry no selection. While the
// list holds one caret, that caret is the document's caret: the commands keep
// the entry in step, and adding a caret starts from the document's caret.
struct CaretSet {
  std::vector<TextPosition> carets;
  std::vector<std::optional<Selection>> selections;  // one per caret
  std::uint64_t primary = 0;
};

// One caret at (0, 0) without a selection.
CaretSet new_cursor_set();

struct DocumentState {
  Selection selection;
  EditHistory history;
  PieceTable buffer = piece_table_from_text(std::string());
  LineRenderCache line_cache;  // lines around the visible ones, kept by the frame
  bool tab_switched = false;    // set by a tab switch; the next frame's preparation clears it
  // 8001 lines or more, or more than 2 MiB: shown without tokens (set by the frame).
  bool large_document = false;
  // Display width of the longest line, and the edit count it was measured at.
  std::uint64_t longest_line_columns = 0;
  std::uint64_t longest_line_version = kLineNeverFetched;
  std::optional<std::string> ime_composition;  // the input method's text at the caret
  std::optional<InlineSuggestion> inline_suggestion;
  std::optional<std::filesystem::path> path;  // none: never saved
  TextPosition caret;
  // The extra carets travel with their document when tabs switch.
  CaretSet carets = new_cursor_set();
  std::uint64_t saved_edit_count = 0;
  std::uint64_t edit_count = 0;  // raised by every edit
  float scroll_y = 0;            // pixels from the top of the document
  float scroll_x = 0;
  bool modified = false;
  LanguageId language = LanguageId::PlainText;
  bool file_deleted = false;  // the file went away under the open tab
  // The pixels of an image document, decoded when it was opened; none when
  // decoding failed.
  std::shared_ptr<const platform::gfx::DecodedImage> image_preview;
  // The file as this editor last read or wrote it; a difference means
  // another program changed it. None: nothing known about the file.
  std::optional<DiskBaseline> disk_baseline;
  bool autosave_paused = false;  // the outside-change notice was shown
  bool read_only_told = false;   // the autosave said once that the file is read-only
  // Bound to a path whose text was never read (failed read, image,
  // unsupported format): it must never be written over that file.
  bool text_not_loaded = false;
  // A worker reads the whole file for a document that shows its first lines
  // meanwhile: the read's number; 0 when none is under way.
  std::uint64_t whole_text_read = 0;
  // Meanwhile: the whole file's size. The first lines are drawn as the whole
  // text will draw them (gutter, plain text), so its arrival changes nothing
  // on the screen; 0 once the whole text is here.
  std::uint64_t whole_text_bytes = 0;
  bool markdown_preview = false;  // shows the Markdown preview instead of the text
};

// An empty, untitled plain-text document with an undo depth of 10000.
DocumentState new_document_state();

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
  // A document tab's state while the tab is not active; while it is active
  // the live state is the window's document and this holds a placeholder.
  DocumentState document;
  std::uint64_t browser_id = 0;  // Browser tabs: the instance shown
  bool auto_new_tab = false;     // NewTab: the page put into an empty strip
};

// The status text when an edit reaches a preview document.
inline constexpr const char* kPreviewRefusal = "此标签页为预览，不能编辑";

}  // namespace kelvra
