#pragma once
// Unicode White_Space, the set the provider client trims and splits on.
#include <string>
#include <string_view>

namespace kelvra::ai_detail {

constexpr bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// Length in bytes of the white-space character starting at s[pos], or 0.
std::size_t white_space_at(std::string_view s, std::size_t pos);

std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);
inline std::string_view trim(std::string_view s) { return trim_start(trim_end(s)); }

// A-Z to a-z; every other byte as it is.
std::string ascii_lower(std::string_view s);

}  // namespace kelvra::ai_detail
