/*
 * Turns URL text into a normalized string and picks the path back out of such a string. Parsing
 * works on a cleaned copy: the scheme comes off the front, then the fragment, then the query, and
 * what remains takes one of five routes: file, other special scheme, authority after two slashes,
 * rooted path, or opaque path. Routes with a host pass it through a shared check, and a refused
 * host or port ends the whole parse without a value. The helpers keep no state between calls.
 */
#include "lsp/url.h"

#include <cstdint>
#include <vector>

namespace kelvra::lsp {

namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The sets build on each other: Query lies within SpecialQuery and Path, and Path within Userinfo.
// '%' is in none of them, so an escape already present, such as %20, stays as it is instead of
// turning into %2520.
enum class Set { C0, Fragment, Query, SpecialQuery, Path, Userinfo };

bool in_set(unsigned char c, Set set) {
  if (c < 0x20 || c > 0x7E) return true;  // C0 controls, DEL and every non-ASCII byte
  switch (set) {
    case Set::C0:
      return false;
    case Set::Fragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case Set::Query:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case Set::SpecialQuery:
      return in_set(c, Set::Query) || c == '\'';
    case Set::Path:
      return in_set(c, Set::Query) || c == '?' || c == '`' || c == '{' || c == '}';
    case Set::Userinfo:
      return in_set(c, Set::Path) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
             (c >= '[' && c <= '^') || c == '|';
  }
  return false;
}

// Works byte by byte, so a UTF-8 character becomes one escape per byte: é (C3 A9) gives %C3%A9.
// The loop variable is unsigned because a negative char would index `hex` out of range.
void encode_into(std::string& out, std::string_view s, Set set) {
  static const char* hex = "0123456789ABCDEF";
  for (unsigned char c : s) {
    if (in_set(c, set)) {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
}

int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  c = lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// A '%' without two hex digits after it is copied unchanged. Decoding is a single pass: "%2541"
// gives "%41", not "A".
std::string percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The result answers two questions at once: any value from 0 up marks a special scheme, and the
// value is the port to leave out. "file" gives 0 because it is special but has no port.
int special_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  if (scheme == "file") return 0;
  return -1;  // not special
}

bool is_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_single_dot(std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; }
// A dot may be written as an escape in either case, so ".%2E" also means the parent folder.
// Comparing a lower-cased copy covers the mixed spellings.
bool is_double_dot(std::string_view s) {
  if (s.size() < 2) return false;
  std::string l;
  for (char c : s) l += lower(c);
  return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

// Forbidden characters are looked for after decoding, so an escape cannot carry one into the host:
// "a%2Fb" becomes "a/b" and is refused, while "Ex%41mple" becomes "example".
std::optional<std::string> parse_ipv4_or_domain(std::string_view raw) {
  std::string host = percent_decode(raw);
  if (host.empty()) return std::nullopt;
  std::string out;
  for (char c : host) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x21 || u >= 0x7F) return std::nullopt;  // no IDNA here: non-ASCII hosts are refused
    switch (c) {
      case '#': case '%': case '/': case ':': case '<': case '>': case '?': case '@':
      case '[': case '\\': case ']': case '^': case '|':
        return std::nullopt;
      default:
        out += lower(c);
    }
  }
  return out;
}

std::optional<std::string> parse_host(std::string_view raw, bool special) {
  if (!raw.empty() && raw.front() == '[') {
    // The back of the text is read before its length is tested, which works since the text is
    // known not to be empty here. The length test refuses "[]".
    if (raw.back() != ']' || raw.size() < 3) return std::nullopt;
    for (char c : raw.substr(1, raw.size() - 2))
      if (!(hex_value(c) >= 0 || c == ':' || c == '.')) return std::nullopt;
    std::string out;
    for (char c : raw) out += lower(c);
    return out;
  }
  if (!special) {
    // Opaque host: refuse forbidden code points, keep the rest encoded.
    for (char c : raw)
      if (c == ' ' || c == '#' || c == '/' || c == ':' || c == '<' || c == '>' || c == '?' || c == '@' ||
          c == '[' || c == '\\' || c == ']' || c == '^' || c == '|')
        return std::nullopt;
    std::string out;
    encode_into(out, raw, Set::C0);
    return out;
  }
  return parse_ipv4_or_domain(raw);
}

// Resolves dot segments and encodes each segment of a hierarchical path.
std::string serialize_path(std::string_view path, bool special, bool file) {
  // Each turn cuts one segment, and the last turn adds a segment in every case, so an empty path
  // comes out as "/". "/a/./b/../c" leaves a and c, giving "/a/c".
  std::vector<std::string> segments;
  std::size_t i = 0;
  if (!path.empty() && (path[0] == '/' || (special && path[0] == '\\'))) i = 1;
  std::string_view rest = path.substr(i);
  while (true) {
    std::size_t end = 0;
    while (end < rest.size() && rest[end] != '/' && !(special && rest[end] == '\\')) ++end;
    std::string_view seg = rest.substr(0, end);
    const bool last = end == rest.size();
    if (is_double_dot(seg)) {
      // A drive at the root of a file path cannot be climbed out of: "/C:/../x" gives "/C:/x".
      // With no segment left, a further ".." has no effect.
      if (!segments.empty() && !(file && segments.size() == 1 && is_drive_letter(segments[0])))
        segments.pop_back();
      // A path that ends in a dot segment names a folder, so an empty segment is added to keep the
      // closing slash: "/a/b/.." gives "/a/".
      if (last) segments.emplace_back();
    } else if (is_single_dot(seg)) {
      if (last) segments.emplace_back();
    } else {
      std::string enc;
      encode_into(enc, seg, Set::Path);
      // The old drive form "C|" is rewritten to "C:". The size test works on the encoded text
      // because '|' is not in the Path set and so is still one character.
      if (file && segments.empty() && enc.size() == 2 && is_alpha(enc[0]) && enc[1] == '|') enc[1] = ':';
      segments.push_back(std::move(enc));
    }
    if (last) break;
    rest.remove_prefix(end + 1);
  }
  std::string out;
  for (const auto& s : segments) {
    out += '/';
    out += s;
  }
  if (out.empty()) out = "/";
  return out;
}

// Space counts as a control here. The casts matter where char is signed: a non-ASCII byte would be
// negative and be trimmed too.
std::string_view trim_controls(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= 0x20) s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= 0x20) s.remove_suffix(1);
  return s;
}

}  // namespace

