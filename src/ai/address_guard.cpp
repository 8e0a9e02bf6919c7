/*
 * Decides whether the host of a provider URL may be connected to. parse_provider_url lets libcurl
 * split the URL, brings the host into one canonical spelling and writes it back into the URL
 * handle. Both checks parse the URL anew, resolve a name through the given resolver or
 * system_resolve, and refuse the host if one of its addresses is forbidden. check_metadata_host
 * also compares the host with a fixed list and lets a failed lookup pass; check_resolved_addresses
 * reports that failure and otherwise returns the addresses it checked.
 */
#include "ai/address_guard.h"

#include <arpa/inet.h>
#include <locale.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

#include "ai/curl_api.h"
#include "base/error.h"
#include "base/text.h"

namespace kelvra {

// ---- addresses ----------------------------------------------------------------

std::optional<IpAddress> IpAddress::parse(std::string_view text) {
  // URLs write IPv6 hosts in brackets, which inet_pton does not accept.
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']')
    text = text.substr(1, text.size() - 2);
  // inet_pton needs a terminated string, which a view does not promise.
  std::string s(text);
  IpAddress ip;
  // A colon cannot occur in a dotted IPv4 address, so it settles the family.
  if (s.find(':') != std::string::npos) {
    ip.v6 = true;
    if (inet_pton(AF_INET6, s.c_str(), ip.bytes.data()) != 1) return std::nullopt;
    return ip;
  }
  if (inet_pton(AF_INET, s.c_str(), ip.bytes.data()) != 1) return std::nullopt;
  return ip;
}

namespace {

std::string dotted(const std::uint8_t* b) {
  return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
         std::to_string(b[3]);
}

// Matches ten zero bytes followed by two 0xff; the IPv4 address then sits in bytes 12 to 15. Both
// callers rule out plain IPv4 first.
bool is_mapped_v4(const IpAddress& ip) {
  for (int i = 0; i < 10; ++i)
    if (ip.bytes[i] != 0) return false;
  return ip.bytes[10] == 0xff && ip.bytes[11] == 0xff;
}

}  // namespace

std::string IpAddress::to_string() const {
  if (!v6) return dotted(bytes.data());
  if (is_mapped_v4(*this)) return "::ffff:" + dotted(bytes.data() + 12);
  std::uint16_t groups[8];
  for (int i = 0; i < 8; ++i) groups[i] = static_cast<std::uint16_t>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
  // The longest run of two or more zero groups is written "::" (the first such run on a tie).
  int best_start = -1, best_len = 0;
  for (int i = 0; i < 8;) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && groups[j] == 0) ++j;
    if (j - i > best_len && j - i >= 2) {
      best_start = i;
      best_len = j - i;
    }
    i = j;
  }
  std::string out;
  char buf[8];
  for (int i = 0; i < 8; ++i) {
    if (i == best_start) {
      out += "::";
      // Jumps to the last group of the run, and the loop's own step leaves it. For 2001:db8::1 the
      // run starts at 2 with length 5, so `i` becomes 6 and then 7.
      i += best_len - 1;
      continue;
    }
    // No colon is added after "::", which already ends in one.
    if (!out.empty() && out.back() != ':') out += ':';
    std::snprintf(buf, sizeof buf, "%x", groups[i]);
    out += buf;
  }
  return out;
}

std::expected<std::vector<IpAddress>, std::string> system_resolve(const std::string& host,
                                                                  std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type getaddrinfo may list the same address once per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  std::string service = std::to_string(port);
  int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &res);
  if (rc != 0) {
    // EAI_SYSTEM only says that the cause is in errno; the other codes have their own text.
    std::string why = rc == EAI_SYSTEM ? errno_text(errno) : gai_strerror(rc);
    return std::unexpected(why);
  }
  std::vector<IpAddress> out;
  for (addrinfo* p = res; p; p = p->ai_next) {
    IpAddress ip;
    if (p->ai_family == AF_INET) {
      std::memcpy(ip.bytes.data(), &reinterpret_cast<sockaddr_in*>(p->ai_addr)->sin_addr, 4);
    } else if (p->ai_family == AF_INET6) {
      ip.v6 = true;
      std::memcpy(ip.bytes.data(), &reinterpret_cast<sockaddr_in6*>(p->ai_addr)->sin6_addr, 16);
    } else {
      // Other address families are dropped, so a successful lookup can still return an empty list.
      continue;
    }
    if (std::find(out.begin(), out.end(), ip) == out.end()) out.push_back(ip);
  }
  freeaddrinfo(res);
  return out;
}

