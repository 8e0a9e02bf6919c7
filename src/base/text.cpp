/*
 * Converts between UTF-8, UTF-16 and code points, and trims, escapes and lower-cases UTF-8 text.
 * utf8_decode is the strict base on which the UTF-8 walks stand: a length of 0 means ill-formed,
 * and each caller then decides how far to step. The conversions step over a whole ill-formed
 * subpart, as invalid_subpart_len measures it, and put one U+FFFD there, while character counting,
 * trimming and escaping go byte by byte. The index functions must group bytes just as the
 * conversions do, or offsets would drift after bad input.
 */
#include "base/text.h"

namespace kelvra {

namespace {
inline bool is_cont(unsigned char b) { return (b & 0xC0) == 0x80; }
}  // namespace

// Leaves cp untouched when it returns 0, so callers must look at the length first. A pos at or
// past the end also gives 0.
std::size_t utf8_decode(std::string_view s, std::size_t pos, char32_t& cp) {
  const std::size_t n = s.size();
  if (pos >= n) return 0;
  const auto b0 = static_cast<unsigned char>(s[pos]);
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  // 0x80 to 0xBF are continuation bytes, and 0xC0 and 0xC1 could only begin overlong forms of
  // ASCII, so none of them may lead.
  if (b0 < 0xC2) return 0;
  if (b0 < 0xE0) {
    if (pos + 1 >= n || !is_cont(static_cast<unsigned char>(s[pos + 1]))) return 0;
    cp = (char32_t(b0 & 0x1F) << 6) | (static_cast<unsigned char>(s[pos + 1]) & 0x3F);
    return 2;
  }
  if (b0 < 0xF0) {
    if (pos + 2 >= n) return 0;
    const auto b1 = static_cast<unsigned char>(s[pos + 1]);
    const auto b2 = static_cast<unsigned char>(s[pos + 2]);
    if (!is_cont(b1) || !is_cont(b2)) return 0;
    if (b0 == 0xE0 && b1 < 0xA0) return 0;   // overlong
    if (b0 == 0xED && b1 >= 0xA0) return 0;  // surrogate
    // Example: E4 BD A0 gives 0x4000 | 0xF40 | 0x20 = U+4F60.
    cp = (char32_t(b0 & 0x0F) << 12) | (char32_t(b1 & 0x3F) << 6) | (b2 & 0x3F);
    return 3;
  }
  if (b0 < 0xF5) {
    if (pos + 3 >= n) return 0;
    const auto b1 = static_cast<unsigned char>(s[pos + 1]);
    const auto b2 = static_cast<unsigned char>(s[pos + 2]);
    const auto b3 = static_cast<unsigned char>(s[pos + 3]);
    if (!is_cont(b1) || !is_cont(b2) || !is_cont(b3)) return 0;
    if (b0 == 0xF0 && b1 < 0x90) return 0;   // overlong
    if (b0 == 0xF4 && b1 >= 0x90) return 0;  // above U+10FFFF
    cp = (char32_t(b0 & 0x07) << 18) | (char32_t(b1 & 0x3F) << 12) | (char32_t(b2 & 0x3F) << 6) |
         (b3 & 0x3F);
    return 4;
  }
  return 0;
}

std::size_t utf8_char_len(std::string_view s, std::size_t pos) {
  char32_t cp;
  std::size_t len = utf8_decode(s, pos, cp);
  return len == 0 ? 1 : len;
}

std::size_t utf8_char_start(std::string_view s, std::size_t pos) {
  if (pos >= s.size()) return s.size();
  // A character is at most 4 bytes: try the starts up to 3 bytes back.
  for (std::size_t back = 1; back <= 3 && back <= pos; ++back) {
    // Example: for pos 2 in E4 BD A0, one byte back is a continuation, and two back is E4 with
    // length 3. As 3 > 2, that character covers pos and 0 is returned. A sequence that is
    // ill-formed or ends before pos does not cover it, so pos itself stands.
    std::size_t start = pos - back;
    if (!is_cont(static_cast<unsigned char>(s[start]))) {
      char32_t cp;
      std::size_t len = utf8_decode(s, start, cp);
      if (len > back) return start;
      break;
    }
  }
  return pos;
}

bool utf8_valid(std::string_view s) {
  std::size_t i = 0;
  char32_t cp;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t len = utf8_decode(s, i, cp);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

namespace {
// Length of the maximal ill-formed subpart starting at pos (at least 1).
std::size_t invalid_subpart_len(std::string_view s, std::size_t pos) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  std::size_t need;
  // The narrower bounds apply to the second byte only and mirror the overlong, surrogate and range
  // checks in utf8_decode; change both together.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 < 0xE0) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 < 0xF0) {
    need = 2;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 < 0xF5) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 1;
  }
  std::size_t i = 1;
  // Example: E4 BD followed by 'a' stops at 'a' and gives 2, so the pair becomes one U+FFFD. ED A0
  // 80 fails at A0 and gives 1, and the two stray bytes then count 1 each.
  for (; i <= need && pos + i < s.size(); ++i) {
    const auto b = static_cast<unsigned char>(s[pos + i]);
    const unsigned char l = (i == 1) ? lo : 0x80;
    const unsigned char h = (i == 1) ? hi : 0xBF;
    if (b < l || b > h) break;
  }
  return i;
}
}  // namespace

