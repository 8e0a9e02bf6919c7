#include "ai_panel/text_cut.h"

#include "base/text.h"

namespace kelvra {

std::size_t count_chars(std::string_view s) {
  std::size_t n = 0;
  for (char c : s) n += is_utf8_continuation(c) ? 0 : 1;
  return n;
}

std::size_t chars_prefix_len(std::string_view s, std::size_t n) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (!is_utf8_continuation(s[i])) {
      if (seen == n) return i;
      ++seen;
    }
  }
  return s.size();
}

std::string valid_utf8(std::string_view s) { return utf8_valid(s) ? std::string(s) : utf8_lossy(s); }

std::string prefix_within_bytes(std::string_view s, std::size_t max_bytes) {
  std::string v = valid_utf8(s);  // repaired first, so the cut below lands between whole characters
  if (v.size() <= max_bytes) return v;
  std::size_t end = max_bytes;
  // Step back over continuation bytes to the start of the character the cut falls in.
  while (end > 0 && is_utf8_continuation(v[end])) --end;
  v.resize(end);
  return v;
}

std::string first_chars(std::string_view s, std::size_t n) {
  std::string v = valid_utf8(s);
  v.resize(chars_prefix_len(v, n));
  return v;
}

std::string clip_chars(std::string_view text, std::size_t n) {
  std::string_view t = trim_white_space(text);
  if (count_chars(t) <= n) return valid_utf8(t);
  return first_chars(t, n) + "…";
}

}  // namespace kelvra