// ---- URL parsing ----------------------------------------------------------------

void CurlUrlDeleter::operator()(Curl_URL* u) const { curl::url_cleanup(u); }

namespace {

// The IPv4 number parser of the URL Standard: decimal, 0x hexadecimal or
// 0-prefixed octal. Values beyond 2^32 are clamped so they stay "too big".
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  // Rejects empty parts, as in "1..2".
  if (part.empty()) return std::nullopt;
  int radix = 10;
  // A bare "0x" is accepted: nothing is left after the prefix, so the value stays 0.
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    radix = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    // The leading zero changes the value: "010" is 8, and "08" fails because 8 is not an octal
    // digit.
    radix = 8;
    part.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (char c : part) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return std::nullopt;
    if (d >= radix) return std::nullopt;
    // The cap also rules out overflow: 2^40 times 16 plus 15 fits easily in 64 bits.
    value = std::min<std::uint64_t>(value * radix + d, std::uint64_t{1} << 40);
  }
  return value;
}

// Returns at least one part, even for an empty host, so callers may use back(). One trailing dot
// is dropped: "a.b." gives a and b.
std::vector<std::string_view> split_dots(std::string_view host) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = host.find('.', start);
    parts.push_back(host.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (parts.size() > 1 && parts.back().empty()) parts.pop_back();
  return parts;
}

// Only the last part decides. "x.09" counts as numeric here, so it goes to whatwg_ipv4, fails
// there and is refused instead of being looked up as a name.
bool ends_in_number(std::string_view host) {
  auto parts = split_dots(host);
  std::string_view last = parts.back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return true;
  return last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X') && ipv4_number(last);
}

std::optional<IpAddress> whatwg_ipv4(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (auto p : parts) {
    auto n = ipv4_number(p);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  // Every number but the last stands for one byte.
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::nullopt;
  std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  std::uint64_t v = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) v += numbers[i] << (8 * (3 - i));
  return IpAddress::v4(static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
                       static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v));
}

// Owns a string returned by libcurl and frees it on every return path. It must not be copied, as
// both copies would free the same pointer.
struct CurlText {
  char* p = nullptr;
  ~CurlText() { curl::free(p); }
};

std::unexpected<UrlParseError> invalid(std::string d) {
  return std::unexpected(UrlParseError{UrlFault::Invalid, std::move(d)});
}

}  // namespace

