#pragma once
// Vectorised "\n" counting and finding. Opening a file is one pass over its
// bytes, so these run at memory speed rather than a byte at a time.
#include <cstdint>
#include <string_view>
#include <vector>

namespace kelvra {

// Number of "\n" bytes in the text.
std::uint64_t count_newlines(std::string_view text);

// Appends `base + i + 1` for every "\n" at position i of the text, in order:
// the start of the line that follows each line break.
void append_line_starts(std::string_view text, std::uint64_t base, std::vector<std::uint64_t>& out);

}  // namespace kelvra
