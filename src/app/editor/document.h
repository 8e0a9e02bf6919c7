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

// The decoded picture of an image document: RGBA rows top to bottom, 8 bits
// a channel, not premultiplied.
struct ImagePreview {
  std::vector<std::uint8_t> pixels;
  const char* format = "未知";  // "PNG", "JPEG", …, "图片", "未知"
  std::uint32_t width = 0;
  std::uint32_t height = 0;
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
  bool markdown_preview = false;  // shows the Markdown preview instead of the text
  std::optional<ImagePreview> image_preview;  // image documents; none: no pixels
  // The buffer does not hold the file's bytes (an image or an unsupported
  // format shown as a placeholder): never edited, never written to the path.
  bool preview = false;
  bool large_document = false;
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
  // A document tab's state while the tab is not active; while it is active
  // the live state is the window's document and this holds a placeholder.
  DocumentState document;
  std::uint64_t browser_id = 0;  // Browser tabs: the instance shown
  bool auto_new_tab = false;     // NewTab: the page put into an empty strip
};

// The status text when an edit reaches a preview document.
inline constexpr const char* kPreviewRefusal = "此标签页为预览，不能编辑";

}  // namespace kelvra