std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  char32_t cp;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      out.push_back(s[i++]);
      continue;
    }
    std::size_t len = utf8_decode(s, i, cp);
    if (len) {
      out.append(s.substr(i, len));
      i += len;
    } else {
      // These three bytes are U+FFFD in UTF-8.
      out.append("\xEF\xBF\xBD");
      i += invalid_subpart_len(s, i);
    }
  }
  return out;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    // Surrogates have no UTF-8 form. The replacement also lies in this range, so the three-byte
    // encoding below still fits.
    if (cp >= 0xD800 && cp < 0xE000) cp = kReplacementChar;
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp <= 0x10FFFF) {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    append_utf8(out, kReplacementChar);
  }
}

namespace {
// Calls f once per character, with U+FFFD for an ill-formed subpart. A subpart is at least 1 byte
// long, so the walk always advances.
template <class F>
void for_each_char(std::string_view s, F&& f) {
  std::size_t i = 0;
  char32_t cp;
  while (i < s.size()) {
    std::size_t len = utf8_decode(s, i, cp);
    if (len == 0) {
      f(kReplacementChar);
      i += invalid_subpart_len(s, i);
    } else {
      f(cp);
      i += len;
    }
  }
}

void append_utf16(std::u16string& out, char32_t cp) {
  if (cp < 0x10000) {
    out.push_back(static_cast<char16_t>(cp));
  } else {
    // Example: U+1F600 leaves 0xF600, whose upper bits 0x3D give D83D and whose lower ten bits
    // 0x200 give DE00.
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  }
}
}  // namespace

std::u16string utf8_to_utf16(std::string_view s) {
  std::u16string out;
  // One unit per byte is enough: even a four-byte character needs only two units.
  out.reserve(s.size());
  for_each_char(s, [&](char32_t cp) { append_utf16(out, cp); });
  return out;
}

namespace {
std::optional<std::string> utf16_to_utf8_impl(std::u16string_view s, bool lossy) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char32_t u = s[i];
    // A high half counts as a pair only when a low half follows; at the end of the text it falls
    // through to the unpaired case.
    if (u >= 0xD800 && u < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
      append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (s[i + 1] - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u < 0xE000) {
      if (!lossy) return std::nullopt;
      append_utf8(out, kReplacementChar);
    } else {
      append_utf8(out, u);
    }
  }
  return out;
}
}  // namespace

std::optional<std::string> utf16_to_utf8(std::u16string_view s) {
  return utf16_to_utf8_impl(s, false);
}

// The dereference holds because the implementation returns none only when lossy is false.
std::string utf16_to_utf8_lossy(std::u16string_view s) { return *utf16_to_utf8_impl(s, true); }

std::u32string utf8_to_chars(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for_each_char(s, [&](char32_t cp) { out.push_back(cp); });
  return out;
}

// Surrogates and values above U+10FFFF come out as U+FFFD through append_utf8.
std::string chars_to_string(std::u32string_view chars) {
  std::string out;
  out.reserve(chars.size());
  for (char32_t c : chars) append_utf8(out, c);
  return out;
}

std::size_t utf8_to_utf16_index(std::string_view s, std::size_t byte_off) {
  std::size_t units = 0;
  std::size_t i = 0;
  char32_t cp;
  // The offset is tested only at character starts. With 'a' followed by E4 BD A0 and byte_off 2,
  // the second character is still counted whole, giving 2.
  while (i < s.size() && i < byte_off) {
    std::size_t len = utf8_decode(s, i, cp);
    if (len == 0) {
      // Same grouping as utf8_to_utf16: one U+FFFD per ill-formed subpart.
      len = invalid_subpart_len(s, i);
      cp = kReplacementChar;
    }
    units += cp >= 0x10000 ? 2 : 1;
    i += len;
  }
  return units;
}

std::size_t utf16_to_utf8_index(std::string_view s, std::size_t u16_off) {
  std::size_t units = 0;
  std::size_t i = 0;
  char32_t cp;
  // A four-byte character adds two units at once, so u16_off 1 in front of U+1F600 ends at byte 4.
  while (i < s.size() && units < u16_off) {
    std::size_t len = utf8_decode(s, i, cp);
    if (len == 0) {
      // Same grouping as utf8_to_utf16: one U+FFFD per ill-formed subpart.
      len = invalid_subpart_len(s, i);
      cp = kReplacementChar;
    }
    units += cp >= 0x10000 ? 2 : 1;
    i += len;
  }
  return i;
}

