/*
 * Keeps a sliding window of line texts and tokens for the rows on screen and paints runs of text
 * onto a fixed column grid. prepare_editor_text works out the visible rows, moves the window with
 * rewindow_line_cache and fills stale slots through tokenize_line; a slot is current when its
 * stamp equals the document's edit_count. Measuring and painting take character widths from the
 * same function, so a column computed for a caret matches the column drawn. Preparation has to
 * come before drawing in a frame, since slots may otherwise hold text of an older edit.
 */
#include "app/render/line_cache.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "app/editor/text_read.h"
#include "app/editor/viewport.h"
#include "app/editor_state.h"
#include "app/render/damage.h"
#include "base/text.h"
#include "core/lexer/char_width.h"
#include "core/lexer/lexer.h"
#include "render/brush_cache.h"

namespace kelvra {

namespace gfx = platform::gfx;

namespace {

// The character at `pos` of raw bytes: an ill-formed byte is U+FFFD, one byte.
char32_t raw_char(std::string_view text, std::size_t pos, std::size_t& length, bool& ill_formed) {
  char32_t cp = 0;
  length = utf8_decode(text, pos, cp);
  ill_formed = length == 0;
  // Reporting one byte instead of zero is what lets the loops that add `length` to their position
  // move past bad input.
  if (ill_formed) {
    length = 1;
    cp = kReplacementChar;
  }
  return cp;
}

// A float quotient as a line or column count: negative and NaN give 0, huge
// values saturate.
std::uint64_t count_of(float value) {
  // Written as a negated comparison because NaN compares false with everything and so takes this
  // branch too.
  if (!(value > 0)) return 0;
  // The limit lies just under 2^64 (about 1.845e19); converting a float beyond the integer's range
  // would be undefined behaviour.
  if (value >= 1.8e19f) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(value);
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// Every slot of lines [first, end) holds text of the current version.
bool visible_slots_current(const DocumentState& d, std::uint64_t first, std::uint64_t end) {
  const LineRenderCache& c = d.line_cache;
  for (std::uint64_t line = first; line < end; ++line) {
    // The first test must come before the subtraction, which would wrap for a line above the
    // window.
    if (line < c.window_first_line || line - c.window_first_line >= c.line_texts.size()) return false;
    if (c.line_versions[line - c.window_first_line] != d.edit_count) return false;
  }
  return true;
}

// Zero-width characters that the layout would draw as something or that
// reorder text (controls, direction marks and overrides, invisible
// operators, the byte-order mark): they take no column and are not laid out.
bool blank_zero_width(char32_t c) {
  // U+200D is left out of the ranges on purpose of the layout: it joins its neighbours' glyphs, so
  // draw_text_run keeps it in the piece.
  return c < 0x20 || (c >= 0x7F && c < 0xA0) || (c >= 0x200B && c <= 0x200C) || (c >= 0x200E && c <= 0x200F) ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF;
}

}  // namespace

bool is_large_document(std::uint64_t lines, std::uint64_t bytes) {
  return lines >= kLargeDocumentLines || bytes > kLargeDocumentBytes;
}

void rewindow_line_cache(LineRenderCache& c, std::uint64_t first_line, std::uint64_t count) {
  if (first_line == c.window_first_line && count == c.line_texts.size()) return;
  std::vector<std::string> texts(count);
  std::vector<std::uint64_t> versions(count, kLineNeverFetched);
  std::vector<std::vector<Token>> tokens(count);
  const std::uint64_t old_first = c.window_first_line, old_count = c.line_texts.size();
  for (std::uint64_t k = 0; k < count; ++k) {
    const std::uint64_t line = first_line + k;
    if (line < old_first || line - old_first >= old_count) continue;
    const std::uint64_t old = line - old_first;
    texts[k] = std::move(c.line_texts[old]);
    versions[k] = c.line_versions[old];
    tokens[k] = std::move(c.line_tokens[old]);
  }
  c.window_first_line = first_line;
  c.line_texts = std::move(texts);
  c.line_versions = std::move(versions);
  c.line_tokens = std::move(tokens);
}

void tokenize_line(DocumentState& d, std::uint64_t line, std::uint64_t slot, bool pre_tokenized,
                   const Lexer*& holder) {
  LineRenderCache& c = d.line_cache;
  c.line_texts[slot] = piece_table_line_bytes(d.buffer, line).value_or(std::string());
  if (d.large_document) {
    // Swapping with a temporary releases the vector's memory, which clear() would keep allocated.
    std::vector<Token>().swap(c.line_tokens[slot]);
  } else if (!pre_tokenized) {
    if (!holder) holder = &lexer_for(d.language);
    c.line_tokens[slot] = holder->tokenize(c.line_texts[slot]);
  }
  c.line_versions[slot] = d.edit_count;
}

// With scroll 105, line height 20 and text height 410, first is 5 and end is 5 + 20 + 2 = 27. The
// extra two rows cover the remainder of the height division and a first row that is partly
// scrolled away. Scrolling past the text gives first == end, an empty range; an unusable line
// height gives at most two lines, so a frame without font metrics still has bounded work.
VisibleLines visible_lines(float scroll_y, float line_height, float text_height, std::uint64_t line_count) {
  const std::uint64_t lines = std::max<std::uint64_t>(line_count, 1);
  VisibleLines v;
  if (!(line_height > 0)) {
    v.end = std::min<std::uint64_t>(2, lines);
    return v;
  }
  v.first = std::min(count_of(scroll_y / line_height), lines);
  v.end = std::min(saturating_add(v.first, saturating_add(count_of(text_height / line_height), 2)), lines);
  return v;
}

void prepare_editor_text(EditorState& s) {
  DocumentState& d = s.document;
  LineRenderCache& c = d.line_cache;
  // Every row the editor draws, also those under the horizontal scrollbar.
  const auto viewport = active_editor_viewport_rect(s);
  const float text_height = viewport ? viewport->height : editor_view_height(s);
  const std::uint64_t lines = std::max<std::uint64_t>(d.buffer.line_count, 1);
  const VisibleLines v = visible_lines(d.scroll_y, s.editor_font.line_height, text_height, lines);
  const std::uint64_t window_start = v.first >= 2 ? v.first - 2 : 0;
  // The end is held at or above the start so that the unsigned count below cannot wrap.
  const std::uint64_t window_end = std::max(window_start, std::min(saturating_add(v.end, 2), lines));
  const std::uint64_t window_count = window_end - window_start;
  const std::uint64_t version = d.edit_count;

  const auto store_prepared = [&] {
    c.prepared_version = version;
    c.prepared_first = v.first;
    c.prepared_end = v.end;
    c.prepared_lines = lines;
  };
  if (d.tab_switched) {
    d.tab_switched = false;
    // A switched-in document keeps its cache; it is enough only when every
    // visible line is there at the current version (a resize while the tab
    // was away may have widened the view).
    if (visible_slots_current(d, v.first, v.end)) {
      // The window may still sit at its old place here. The next call compares window_first_line
      // and the window's size as well, so it moves the window then if they differ.
      store_prepared();
      return;
    }
  } else if (c.prepared_version == version && c.prepared_first == v.first && c.prepared_end == v.end &&
             c.prepared_lines == lines && c.window_first_line == window_start &&
             c.line_texts.size() == window_count) {
    return;
  }

  store_prepared();
  // Decided before the loops below because tokenize_line reads the flag to choose between dropping
  // and building tokens.
  d.large_document = is_large_document(expected_line_count(d), expected_text_bytes(d));
  rewindow_line_cache(c, window_start, window_count);
  const Lexer* lexer = nullptr;
  // Slots are indexed relative to window_start, so this is valid only after the window has moved.
  // Slots carried over with the current stamp are skipped, which keeps scrolling by one line
  // cheap.
  for (std::uint64_t line = std::max(v.first, window_start); line < std::min(v.end, window_end); ++line) {
    const std::uint64_t slot = line - window_start;
    if (c.line_versions[slot] != version) tokenize_line(d, line, slot, false, lexer);
  }
  for (std::uint64_t slot = 0; slot < window_count; ++slot) {
    const std::uint64_t line = window_start + slot;
    if ((line < v.first || line >= v.end) && c.line_versions[slot] != version) tokenize_line(d, line, slot, false, lexer);
  }
}

std::uint64_t display_columns_before(std::string_view text, std::size_t end) {
  end = utf8_char_start(text, std::min(end, text.size()));
  std::uint64_t columns = 0;
  for (std::size_t pos = 0; pos < end;) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (byte < 0x80) {  // the common case, without decoding
      // A tab adds a flat 4 columns and does not advance to a tab stop: "a\tb" measures 1 + 4 + 1
      // = 6.
      columns += byte == '\t' ? 4 : (byte < 0x20 || byte == 0x7F) ? 0 : 1;
      ++pos;
      continue;
    }
    std::size_t length = 1;
    bool ill = false;
    columns += char_display_width(raw_char(text, pos, length, ill));
    pos += length;
  }
  return columns;
}

std::uint64_t display_columns(std::string_view text) { return display_columns_before(text, text.size()); }

std::size_t byte_of_utf16_units(std::string_view text, std::uint64_t units) {
  std::size_t pos = 0;
  std::uint64_t counted = 0;
  while (pos < text.size() && counted < units) {
    std::size_t length = 1;
    bool ill = false;
    const char32_t c = raw_char(text, pos, length, ill);
    // Characters from U+10000 up are surrogate pairs in UTF-16. A count that ends inside a pair
    // lands after the whole character: 1 unit into a four-byte emoji returns offset 4.
    counted += c >= 0x10000 ? 2 : 1;
    pos += length;
  }
  return pos;
}

std::uint64_t widest_line_columns(const PieceTable& table) {
  std::uint64_t widest = 0, current = 0;
  std::size_t skip = 0;  // bytes of the next pieces that a character begun earlier covers
  for (std::size_t k = 0; k < table.pieces.size(); ++k) {
    const std::string_view bytes = piece_table_piece_bytes(table, table.pieces[k]);
    // A piece shorter than the pending skip is passed over whole, and the rest of the skip carries
    // on to the next piece.
    std::size_t i = std::min(skip, bytes.size());
    skip -= i;
    while (i < bytes.size()) {
      const auto byte = static_cast<unsigned char>(bytes[i]);
      if (byte == '\n') {
        widest = std::max(widest, current);
        current = 0;
        ++i;
        continue;
      }
      if (byte < 0x80) {
        current += byte == '\t' ? 4 : (byte < 0x20 || byte == 0x7F) ? 0 : 1;
        ++i;
        continue;
      }
      // A sequence may go on in the next pieces: decode it from its joined bytes.
      std::string_view view = bytes.substr(i);
      std::string joined;
      // Four bytes is the longest UTF-8 sequence, so a longer view needs no bytes from later
      // pieces.
      if (view.size() < 4) {
        joined.assign(view);
        for (std::size_t n = k + 1; n < table.pieces.size() && joined.size() < 4; ++n)
          joined.append(piece_table_piece_bytes(table, table.pieces[n]).substr(0, 4 - joined.size()));
        view = joined;
      }
      std::size_t length = 1;
      bool ill = false;
      current += char_display_width(raw_char(view, 0, length, ill));
      if (i + length <= bytes.size()) {
        i += length;
      } else {
        // If a three-byte character has its first byte at the end of this piece, skip becomes 2,
        // and the following pieces don't count those bytes again.
        skip = i + length - bytes.size();
        i = bytes.size();
      }
    }
  }
  // The last line has no newline to close it, so its width is compared here.
  return std::max(widest, current);
}

std::uint64_t refresh_longest_line(DocumentState& d, std::uint64_t first, std::uint64_t end) {
  if (d.longest_line_version == d.edit_count) return d.longest_line_columns;
  std::uint64_t widest = 0;
  if (d.large_document) {
    // Only the cached lines are measured; the width never shrinks while the
    // document stays large.
    widest = d.longest_line_version == kLineNeverFetched ? 0 : d.longest_line_columns;
    for (std::uint64_t line = first; line < end; ++line)
      if (const std::string* text = cached_line_text(d.line_cache, line)) widest = std::max(widest, display_columns(*text));
  } else {
    widest = widest_line_columns(d.buffer);
  }
  d.longest_line_columns = widest;
  d.longest_line_version = d.edit_count;
  return widest;
}

VisibleColumns visible_columns(float origin_x, float clip_left, float clip_right, float column_width) {
  VisibleColumns v;
  if (!(column_width > 0)) return v;
  // With origin 0, a clip from 100 to 300 and columns 8 wide, left is 12 and right is 38, giving
  // columns 11 to 39 with the margin. A width that is not positive returns the default range,
  // which covers all columns.
  const float left = std::floor((clip_left - origin_x) / column_width);
  const float right = std::ceil((clip_right - origin_x) / column_width);
  v.first = left > 1 ? count_of(left) - 1 : 0;
  v.end = saturating_add(count_of(right), 1);
  return v;
}

std::optional<std::uint64_t> draw_text_run(const TextRunPainter& p, std::string_view text, std::uint64_t start_column,
                                           gfx::ColorF colour) {
  auto brush = get_brush(p.context.brushes, p.target, colour);
  // One layout per piece: narrow text runs together, a wide character stands
  // alone; marks that combine with what precedes them join its piece.
  std::string piece;
  std::uint64_t piece_column = 0;
  bool piece_wide = false;
  const auto flush = [&] {
    if (piece.empty()) return;
    // Without a brush the piece is still discarded and the columns go on counting, so the returned
    // column stays right for the next run.
    if (brush) {
      auto layout = get_text_layout(p.context.layouts, piece, p.format, p.row_height, p.font_size);
      if (p.layouts_drawn) ++*p.layouts_drawn;
      if (layout && *layout)
        p.target.draw_text_layout({p.origin_x + p.column_width * static_cast<float>(piece_column), p.row_top},
                                  **layout, **brush);
    }
    piece.clear();
  };
  // Whole blocks around the visible columns.
  const std::uint64_t first = p.visible.first - p.visible.first % kColumnBlock;
  const std::uint64_t over = p.visible.end % kColumnBlock;
  const std::uint64_t end = over ? saturating_add(p.visible.end, kColumnBlock - over) : p.visible.end;
  std::uint64_t col = start_column;
  for (std::size_t pos = 0; pos < text.size();) {
    if (col >= end) {
      flush();
      return std::nullopt;
    }
    std::size_t length = 1;
    bool ill = false;
    const char32_t c = raw_char(text, pos, length, ill);
    const std::uint64_t w = char_display_width(c);
    const std::string_view bytes = ill ? std::string_view("\xEF\xBF\xBD") : text.substr(pos, length);
    pos += length;
    if (saturating_add(col, std::max<std::uint64_t>(w, 1)) <= first) {
      col += w;  // left of the area: counted, never laid out
      continue;
    }
    if (c == U'\t' || (w == 0 && blank_zero_width(c))) {
      flush();
    } else if (w == 0) {
      if (piece.empty()) {
        piece_column = col;
        piece_wide = false;
      }
      piece += bytes;
    } else if (w >= 2) {
      // A wide character gets its own layout so that its position comes from its column, whatever
      // advance its glyph has.
      flush();
      piece = bytes;
      piece_column = col;
      piece_wide = true;
    } else {
      // A piece begun at column 120 is closed when column 128 arrives, since 120 / 128 and 128 /
      // 128 give different blocks.
      if (piece_wide || (!piece.empty() && col / kColumnBlock != piece_column / kColumnBlock)) flush();
      if (piece.empty()) {
        piece_column = col;
        piece_wide = false;
      }
      piece += bytes;
    }
    col += w;
  }
  flush();
  return col;
}

}  // namespace kelvra
