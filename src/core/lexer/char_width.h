#pragma once
// Columns one character occupies in the editor and the terminal.
#include <cstdint>

namespace kelvra {

// Tab 4; control characters, combining marks, joiners, direction marks and
// variation selectors 0; East Asian wide characters and emoji 2; else 1.
// The ranges are fixed on purpose, not taken from the current Unicode tables,
// so the layout of a line never changes under a library update.
std::uint8_t char_display_width(char32_t ch);

}  // namespace kelvra
