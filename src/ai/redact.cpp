/*
 * Replaces credentials in a text with a fixed marker. redact_secrets finds them by the words that
 * stand before them, while mask_secret looks for one known value. Each replacing loop moves its
 * position past the match before it searches again, which is what makes it end.
 */
#include "ai/redact.h"

#include <cctype>

#include "ai/ai_error.h"
#include "base/text.h"

namespace kelvra {

namespace {

void mask_bearer_tokens(std::string& s) {
  constexpr std::string_view kBearer = "Bearer ";
  std::size_t pos = 0;
  while ((pos = s.find(kBearer, pos)) != std::string::npos) {
    std::size_t start = pos + kBearer.size();
    // The token runs to the next Unicode white space, so "Bearer abc def" becomes "Bearer
    // [REDACTED] def".
    std::size_t end = start;
    while (end < s.size()) {
      std::size_t len;
      if (is_unicode_white_space(decode_char_at(s, end, len))) break;
      end += len;
    }
    if (end == start) {
      pos = start;
      continue;
    }
    s.replace(start, end - start, kRedacted);
    pos = start + kRedacted.size();
  }
}

// Only the text is folded to lower case, so the needle must be passed in lower case.
std::size_t find_ascii_nocase(std::string_view s, std::string_view needle, std::size_t from) {
  if (needle.size() > s.size()) return std::string_view::npos;
  for (std::size_t i = from; i + needle.size() <= s.size(); ++i) {
    std::size_t k = 0;
    while (k < needle.size() &&
           std::tolower(static_cast<unsigned char>(s[i + k])) == static_cast<unsigned char>(needle[k]))
      ++k;
    if (k == needle.size()) return i;
  }
  return std::string_view::npos;
}

// The value after a header name runs to the end of its line; separators
// (tab, space, ':' and '=') between name and value stay visible.
void mask_header_values(std::string& s, std::string_view name) {
  std::size_t pos = 0;
  while ((pos = find_ascii_nocase(s, name, pos)) != std::string::npos) {
    std::size_t after = pos + name.size();
    std::size_t start = after;
    while (start < s.size() && (s[start] == '\t' || s[start] == ' ' || s[start] == ':' || s[start] == '='))
      ++start;
    std::size_t end = s.find_first_of("\r\n", start);
    if (end == std::string::npos) end = s.size();
    if (end > start) s.replace(start, end - start, kRedacted);
    pos = after;
  }
}

}  // namespace

std::string redact_secrets(std::string_view text) {
  std::string s(text);
  // The header passes then cover what this one leaves: "Authorization: Bearer abc" becomes
  // "Authorization: Bearer [REDACTED]" and finally "Authorization: [REDACTED]".
  mask_bearer_tokens(s);
  mask_header_values(s, "x-api-key");
  mask_header_values(s, "authorization");
  // The cap comes last because masking can lengthen the text; with the dots the result has at most
  // 503 bytes.
  if (s.size() > 500) return std::string(utf8_prefix(s, 500)) + "...";
  return s;
}

std::string mask_secret(std::string_view text, std::string_view secret) {
  std::string out(text);
  // This also stops an empty secret, which would match at every position and keep the loop
  // inserting markers forever.
  if (secret.size() < 4) return out;
  std::size_t pos = 0;
  while ((pos = out.find(secret, pos)) != std::string::npos) {
    out.replace(pos, secret.size(), kRedacted);
    pos += kRedacted.size();
  }
  return out;
}

}  // namespace kelvra
