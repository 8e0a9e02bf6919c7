/*
 * Turns free text into an http(s) address, a search address or a refusal, and orders folder
 * entries. open_target_url trims the text and settles the scheme first with leading_scheme and its
 * two helpers; only text that no scheme has decided is judged by its spaces and dots. What looks
 * like no address ends in web_search_url.
 */
#include "app/agent_tools/probe_paths.h"

#include "core/unicode_text.h"

namespace kelvra {

namespace {

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// The scheme of "scheme:rest" (lower case), or none when the text does not
// begin with one.
std::optional<std::string> leading_scheme(std::string_view t) {
  if (t.empty() || !is_ascii_alpha(t[0])) return std::nullopt;
  std::size_t i = 1;
  while (i < t.size() && (is_ascii_alpha(t[i]) || is_ascii_digit(t[i]) || t[i] == '+' || t[i] == '-' || t[i] == '.'))
    ++i;
  // The colon must end the run directly: "a b:c" stops at the space and has no scheme, while
  // "localhost:8080" yields "localhost", so the caller has to tell ports apart.
  if (i >= t.size() || t[i] != ':') return std::nullopt;
  return ascii_to_lower(t.substr(0, i));
}

// "8080", "8080/x": what follows the colon of "host:port".
bool starts_with_port(std::string_view rest) {
  std::size_t i = 0;
  while (i < rest.size() && is_ascii_digit(rest[i])) ++i;
  // At least one digit, then the end or a URL delimiter: "8080/x" passes, "80a" and "" do not.
  return i > 0 && (i == rest.size() || rest[i] == '/' || rest[i] == '?' || rest[i] == '#');
}

bool starts_with_white_space(std::string_view s) {
  return !s.empty() && trim_white_space_start(s).size() != s.size();
}

}  // namespace

const std::string_view kWebSearchHost = KELVRA_WEB_SEARCH_HOST;

std::string web_search_url(std::string_view words) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string url = "https://" + std::string(kWebSearchHost) + "/search?q=";
  for (char ch : words) {
    if (is_ascii_alpha(ch) || is_ascii_digit(ch) || ch == '-' || ch == '.' || ch == '_' || ch == '~') {
      url += ch;
    } else {
      // A byte above 0x7F may be negative as char and would index outside kHex; 0xE4 becomes
      // "%E4".
      const auto b = static_cast<unsigned char>(ch);
      url += '%';
      url += kHex[b >> 4];
      url += kHex[b & 0xF];
    }
  }
  return url;
}

Result<std::string> open_target_url(std::string_view target) {
  const std::string_view t = trim_white_space(target);
  if (t.empty()) return "https://" + std::string(kWebSearchHost);
  if (ascii_to_lower(t) == "about:blank") return std::string(t);
  const bool has_separator = t.find("://") != std::string_view::npos;
  if (auto scheme = leading_scheme(t)) {
    const std::string_view rest = t.substr(scheme->size() + 1);
    if (*scheme == "http" || *scheme == "https") {
      if (has_separator) return std::string(t);
    } else if (!starts_with_port(rest) && (has_separator || !starts_with_white_space(rest))) {
      // "note: words" stays a search; "javascript:..." or "file:///..." would be navigated to.
      return fail("不能打开「" + *scheme + ":」地址：只支持 http 和 https 网址");
    }
  }
  // Spaces are tested before dots, so "what is 3.14" is searched and not taken for a host.
  if (t.find(' ') != std::string_view::npos) return web_search_url(t);
  if (t.find('.') != std::string_view::npos) return "https://" + std::string(t);
  if (t.size() >= 9 && t.starts_with("localhost")) return "https://" + std::string(t);
  return web_search_url(t);
}

std::strong_ordering list_entry_order(const ListEntry& a, const ListEntry& b) {
  if (a.is_directory != b.is_directory) return a.is_directory ? std::strong_ordering::less : std::strong_ordering::greater;
  // Bytes decide, so "B" comes before "a".
  return a.name.compare(b.name) <=> 0;
}

}  // namespace kelvra
