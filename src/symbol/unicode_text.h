#pragma once
// Unicode character classes and case mapping over UTF-8 text, for the code
// that reads identifiers, trims model-written arguments and folds names.
// An ill-formed byte counts as one character that belongs to no class.
#include <cstddef>
#include <string>
#include <string_view>

namespace kelvra {

bool is_unicode_white_space(char32_t c);  // the White_Space property
bool is_unicode_alphabetic(char32_t c);   // the Alphabetic property
bool is_unicode_numeric(char32_t c);      // general categories Nd, Nl, No
bool is_unicode_uppercase(char32_t c);    // the Uppercase property
// A letter, a digit or "_".
bool is_identifier_char(char32_t c);

// The character at byte `pos` and its length; an ill-formed byte gives
// U+FFFD and length 1.
char32_t decode_char_at(std::string_view s, std::size_t pos, std::size_t& len);

std::string_view trim_white_space_start(std::string_view s);
std::string_view trim_white_space_end(std::string_view s);
std::string_view trim_white_space(std::string_view s);

// Full Unicode lower-case mapping (final sigma included).
std::string unicode_to_lower(std::string_view s);
// Lower-cases A-Z only; every other byte stays.
std::string ascii_to_lower(std::string_view s);

}  // namespace kelvra
