/*
 * Tests for Unicode white space in UTF-8 text and cuts it from either end, giving views into the
 * caller's bytes, which must outlive them. The backward scan finds where the last character
 * starts, then relies on the forward test.
 */
#include "ai/unicode_space.h"

#include "base/text.h"

namespace kelvra::ai_detail {

// `pos` must be below s.size(). A decoded length of 0 counts as no white space, so trimming stops
// there.
std::size_t white_space_at(std::string_view s, std::size_t pos) {
  unsigned char b = static_cast<unsigned char>(s[pos]);
  if (b < 0x80) return is_white_space(b) ? 1 : 0;
  char32_t cp;
  std::size_t len = utf8_decode(s, pos, cp);
  return len != 0 && is_white_space(cp) ? len : 0;
}

std::string_view trim_start(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    std::size_t len = white_space_at(s, pos);
    if (len == 0) break;
    pos += len;
  }
  return s.substr(pos);
}

std::string_view trim_end(std::string_view s) {
  std::size_t end = s.size();
  while (end > 0) {
    unsigned char last = static_cast<unsigned char>(s[end - 1]);
    if (last < 0x80) {
      if (!is_white_space(last)) break;
      --end;
      continue;
    }
    // Every non-ASCII white-space character is 2 or 3 bytes long.
    std::size_t start = utf8_char_start(s, end - 1);
    // For U+3000 (E3 80 80) start is end - 3 and the length 3, so the whole character goes; a
    // mismatch ends the trim.
    if (start == end - 1 || white_space_at(s, start) != end - start) break;
    end = start;
  }
  return s.substr(0, end);
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace kelvra::ai_detail
