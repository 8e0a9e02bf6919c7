#pragma once
// Terminal lines in display cells: a character takes its display width, at
// least one cell (a tab four).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelvra {

// Pieces of a text split at one separator that read as unsigned 32-bit
// decimal numbers (an optional "+", then digits only, no overflow); empty and
// other pieces are skipped.
class NumberSplitter {
 public:
  NumberSplitter(std::string_view text, char separator) : rest_(text), separator_(separator) {}
  std::optional<std::uint32_t> split_next_by_char();

 private:
  std::optional<std::string_view> rest_;
  char separator_;
};

// Cells of one character (at least 1).
std::uint32_t cell_width(char32_t ch);

// Keeps the longest prefix whose widths add up to at most `limit` cells.
void truncate_to_display_width(std::string& line, std::uint32_t limit);

// Every character that starts before display column `column` becomes as many
// blanks as it is wide; one straddling the column is blanked whole.
void fill_display_cells(std::string& line, std::uint32_t column);

}  // namespace kelvra