std::size_t Utf16Cursor::to_utf8(std::string_view s, std::size_t u16_off) {
  // Starts over for a lower position, or when the text is now shorter than the cursor's place. The
  // stored pair describes one text, so a cursor must stay with the same unchanged text.
  if (u16_off < u16_ || byte_ > s.size()) u16_ = byte_ = 0;
  const std::string_view rest = s.substr(byte_);
  // The step may pass u16_off or stop short of it at the text's end, so the units are counted
  // again from the step instead of storing u16_off. For u16_off 1 at U+1F600 the step is 4 and the
  // cursor holds 2 units.
  const std::size_t step = utf16_to_utf8_index(rest, u16_off - u16_);
  // The walk stops at a character start: the cursor moves there with its exact count.
  u16_ += utf8_to_utf16_index(rest, step);
  byte_ += step;
  return byte_;
}

std::size_t Utf16Cursor::to_utf16(std::string_view s, std::size_t byte_off) {
  if (byte_off < byte_ || byte_ > s.size()) u16_ = byte_ = 0;
  // Computed before the cursor moves, since it needs the old pair. The result is never below u16_,
  // so the to_utf8 call walks forward without a restart.
  const std::size_t units = u16_ + utf8_to_utf16_index(s.substr(byte_), byte_off - byte_);
  to_utf8(s, units);  // the cursor moves to the character start there
  return units;
}

// Counts ill-formed bytes singly, so the result can exceed the length of utf8_to_chars: E4 BD 'a'
// counts 3 here but gives 2 characters there.
std::size_t utf8_char_count(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); i += utf8_char_len(s, i)) ++n;
  return n;
}

// pos must be below s.size(), because the byte is read before any check.
char32_t decode_char_at(std::string_view s, std::size_t pos, std::size_t& len) {
  const auto b = static_cast<unsigned char>(s[pos]);
  if (b < 0x80) {
    len = 1;
    return b;
  }
  char32_t cp = 0;
  len = utf8_decode(s, pos, cp);
  if (len == 0) {
    len = 1;
    return kReplacementChar;
  }
  return cp;
}

std::string_view trim_white_space_start(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t len;
    if (!is_unicode_white_space(decode_char_at(s, i, len))) break;
    i += len;
  }
  return s.substr(i);
}

std::string_view trim_white_space_end(std::string_view s) {
  std::size_t end = s.size();
  while (end > 0) {
    // Example: 'a' followed by E3 80 80 (U+3000) has end 4. Byte 3 belongs to the character
    // starting at 1, whose length 3 reaches end, so end becomes 1, and 'a' then stops the loop.
    const std::size_t start = utf8_char_start(s, end - 1);
    std::size_t len;
    const char32_t c = decode_char_at(s, start, len);
    // An ill-formed tail byte decodes on its own and is never white space.
    if (start + len != end || !is_unicode_white_space(c)) break;
    end = start;
  }
  return s.substr(0, end);
}

std::string_view trim_white_space(std::string_view s) {
  return trim_white_space_end(trim_white_space_start(s));
}

void append_without_controls(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  // Writes the low eight bits of v as two hex digits, which is enough because the values passed
  // are at most 0xFF.
  auto escape = [&](const char* lead, unsigned v) {
    out += lead;
    out.push_back(kHex[(v >> 4) & 15]);
    out.push_back(kHex[v & 15]);
  };
  for (std::size_t i = 0; i < s.size();) {
    // Plain printable ASCII runs go over in one piece.
    std::size_t run = i;
    while (run < s.size() && static_cast<unsigned char>(s[run]) >= 0x20 && static_cast<unsigned char>(s[run]) < 0x7F)
      ++run;
    out.append(s.substr(i, run - i));
    if ((i = run) >= s.size()) break;
    const auto c = static_cast<unsigned char>(s[i]);
    // The run above stops at 0x7F too, so DEL arrives here with the C0 controls and takes the last
    // branch.
    if (c < 0x80) {
      if (c == '\n') out += "\\n";
      else if (c == '\r') out += "\\r";
      else if (c == '\t') out += "\\t";
      else escape("\\u00", c);
      ++i;
      continue;
    }
    char32_t cp = 0;
    const std::size_t len = utf8_decode(s, i, cp);
    if (len == 0) {
      // Takes one byte, not the whole subpart, so each bad byte stays readable: E4 BD at the end
      // of the text becomes \xe4\xbd.
      escape("\\x", c);
      ++i;
    } else {
      if (cp <= 0x9F) escape("\\u00", static_cast<unsigned>(cp));
      else out.append(s.substr(i, len));
      i += len;
    }
  }
}

std::string without_controls(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  append_without_controls(out, s);
  return out;
}

std::string ascii_to_lower(std::string_view s) {
  std::string out(s);
  // Bytes of multi-byte characters are 0x80 or above and fall outside A-Z, so UTF-8 text keeps its
  // length and stays well-formed.
  for (char& ch : out)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  return out;
}

}  // namespace kelvra
