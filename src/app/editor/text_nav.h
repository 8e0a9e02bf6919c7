#pragma once
// Character steps over a document's raw bytes. A well-formed UTF-8 sequence
// is one character; every byte that is not part of one is a character of its
// own. Only a few bytes around a column are read, so the cost does not grow
// with the line.
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/buffer/history.h"
#include "core/buffer/piece_table.h"

namespace kelvra {

struct LineExtent {
  std::uint64_t start = 0;   // document offset of the line
  std::uint64_t length = 0;  // bytes without the line break
};

// None past the last line.
std::optional<LineExtent> line_extent(const PieceTable& table, std::uint64_t line);

// The column rule: the column cut to the line's length and moved back to the
// first byte of the character it falls in.
std::uint64_t snap_column(const PieceTable& table, LineExtent line, std::uint64_t column);

// The position with the column rule applied; none when its line does not exist.
std::optional<TextPosition> snap_position(const PieceTable& table, TextPosition p);

// As snap_position, but a line past the end becomes the end of the last line.
TextPosition clamp_position(const PieceTable& table, TextPosition p);

// Column where the character before `column` starts (column > 0, on a character start).
std::uint64_t previous_char_column(const PieceTable& table, LineExtent line, std::uint64_t column);

// Column just after the character at `column` (column < length, on a character start).
std::uint64_t next_char_column(const PieceTable& table, LineExtent line, std::uint64_t column);

// Document offset of a position whose line exists (column not checked).
std::uint64_t position_offset(const PieceTable& table, TextPosition p);

// The character at `pos` of `s` and its length; an ill-formed byte is
// U+FFFD of length 1.
char32_t char_at(std::string_view s, std::size_t pos, std::size_t& length);

// Start of the character that ends at `pos` (pos > 0 and on a character start).
std::size_t char_start_before(std::string_view s, std::size_t pos);

// Unicode White_Space.
bool is_white_space_char(char32_t c);
// '_' or a Unicode letter or number.
bool is_editor_word_char(char32_t c);

}  // namespace kelvra
