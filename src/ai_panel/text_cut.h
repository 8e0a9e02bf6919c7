#pragma once
// Cuts of panel texts. Every cut ends on a character (Unicode scalar value)
// boundary and returns valid UTF-8 even when the input held ill-formed bytes.
#include <cstddef>
#include <string>
#include <string_view>

namespace kelvra {

inline bool is_utf8_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Characters counted as the bytes that are not continuation bytes.
std::size_t count_chars(std::string_view s);

// Byte offset just past the first `n` characters (the text's length when shorter).
std::size_t chars_prefix_len(std::string_view s, std::size_t n);

// The longest prefix of at most `max_bytes` bytes that ends on a character boundary.
std::string prefix_within_bytes(std::string_view s, std::size_t max_bytes);

// The first `n` characters.
std::string first_chars(std::string_view s, std::size_t n);

// Trimmed of white space; longer than `n` characters: its first n and "…".
std::string clip_chars(std::string_view text, std::size_t n);

// The text itself when valid UTF-8, else with ill-formed bytes replaced.
std::string valid_utf8(std::string_view s);

}  // namespace kelvra
