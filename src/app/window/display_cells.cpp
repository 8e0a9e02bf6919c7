/*
 * Reads numbers out of separated text and cuts or blanks UTF-8 lines by display cells, decoding
 * one character at a time so that none is split.
 */
#include "app/window/display_cells.h"

#include <algorithm>
#include <charconv>

#include "base/text.h"
#include "core/lexer/char_width.h"

namespace kelvra {

std::optional<std::uint32_t> NumberSplitter::split_next_by_char() {
  while (rest_) {
    std::string_view piece;
    const std::size_t at = rest_->find(separator_);
    if (at == std::string_view::npos) {
      piece = *rest_;
      // No separator is left, so this piece is the last and the next call returns nullopt.
      rest_.reset();
    } else {
      piece = rest_->substr(0, at);
      rest_ = rest_->substr(at + 1);
    }
    if (piece.starts_with('+')) piece.remove_prefix(1);
    if (piece.empty() || !std::all_of(piece.begin(), piece.end(), [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    std::uint32_t v = 0;
    auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), v);
    // Overflow skips the piece: "7,4294967296,+9" split at commas gives 7, then 9.
    if (ec == std::errc() && end == piece.data() + piece.size()) return v;
  }
  return std::nullopt;
}

std::uint32_t cell_width(char32_t ch) { return std::max<std::uint32_t>(char_display_width(ch), 1); }

void truncate_to_display_width(std::string& line, std::uint32_t limit) {
  std::uint32_t used = 0;
  std::size_t pos = 0;
  while (pos < line.size()) {
    std::size_t len = 0;
    const char32_t ch = decode_char_at(line, pos, len);
    used += cell_width(ch);
    // A wide character that would cross the limit is left out whole: one cell plus two exceeds a
    // limit of 2, so one cell remains.
    if (used > limit) break;
    pos += len;
  }
  line.resize(pos);
}

void fill_display_cells(std::string& line, std::uint32_t column) {
  std::string out;
  out.reserve(line.size());
  std::uint32_t col = 0;
  std::size_t pos = 0;
  while (pos < line.size()) {
    std::size_t len = 0;
    const char32_t ch = decode_char_at(line, pos, len);
    const std::uint32_t w = cell_width(ch);
    // The starting cell decides: with column 2, a two-cell character starting at cell 1 becomes
    // two spaces, keeping later text aligned.
    if (col < column)
      out.append(w, ' ');
    else
      out.append(line, pos, len);
    col += w;
    pos += len;
  }
  line = std::move(out);
}

}  // namespace kelvra