std::optional<std::string> parse_url(std::string_view raw) {
  raw = trim_controls(raw);
  // Tabs and line breaks are dropped wherever they stand. The views taken below all point into
  // this string, so it must not change after the copy.
  std::string input;
  for (char c : raw)
    if (c != '\t' && c != '\n' && c != '\r') input += c;
  std::string_view s = input;

  if (s.empty() || !is_alpha(s[0])) return std::nullopt;
  std::size_t colon = 1;
  while (colon < s.size() && (is_alpha(s[colon]) || is_digit(s[colon]) || s[colon] == '+' || s[colon] == '-' ||
                              s[colon] == '.'))
    ++colon;
  // Text that ends before a colon has no scheme and is relative. A bare "C:\x" does pass, as
  // scheme "c" with an opaque path.
  if (colon >= s.size() || s[colon] != ':') return std::nullopt;
  std::string scheme;
  for (char c : s.substr(0, colon)) scheme += lower(c);
  std::string_view rest = s.substr(colon + 1);

  // Split off fragment and query first; they are never part of the path.
  std::optional<std::string_view> fragment, query;
  // The fragment must go first, since a '?' behind the '#' belongs to it: in "x:y#a?b" the
  // fragment is "a?b" and there is no query. Both are optional so that an empty one keeps its
  // mark.
  if (auto h = rest.find('#'); h != std::string_view::npos) {
    fragment = rest.substr(h + 1);
    rest = rest.substr(0, h);
  }
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    query = rest.substr(q + 1);
    rest = rest.substr(0, q);
  }

  const int default_port = special_port(scheme);
  const bool special = default_port >= 0;
  const bool file = scheme == "file";
  auto is_slash = [&](char c) { return c == '/' || (special && c == '\\'); };

  std::string out = scheme + ":";
  if (file) {
    std::string host;
    std::string_view path = rest;
    if (rest.size() >= 2 && is_slash(rest[0]) && is_slash(rest[1])) {
      std::string_view after = rest.substr(2);
      std::size_t end = 0;
      while (end < after.size() && !is_slash(after[end])) ++end;
      std::string_view authority = after.substr(0, end);
      path = after.substr(end);
      if (is_drive_letter(authority)) {
        // file://C:/x names a drive, not a host.
        path = after;
      } else if (!authority.empty()) {
        auto h = parse_host(authority, true);
        if (!h) return std::nullopt;
        if (*h != "localhost") host = *h;
      }
    }
    out += "//" + host + serialize_path(path, true, true);
  } else if (special) {
    std::size_t start = 0;
    while (start < rest.size() && is_slash(rest[start])) ++start;
    std::string_view after = rest.substr(start);
    std::size_t end = 0;
    while (end < after.size() && !is_slash(after[end])) ++end;
    std::string_view authority = after.substr(0, end);
    std::string_view path = after.substr(end);
    std::string userinfo;
    // The last '@' ends the credentials, and earlier ones are encoded: "u@v@h" gives "u%40v@h".
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
      std::string_view cred = authority.substr(0, at);
      authority = authority.substr(at + 1);
      auto pc = cred.find(':');
      encode_into(userinfo, cred.substr(0, pc), Set::Userinfo);
      // An empty password loses its colon, so "u:@h" gives "u@h".
      if (pc != std::string_view::npos && pc + 1 < cred.size()) {
        userinfo += ':';
        encode_into(userinfo, cred.substr(pc + 1), Set::Userinfo);
      }
      if (!userinfo.empty()) userinfo += '@';
    }
    std::string_view host_text = authority;
    std::string port;
    std::size_t port_colon = std::string_view::npos;
    // Inside brackets colons belong to the address, so a port is looked for only right behind the
    // ']'.
    if (!authority.empty() && authority.front() == '[') {
      auto close = authority.find(']');
      if (close != std::string_view::npos && close + 1 < authority.size() && authority[close + 1] == ':')
        port_colon = close + 1;
    } else {
      port_colon = authority.rfind(':');
    }
    if (port_colon != std::string_view::npos) {
      std::string_view p = authority.substr(port_colon + 1);
      host_text = authority.substr(0, port_colon);
      if (!p.empty()) {
        std::uint32_t value = 0;
        for (char c : p) {
          if (!is_digit(c)) return std::nullopt;
          value = value * 10 + static_cast<std::uint32_t>(c - '0');
          // Testing after each digit keeps `value` from overflowing: it is at most 65535 before
          // the next step, so it never passes 655359.
          if (value > 65535) return std::nullopt;
        }
        if (static_cast<int>(value) != default_port) port = ":" + std::to_string(value);
      }
    }
    auto host = parse_host(host_text, true);
    if (!host) return std::nullopt;
    out += "//" + userinfo + *host + port + serialize_path(path, true, false);
  } else if (rest.size() >= 2 && rest[0] == '/' && rest[1] == '/') {
    std::string_view after = rest.substr(2);
    std::size_t end = after.find('/');
    std::string_view authority = after.substr(0, end);
    std::string_view path = end == std::string_view::npos ? std::string_view() : after.substr(end);
    auto host = parse_host(authority, false);
    if (!host) return std::nullopt;
    out += "//" + *host;
    if (!path.empty()) out += serialize_path(path, false, false);
  } else if (!rest.empty() && rest[0] == '/') {
    out += serialize_path(rest, false, false);
  } else {
    encode_into(out, rest, Set::C0);  // opaque path
  }
  if (query) {
    out += '?';
    encode_into(out, *query, special ? Set::SpecialQuery : Set::Query);
  }
  if (fragment) {
    out += '#';
    encode_into(out, *fragment, Set::Fragment);
  }
  return out;
}

// Escapes are left encoded. Without "//" everything behind the colon counts as the path, so
// "mailto:a" gives "a"; a URL with an authority but no slash after it gives an empty string.
std::string url_path(std::string_view url) {
  auto colon = url.find(':');
  if (colon == std::string_view::npos) return {};
  std::string_view rest = url.substr(colon + 1);
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    auto slash = rest.find('/');
    if (slash == std::string_view::npos) return {};
    rest.remove_prefix(slash);
  }
  auto end = rest.find_first_of("?#");
  return std::string(rest.substr(0, end));
}

}  // namespace kelvra::lsp
