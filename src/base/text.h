#pragma once
// UTF-8 / UTF-16 / code-point helpers used across the project.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelvra {

inline constexpr char32_t kReplacementChar = U'\uFFFD';

// Decodes one well-formed UTF-8 sequence at s[pos]. Returns its length (1-4)
// and stores the code point, or returns 0 when the bytes there are not a
// well-formed sequence (overlong, surrogate, truncated, stray continuation).
std::size_t utf8_decode(std::string_view s, std::size_t pos, char32_t& cp);

// Length of the character at pos counting an invalid byte as one character.
std::size_t utf8_char_len(std::string_view s, std::size_t pos);

// Start of the character that contains byte pos (pos itself for an invalid byte).
std::size_t utf8_char_start(std::string_view s, std::size_t pos);

bool utf8_valid(std::string_view s);

// Replaces every maximal ill-formed subsequence with U+FFFD.
std::string utf8_lossy(std::string_view s);

void append_utf8(std::string& out, char32_t cp);

// UTF-8 to UTF-16 for drawing and window interfaces. Invalid input becomes
// U+FFFD. The result's c_str() carries the one terminating zero the system
// interfaces expect.
std::u16string utf8_to_utf16(std::string_view s);

// Strict: none for an unpaired surrogate.
std::optional<std::string> utf16_to_utf8(std::u16string_view s);
std::string utf16_to_utf8_lossy(std::u16string_view s);

// Characters (Unicode scalar values); invalid input becomes U+FFFD.
std::u32string utf8_to_chars(std::string_view s);
std::string chars_to_string(std::u32string_view chars);

// Number of UTF-16 code units before byte offset `byte_off` (clamped; an
// offset inside a character counts the whole character).
std::size_t utf8_to_utf16_index(std::string_view s, std::size_t byte_off);
// Byte offset of UTF-16 position `u16_off` (clamped to the text's end; a
// position between the two halves of a surrogate pair maps past the character).
std::size_t utf16_to_utf8_index(std::string_view s, std::size_t u16_off);

// The two conversions above for one text, each walking on from the last
// place looked at instead of from the start: a pass through increasing
// positions costs the text's length, not its square. A lower position
// starts over from the text's start.
class Utf16Cursor {
 public:
  std::size_t to_utf8(std::string_view s, std::size_t u16_off);
  std::size_t to_utf16(std::string_view s, std::size_t byte_off);

 private:
  std::size_t u16_ = 0, byte_ = 0;  // a character start and its UTF-16 position
};

// Number of characters (invalid bytes count one each).
std::size_t utf8_char_count(std::string_view s);

// The character at byte `pos` and its length; an ill-formed byte gives
// U+FFFD and length 1.
char32_t decode_char_at(std::string_view s, std::size_t pos, std::size_t& len);

// The Unicode White_Space property (U+3000 and the other wide blanks included).
constexpr bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// Trimming of White_Space; an ill-formed byte is never white space.
std::string_view trim_white_space_start(std::string_view s);
std::string_view trim_white_space_end(std::string_view s);
std::string_view trim_white_space(std::string_view s);

// Appends `s` with its control characters written out, so the text stays on
// one line and sends nothing to a terminal: line feed, carriage return and
// tab as \n \r \t, the other C0 and C1 controls and DEL as \u00XX, and a
// byte that is not part of well-formed UTF-8 as \xXX.
void append_without_controls(std::string& out, std::string_view s);
std::string without_controls(std::string_view s);

// Lower-cases A-Z only; every other byte stays.
std::string ascii_to_lower(std::string_view s);

}  // namespace kelvra