std::expected<ParsedUrl, UrlParseError> parse_provider_url(std::string_view text) {
  // Has to come before the other curl calls, which need the loaded library.
  if (!curl::loaded()) return invalid(curl::load_error());
  ParsedUrl out;
  out.url.reset(curl::url());
  if (!out.url) return invalid("out of memory");
  std::string owned(text);
  // The connection reads the URL with this same parser, so what is checked here
  // is what will be connected to.
  CURLUcode rc = curl::url_set(out.url.get(), CURLUPART_URL, owned.c_str(), 0);
  if (rc == CURLUE_NO_HOST) return std::unexpected(UrlParseError{UrlFault::NoHost, {}});
  if (rc != CURLUE_OK) return invalid(curl::url_strerror(rc));

  CurlText host, zone, port;
  rc = curl::url_get(out.url.get(), CURLUPART_HOST, &host.p, 0);
  if (rc == CURLUE_NO_HOST || (rc == CURLUE_OK && (!host.p || !*host.p)))
    return std::unexpected(UrlParseError{UrlFault::NoHost, {}});
  if (rc != CURLUE_OK) return invalid(curl::url_strerror(rc));
  // A zone such as "%eth0" is refused; the canonical form written back below has no place for it.
  if (curl::url_get(out.url.get(), CURLUPART_ZONEID, &zone.p, 0) == CURLUE_OK && zone.p)
    return invalid("invalid IPv6 address");

  std::string h = host.p;
  // The host is known to be non-empty here, so front() is valid.
  if (h.front() == '[') {
    auto ip = IpAddress::parse(h);
    // Brackets alone do not prove IPv6, since IpAddress::parse strips them and would also read a
    // dotted address.
    if (!ip || !ip->v6) return invalid("invalid IPv6 address");
    out.literal = ip;
    out.host = ip->to_string();
  } else {
    if (std::any_of(h.begin(), h.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
      // The IDNA conversion reads the host in the thread's character set,
      // which must be UTF-8 whatever locale the process runs in.
      static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
      // uselocale changes only the calling thread. The previous locale is put back before the
      // result is checked, so the error return cannot leave it switched.
      locale_t previous = utf8 ? uselocale(utf8) : static_cast<locale_t>(0);
      CurlText ascii;
      CURLUcode idn = curl::url_get(out.url.get(), CURLUPART_HOST, &ascii.p, CURLU_PUNYCODE);
      if (utf8) uselocale(previous);
      if (idn != CURLUE_OK || !ascii.p) return invalid("invalid international domain name");
      h = ascii.p;
    }
    h = ascii_to_lower(h);
    // Numeric spellings such as "0x1.2" become a literal address here, so they are checked as
    // addresses and not passed on as names.
    if (ends_in_number(h)) {
      auto ip = whatwg_ipv4(h);
      if (!ip) return invalid("invalid IPv4 address");
      out.literal = ip;
      h = ip->to_string();
    }
    out.host = h;
  }
  // `out.host` holds IPv6 without brackets, but the URL needs them.
  std::string written = out.literal && out.literal->v6 ? "[" + out.host + "]" : out.host;
  // From here on the handle carries the canonical host, the same one the checks look at.
  if (curl::url_set(out.url.get(), CURLUPART_HOST, written.c_str(), 0) != CURLUE_OK)
    return invalid("invalid host");

  // The flag supplies the scheme's default when the URL names no port, such as 443 for https;
  // without a known default the URL is refused.
  rc = curl::url_get(out.url.get(), CURLUPART_PORT, &port.p, CURLU_DEFAULT_PORT);
  if (rc != CURLUE_OK || !port.p) return invalid("invalid port number");
  out.port = static_cast<std::uint16_t>(std::strtoul(port.p, nullptr, 10));
  return out;
}

// ---- the guard ------------------------------------------------------------------

namespace {

// Covers the private, loopback, link-local, multicast and documentation ranges, plus the broadcast
// and all-zero addresses, which are matched exactly.
bool forbidden_v4(const std::uint8_t* b) {
  if (b[0] == 10) return true;
  // The mask accepts second bytes 16 to 31: 20 & 0xf0 is 16 and matches, 32 & 0xf0 is 32 and does
  // not.
  if (b[0] == 172 && (b[1] & 0xf0) == 16) return true;
  if (b[0] == 192 && b[1] == 168) return true;
  if (b[0] == 127) return true;
  if (b[0] == 169 && b[1] == 254) return true;
  if ((b[0] & 0xf0) == 224) return true;
  if (b[0] == 255 && b[1] == 255 && b[2] == 255 && b[3] == 255) return true;
  if (b[0] == 192 && b[1] == 0 && b[2] == 2) return true;
  if (b[0] == 198 && b[1] == 51 && b[2] == 100) return true;
  if (b[0] == 203 && b[1] == 0 && b[2] == 113) return true;
  if (b[0] == 0 && b[1] == 0 && b[2] == 0 && b[3] == 0) return true;
  return false;
}

bool forbidden(const IpAddress& ip) {
  if (!ip.v6) return forbidden_v4(ip.bytes.data());
  // A mapped 0.0.0.0 is refused too: on Linux a connection to it reaches this machine.
  if (is_mapped_v4(ip) && forbidden_v4(ip.bytes.data() + 12)) return true;
  // A first byte of 0xff is IPv6 multicast.
  if (ip.bytes[0] == 0xff) return true;
  // Fifteen zero bytes followed by 0 or 1 are the unspecified and the loopback address.
  bool zero_head = std::all_of(ip.bytes.begin(), ip.bytes.begin() + 15, [](auto b) { return b == 0; });
  return zero_head && (ip.bytes[15] == 0 || ip.bytes[15] == 1);
}

// Compared for equality with the lower-cased canonical host, so entries must be in lower case,
// with IPv6 spelled as IpAddress::to_string writes it and without brackets.
constexpr std::string_view kMetadataHosts[] = {
    "169.254.169.254",         "169.254.169.253",    "100.100.100.200",
    "fd00:ec2::254",           "metadata.google.internal", "metadata.google",
    "metadata.azure.com",      "metadata.tencentyun.com",
};

std::expected<std::vector<IpAddress>, std::string> resolve(const Resolver& resolver,
                                                           const std::string& host,
                                                           std::uint16_t port) {
  // An empty resolver selects the system's lookup.
  return resolver ? resolver(host, port) : system_resolve(host, port);
}

// One forbidden address among several refuses the whole host, because a connection might pick that
// one. An empty list passes.
AiResult<void> check_all(const std::vector<IpAddress>& ips, std::string_view host) {
  for (const auto& ip : ips)
    if (auto r = is_forbidden_ip(ip, host); !r) return r;
  return {};
}

}  // namespace

// Success means the address is allowed and the error is the refusal, the reverse of what the name
// suggests. `host` only appears in the message.
AiResult<void> is_forbidden_ip(const IpAddress& ip, std::string_view host) {
  if (!forbidden(ip)) return {};
  return ai_fail(AiError::config("禁止访问私有/本地地址: " + ip.to_string() + " (解析自 " +
                                 std::string(host) + ")"));
}

AiResult<void> check_metadata_host(std::string_view base_url, const Resolver& resolver) {
  // The address is read with the network library: without it every address
  // would read as malformed, so its own failure is the one to report.
  if (!curl::loaded()) return ai_fail(AiError::http(curl::load_error()));
  auto parsed = parse_provider_url(base_url);
  if (!parsed) {
    if (parsed.error().fault == UrlFault::NoHost) return ai_fail(AiError::config("URL 缺少主机名"));
    return ai_fail(AiError::config("无效的 URL 格式: " + parsed.error().description));
  }
  const std::string& host = parsed->host;
  if (parsed->literal) {
    if (auto r = is_forbidden_ip(*parsed->literal, host); !r) return r;
  } else if (auto ips = resolve(resolver, host, parsed->port)) {
    // A failed resolution is left for step 2 to report.
    if (auto r = check_all(*ips, host); !r) return r;
  }
  // Literal addresses reach this comparison too, so list entries outside the forbidden ranges are
  // still refused.
  std::string lower = ascii_to_lower(host);
  for (auto entry : kMetadataHosts)
    if (lower == entry) return ai_fail(AiError::config("禁止访问元数据端点: " + host));
  return {};
}

// Returns exactly the addresses it checked, so a caller that connects to these needs no second
// lookup, which could answer differently.
AiResult<ApprovedHost> check_resolved_addresses(std::string_view base_url, const Resolver& resolver) {
  auto parsed = parse_provider_url(base_url);
  if (!parsed) {
    if (parsed.error().fault == UrlFault::NoHost) return ai_fail(AiError::config("URL 缺少主机名"));
    return ai_fail(AiError::config("无效的 URL: " + parsed.error().description));
  }
  ApprovedHost approved{parsed->host, parsed->port, parsed->literal.has_value(), {}};
  if (parsed->literal) {
    if (auto r = is_forbidden_ip(*parsed->literal, approved.host); !r) return ai_fail(r.error());
    // A literal needs no lookup and is its own single address.
    approved.addresses.push_back(*parsed->literal);
    return approved;
  }
  auto ips = resolve(resolver, approved.host, approved.port);
  if (!ips) return ai_fail(AiError::config("DNS 解析失败: " + ips.error()));
  // Needs its own test, since check_all would accept an empty list.
  if (ips->empty()) return ai_fail(AiError::config("DNS 解析无结果: " + approved.host));
  if (auto r = check_all(*ips, approved.host); !r) return ai_fail(r.error());
  approved.addresses = std::move(*ips);
  return approved;
}

}  // namespace kelvra
