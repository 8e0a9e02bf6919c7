/*
 * Moves the active document's caret and its scroll offsets, working from the text in the piece
 * table. A movement reads the caret's line, finds a new byte column in it and hands the position
 * to set_caret; the key movements then ask for a caret repaint even when nothing moved. Adding a
 * caret appends to the caret list and makes the new entry primary. Scrolling works in pixels: one
 * group follows the caret, the other applies a distance and clamps it to the content. The two
 * functions that follow the caret push no repaint themselves, so keep_caret_in_view compares the
 * offsets before and after.
 */
#include "app/editor/cursor.h"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <optional>
#include <string>

#include "app/editor/editing.h"
#include "app/editor/text_nav.h"
#include "app/editor/viewport.h"
#include "base/text.h"
#include "app/editor_state.h"
#include "app/render/line_cache.h"
#include "core/lexer/char_width.h"
#include "core/unicode_text.h"

namespace kelvra {

namespace {

// Columns kept in view beyond the caret when the view follows it sideways.
constexpr float kCaretMarginColumns = 4;

void push_caret_repaint(EditorState& s) { push_repaint_request(s.repaint_requests, {RepaintKind::Caret}); }

// An empty table gives 0, since subtracting from a zero count would wrap to a huge line number.
std::uint64_t last_line(const PieceTable& t) { return t.line_count == 0 ? 0 : t.line_count - 1; }

// pos must be a character start inside the line; the callers check the bounds first.
bool word_char_at(std::string_view line, std::size_t pos) {
  std::size_t len;
  return is_editor_word_char(char_at(line, pos, len));
}

std::size_t char_end(std::string_view line, std::size_t pos) {
  std::size_t len;
  char_at(line, pos, len);
  return pos + len;
}

// The line's bytes and the caret's column in them after the column rule;
// none when the caret's line does not exist.
struct CaretLine {
  std::string bytes;
  std::size_t column;
};

// A stored column may lie past the line's end or inside a character, so it is cut to the length
// first and then moved back to a character start.
std::optional<CaretLine> caret_line(const DocumentState& d) {
  auto bytes = piece_table_line_bytes(d.buffer, d.caret.line);
  if (!bytes) return std::nullopt;
  std::size_t col = static_cast<std::size_t>(std::min<std::uint64_t>(d.caret.column, bytes->size()));
  // A column equal to the length is already a boundary and has no byte to look at.
  if (col < bytes->size()) col = utf8_char_start(*bytes, col);
  return CaretLine{std::move(*bytes), col};
}

// The new caret takes over as the document's caret, so repeated calls walk on from line to line. A
// line that does not exist adds nothing.
void add_cursor_on_line(EditorState& s, std::uint64_t line) {
  DocumentState& d = s.document;
  CaretSet& set = s.document.carets;
  // With one entry or none the list is rebuilt from the document's caret, so the first added caret
  // joins the place where the user is.
  if (set.carets.size() <= 1) {
    // The lone caret is the document's caret.
    set.carets.assign(1, d.caret);
    set.selections.resize(1);
  }
  const auto extent = line_extent(d.buffer, line);
  if (!extent) return;
  // A shorter line cuts the column, and the next addition starts from the cut one: from column 10,
  // a line of 4 bytes gives 4, and the line after it gets at most 4.
  const TextPosition caret{line, std::min(d.caret.column, extent->length)};
  set.carets.push_back(caret);
  // Keeps one selection entry per caret; the new entry is empty.
  set.selections.resize(set.carets.size());
  set.primary = set.carets.size() - 1;
  d.caret = caret;
  s.status_text = fmt::format("已添加光标（共 {} 处）", set.carets.size());
}

}  // namespace

void cursor_left(EditorState& s) {
  const DocumentState& d = s.document;
  if (const auto line = line_extent(d.buffer, d.caret.line)) {
    if (d.caret.column > 0) {
      // A column inside a character is snapped first, so the step is counted from a character
      // start.
      const std::uint64_t col = snap_column(d.buffer, *line, d.caret.column);
      set_caret(s, {d.caret.line, previous_char_column(d.buffer, *line, col)});
    } else if (d.caret.line > 0) {
      // The line above can be read without a check because the current line exists and is not the
      // first.
      set_caret(s, {d.caret.line - 1, line_extent(d.buffer, d.caret.line - 1)->length});
    }
  }
  push_caret_repaint(s);
}

void cursor_right(EditorState& s) {
  const DocumentState& d = s.document;
  if (const auto line = line_extent(d.buffer, d.caret.line)) {
    // At or past the line's end the caret goes to the start of the next line, and on the last line
    // it stays.
    if (d.caret.column < line->length) {
      const std::uint64_t col = snap_column(d.buffer, *line, d.caret.column);
      set_caret(s, {d.caret.line, next_char_column(d.buffer, *line, col)});
    } else if (d.caret.line + 1 < d.buffer.line_count) {
      set_caret(s, {d.caret.line + 1, 0});
    }
  }
  push_caret_repaint(s);
}

// Skips white space to the left, then a whole run of word characters or one single other
// character. In "foo  bar" the caret goes from 8 to 5 and then to 0; in "a+=b" it goes from 3 to
// 2, since "=" is no word character. At column 0 it stays on its line.
void cursor_word_left(EditorState& s) {
  const DocumentState& d = s.document;
  if (auto line = caret_line(d); line && line->column > 0) {
    const std::string_view text = line->bytes;
    std::size_t col = line->column;
    while (col > 0) {
      const std::size_t start = char_start_before(text, col);
      std::size_t len;
      if (!is_white_space_char(char_at(text, start, len))) break;
      col = start;
    }
    // The white space may have reached the line's start, and then no character is left to test.
    if (col > 0) {
      const std::size_t start = char_start_before(text, col);
      if (word_char_at(text, start)) {
        while (col > 0 && word_char_at(text, char_start_before(text, col))) col = char_start_before(text, col);
      } else {
        col = start;
      }
    }
    set_caret(s, {d.caret.line, col});
  }
  push_caret_repaint(s);
}

// White space goes first here too, so the caret lands on the end of a word, not its start: in "foo
// bar" it goes from 0 to 3 and then to 8.
void cursor_word_right(EditorState& s) {
  const DocumentState& d = s.document;
  if (auto line = caret_line(d); line && line->column < line->bytes.size()) {
    const std::string_view text = line->bytes;
    std::size_t col = line->column;
    while (col < text.size()) {
      std::size_t len;
      if (!is_white_space_char(char_at(text, col, len))) break;
      col += len;
    }
    if (col < text.size()) {
      if (word_char_at(text, col)) {
        while (col < text.size() && word_char_at(text, col)) col = char_end(text, col);
      } else {
        col = char_end(text, col);
      }
    }
    set_caret(s, {d.caret.line, col});
  }
  push_caret_repaint(s);
}

void cursor_smart_home(EditorState& s, bool to_line_start) {
  const DocumentState& d = s.document;
  if (const auto bytes = piece_table_line_bytes(d.buffer, d.caret.line)) {
    // The length lost by trimming is the byte column of the first text. On a line of white space
    // alone that is the line's end.
    const std::size_t blanks = bytes->size() - trim_white_space_start(*bytes).size();
    set_caret(s, {d.caret.line, to_line_start ? 0 : blanks});
  }
  push_caret_repaint(s);
}

// Turns the point into a row and a distance in character cells, then walks the row's characters to
// the nearest boundary. Points outside the text land on the first or last line and on the line's
// start or end. Unlike the key movements it requests no repaint.
void cursor_from_point(EditorState& s, float x, float y, float left, float top) {
  const DocumentState& d = s.document;
  const float line_height = s.editor_font.line_height;
  const float char_width = s.editor_font.cell_width;
  const std::uint64_t last = last_line(d.buffer);
  std::uint64_t line = 0;
  if (line_height > 0) {
    const double row = std::floor((double(y) - top + d.scroll_y) / line_height);
    // The row is compared as a double before the conversion, because a negative or too large value
    // does not convert to an unsigned integer.
    if (row >= double(last)) line = last;
    else if (row > 0) line = static_cast<std::uint64_t>(row);
  }
  double target = 0;
  if (char_width > 0) target = std::max(0.0, (double(x) - left + d.scroll_x - editor_text_inset(s)) / char_width);

  std::uint64_t column = 0;
  if (const auto bytes = piece_table_line_bytes(d.buffer, line)) {
    const std::string_view text = *bytes;
    double sum = 0;
    std::size_t i = 0;
    while (i < text.size()) {
      std::size_t len;
      const double width = char_display_width(char_at(text, i, len));
      // The left half of a character puts the caret before it and the right half after it. With
      // one-cell characters a target of 1.625 passes 0.5 and 1.5 but not 2.5, so the column is 2.
      if (target <= sum + width / 2) break;
      sum += width;
      i += len;
    }
    column = i;
  }
  set_caret(s, {line, column});
}

// Selects the run of word characters around the caret that the point gives. The caret ends at the
// selection's head, so extending it later continues from the right end.
void select_word_at_point(EditorState& s, float x, float y, float left, float top) {
  cursor_from_point(s, x, y, left, top);
  DocumentState& d = s.document;
  const std::uint64_t line = d.caret.line;
  const std::string text = piece_table_line_bytes(d.buffer, line).value_or(std::string());
  const std::size_t col = static_cast<std::size_t>(d.caret.column);
  std::size_t start = col;
  std::size_t end = col;
  // An empty or nonexistent line gets an empty selection at column 0.
  if (text.empty()) {
    start = end = 0;
  } else if (col >= text.size()) {
    // Past the text the last character alone is selected, whatever its kind.
    start = char_start_before(text, text.size());
    end = text.size();
  } else if (!word_char_at(text, col)) {
    end = char_end(text, col);
  } else {
    while (start > 0 && word_char_at(text, char_start_before(text, start))) start = char_start_before(text, start);
    while (end < text.size() && word_char_at(text, end)) end = char_end(text, end);
  }
  d.selection = Selection{true, {line, start}, true, {line, end}};
  set_caret(s, {line, end});
  s.drag_selecting = false;
}

void add_cursor_below(EditorState& s) {
  const DocumentState& d = s.document;
  // Also stops a caret that lies past the last line.
  if (d.caret.line >= last_line(d.buffer)) return;
  add_cursor_on_line(s, d.caret.line + 1);
}

void add_cursor_above(EditorState& s) {
  const DocumentState& d = s.document;
  if (d.caret.line == 0 || d.caret.line > last_line(d.buffer)) return;
  add_cursor_on_line(s, d.caret.line - 1);
}

void scroll_caret_into_view(EditorState& s) {
  DocumentState& d = s.document;
  const float line_height = s.editor_font.line_height;
  const float top = static_cast<float>(d.caret.line) * line_height;
  if (d.scroll_y > top) {
    d.scroll_y = top;
    return;
  }
  // At least one pixel, so a view without height still gives a usable offset.
  const float view = std::max(editor_view_height(s), 1.0f);
  if (d.scroll_y + view < top + line_height) d.scroll_y = std::max(top + line_height - view, 0.0f);
}

void scroll_caret_column_into_view(EditorState& s) {
  DocumentState& d = s.document;
  const float w = s.editor_font.cell_width;
  const float visible = editor_text_width(s);
  // Written as negated comparisons so that a NaN size returns as well; w is a divisor below.
  if (!(w > 0) || !(visible > 0)) return;
  std::string text;
  if (const std::string* cached = cached_line_text(d.line_cache, d.caret.line))
    text = *cached;
  else
    text = piece_table_line_bytes(d.buffer, d.caret.line).value_or(std::string());
  // The column is cut and snapped, so the width is measured over whole characters only.
  const std::size_t end = utf8_char_start(text, static_cast<std::size_t>(std::min<std::uint64_t>(d.caret.column, text.size())));
  const float x = w * static_cast<float>(display_columns_before(text, end));
  // A few columns of context on the side the caret leaves by, fewer in a
  // view too narrow for them; the 2-pixel caret always fits. A caret that
  // crosses that margin brings the view half its width along, so that
  // typing at the edge moves the text once every many columns rather than
  // on every key, even in a narrow editor column.
  const float margin = std::min(kCaretMarginColumns * w, std::max((visible - 2) / 2, 0.0f));
  const float room = std::max(margin, std::min(margin + std::floor(visible / 2 / w) * w, visible - 2));
  // On whole device pixels, so the frame can move the pixels it showed
  // rather than draw the text again at another fraction of a pixel.
  const float px = s.display.dpi_scale > 0 ? 1 / s.display.dpi_scale : 1.0f;
  // With cells of 8 pixels and 400 visible, margin is 32 and room is 232. A caret at x 480 with
  // the view at 0 needs 514, more than 400, so at one pixel per unit the view moves to 480 + 2 +
  // 232 - 400 = 314 and the caret shows at 166.
  if (x - margin < d.scroll_x)
    d.scroll_x = std::max(std::floor((x - room) / px) * px, 0.0f);
  else if (x + 2 + margin > d.scroll_x + visible)
    d.scroll_x = std::ceil((x + 2 + room - visible) / px) * px;
}

void keep_caret_in_view(EditorState& s) {
  const DocumentState& d = s.document;
  // The old offsets are kept because both calls below change them in place.
  const float y = d.scroll_y, x = d.scroll_x;
  scroll_caret_into_view(s);
  scroll_caret_column_into_view(s);
  if (d.scroll_y != y || d.scroll_x != x) push_repaint_request(s.repaint_requests, {RepaintKind::EditorScrolled});
}

void scroll_editor_vertically(EditorState& s, float distance) {
  DocumentState& d = s.document;
  s.smooth_scroll_active = false;
  const float line_height = s.editor_font.line_height;
  // The range ends three lines past the text: 100 lines of 20 pixels in a view of 600 allow 103 *
  // 20 - 600 = 1460. It is held at 0 or more because std::clamp needs its lower bound not to
  // exceed the upper.
  const float largest = std::max(
      0.0f, line_height * static_cast<float>(d.buffer.line_count + 3) - std::max(editor_view_height(s), 1.0f));
  d.scroll_y = std::clamp(d.scroll_y + distance, 0.0f, largest);
  push_repaint_request(s.repaint_requests, {RepaintKind::EditorScrolled});
}

// The range follows the widest line now on screen, not the longest in the document, so it can
// change as the editor scrolls vertically.
void scroll_editor_horizontally(EditorState& s, float distance) {
  DocumentState& d = s.document;
  const WindowLayout& l = s.layout;
  const float line_height = s.editor_font.line_height;
  const float text_height = l.height - shown_size(l.title_bar_height, l.title_bar_shown) -
                            shown_size(l.menu_bar_height, l.menu_bar_shown) -
                            shown_size(l.status_bar_height, l.status_bar_shown);
  std::uint64_t first = 0;
  // Two lines beyond the whole rows that fit, for those partly visible at the top and bottom.
  std::uint64_t count = 2;
  if (line_height > 0) {
    first = static_cast<std::uint64_t>(std::max(0.0f, std::floor(d.scroll_y / line_height)));
    count += static_cast<std::uint64_t>(std::max(0.0f, std::floor(text_height / line_height)));
  }
  const std::uint64_t end = std::min(first + count, d.buffer.line_count);
  std::uint64_t widest = 0;
  for (std::uint64_t line = first; line < end; ++line) {
    // Lines without cached text add nothing to the width.
    if (const std::string* text = cached_line_text(d.line_cache, line))
      widest = std::max(widest, display_columns(*text));
  }
  // The text area the editor is drawn in; the window's centre only without one.
  float text_width = editor_text_width(s);
  if (!active_editor_viewport_rect(s)) {
    text_width = std::max(1.0f, l.width - shown_size(l.activity_bar_width, l.activity_bar_shown) -
                                    shown_size(l.sidebar_width, l.sidebar_shown) -
                                    shown_size(l.right_panel_width, l.right_panel_shown));
    text_width -= 60 + 5;
  }
  text_width = std::max(1.0f, text_width);
  // With cells of 8 pixels, a widest line of 120 columns and 600 pixels of text area, the limit is
  // 960 + 32 - 600 = 392.
  const float largest = std::max(0.0f, s.editor_font.cell_width * static_cast<float>(widest) + 32 - text_width);
  d.scroll_x = std::clamp(d.scroll_x + distance, 0.0f, largest);
  push_repaint_request(s.repaint_requests, {RepaintKind::EditorScrolled});
}

// The Explorer's range is computed here from its row count, while the assistant's comes from the
// stored max_scroll. Each branch ends in the same repaint request, the terminal's too, though it
// changes no offset.
void scroll_panel_by(EditorState& s, float distance) {
  const WindowLayout& l = s.layout;
  switch (s.side_panel) {
    case SidePanel::Explorer: {
      std::uint64_t rows = 1;
      if (s.file_tree && s.explorer_expanded) rows = s.file_tree->nodes.size() + 1;
      // An inline edit other than a rename takes a row of its own; a rename reuses the row of its
      // node.
      if (s.tree_inline_edit && s.tree_inline_edit->mode != TreeInlineEdit::Mode::Rename) ++rows;
      const float content = l.height - shown_size(l.title_bar_height, l.title_bar_shown) -
                            shown_size(l.menu_bar_height, l.menu_bar_shown) -
                            shown_size(l.status_bar_height, l.status_bar_shown);
      // Forty nodes in an expanded tree with tabs open make 41 * 15 + 20 + 30 = 665 pixels, so a
      // content height of 600 leaves 65 to scroll.
      const float largest = std::max(0.0f, static_cast<float>(rows) * 15 + 20 + (s.tabs.empty() ? 0 : 30) -
                                               std::max(content, 0.0f));
      s.tree_scroll = std::clamp(s.tree_scroll + distance, 0.0f, largest);
      break;
    }
    case SidePanel::Terminal:
      break;
    case SidePanel::AiAssistant: {
      const float largest = std::max(s.ai.max_scroll, 0.0f);
      s.ai.scroll = std::clamp(s.ai.scroll + distance, 0.0f, largest);
      // Within one pixel of the end counts as the bottom, so rounding does not stop the following.
      s.ai.follow_bottom = s.ai.scroll >= largest - 1;
      break;
    }
  }
  push_repaint_request(s.repaint_requests, {RepaintKind::Sidebar});
}

}  // namespace kelvra
