/*
 * Turns line and column pairs into columns that rest on character boundaries, and into document
 * offsets. The stepping functions cut a small window of bytes out of the piece table around a
 * column, let the UTF-8 helpers decide inside it, then map the answer back to a column of the
 * line. snap_position and clamp_position join line_extent and snap_column for positions whose line
 * may not exist.
 */
#include "app/editor/text_nav.h"

#include <algorithm>
#include <string>

#include "base/text.h"
#include "core/buffer/line_index.h"
#include "core/unicode_text.h"

namespace kelvra {

namespace {
// A character is at most 4 bytes, so 4 bytes either side decide every step.
constexpr std::uint64_t kReach = 4;

struct Window {
  std::string bytes;
  std::uint64_t first = 0;  // column of bytes[0]
};

// The column must not lie past the line's end. Both ends are cut to the line, so bytes of
// neighbouring lines never take part. Column 10 in a line of 12 bytes gives first = 6 and bytes 6
// to 11, with the column at index 4.
Window bytes_around(const PieceTable& table, LineExtent line, std::uint64_t column) {
  Window w;
  w.first = column > kReach ? column - kReach : 0;
  const std::uint64_t last = std::min(line.length, column + kReach);
  w.bytes = piece_table_bytes_range(table, line.start + w.first, line.start + last);
  return w;
}
}  // namespace

std::optional<LineExtent> line_extent(const PieceTable& table, std::uint64_t line) {
  const auto length = piece_table_line_length(table, line);
  if (!length) return std::nullopt;
  const auto start = line_start_offset(table.line_index, line);
  if (!start) return std::nullopt;
  return LineExtent{*start, *length};
}

std::uint64_t snap_column(const PieceTable& table, LineExtent line, std::uint64_t column) {
  if (column >= line.length) return line.length;
  if (column == 0) return 0;
  const Window w = bytes_around(table, line, column);
  return w.first + utf8_char_start(w.bytes, static_cast<std::size_t>(column - w.first));
}

std::optional<TextPosition> snap_position(const PieceTable& table, TextPosition p) {
  const auto line = line_extent(table, p.line);
  if (!line) return std::nullopt;
  return TextPosition{p.line, snap_column(table, *line, p.column)};
}

TextPosition clamp_position(const PieceTable& table, TextPosition p) {
  if (auto snapped = snap_position(table, p)) return *snapped;
  const std::uint64_t last = table.line_count == 0 ? 0 : table.line_count - 1;
  const auto line = line_extent(table, last);
  return TextPosition{last, line ? line->length : 0};
}

std::uint64_t previous_char_column(const PieceTable& table, LineExtent line, std::uint64_t column) {
  if (column == 0) return 0;
  const Window w = bytes_around(table, line, column);
  return w.first + char_start_before(w.bytes, static_cast<std::size_t>(column - w.first));
}

std::uint64_t next_char_column(const PieceTable& table, LineExtent line, std::uint64_t column) {
  if (column >= line.length) return line.length;
  const Window w = bytes_around(table, line, column);
  // The helper returns a length counted from the column, not an index into the window, so it is
  // added to column and not to w.first.
  return column + utf8_char_len(w.bytes, static_cast<std::size_t>(column - w.first));
}

std::uint64_t position_offset(const PieceTable& table, TextPosition p) {
  return line_start_offset(table.line_index, p.line).value_or(piece_table_text_length(table)) + p.column;
}

char32_t char_at(std::string_view s, std::size_t pos, std::size_t& length) { return decode_char_at(s, pos, length); }

std::size_t char_start_before(std::string_view s, std::size_t pos) {
  return pos == 0 ? 0 : utf8_char_start(s, pos - 1);
}

bool is_white_space_char(char32_t c) { return is_unicode_white_space(c); }
bool is_editor_word_char(char32_t c) { return is_identifier_char(c); }

}  // namespace kelvra
