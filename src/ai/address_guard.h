#pragma once
// The address guard: a provider base URL must not lead into this machine, the
// local network or a cloud instance's metadata service. Step 1 refuses
// literal and resolved private addresses and the metadata hosts; step 2
// resolves again and returns the addresses it approved, which the request
// then pins for its connection so a later DNS answer cannot take it elsewhere.
#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/ai_error.h"

struct Curl_URL;  // libcurl's parsed URL (CURLU)

namespace kelvra {

struct IpAddress {
  bool v6 = false;
  std::array<std::uint8_t, 16> bytes{};  // IPv4 uses the first four

  static IpAddress v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    IpAddress ip;
    ip.bytes = {a, b, c, d};
    return ip;
  }
  // Dotted decimal, or an IPv6 address with or without square brackets.
  static std::optional<IpAddress> parse(std::string_view text);
  // Dotted decimal; IPv6 in the compressed form of RFC 5952, a mapped
  // address as ::ffff:a.b.c.d.
  std::string to_string() const;

  bool operator==(const IpAddress&) const = default;
};

// Resolves a host name and port to every address the resolver knows, in its
// order; the error is the resolver's description of the failure.
using Resolver =
    std::function<std::expected<std::vector<IpAddress>, std::string>(const std::string& host,
                                                                      std::uint16_t port)>;

// The system resolver (getaddrinfo, every family).
std::expected<std::vector<IpAddress>, std::string> system_resolve(const std::string& host,
                                                                  std::uint16_t port);

struct CurlUrlDeleter {
  void operator()(Curl_URL* u) const;
};
using CurlUrlPtr = std::unique_ptr<Curl_URL, CurlUrlDeleter>;

// A URL read the way the connection will read it: the host text in its
// normalised form (lower case, ASCII, IPv4 in dotted decimal, IPv6 without
// brackets) and the port (443 when none is written).
struct ParsedUrl {
  CurlUrlPtr url;  // with the normalised host written back
  std::string host;
  std::uint16_t port = 443;
  std::optional<IpAddress> literal;  // the host when it is an address
};

enum class UrlFault : std::uint8_t { Invalid, NoHost };
struct UrlParseError {
  UrlFault fault;
  std::string description;
};
std::expected<ParsedUrl, UrlParseError> parse_provider_url(std::string_view text);

// Nothing, or the Config error naming the refused address and the host it came from.
AiResult<void> is_forbidden_ip(const IpAddress& ip, std::string_view host);

// Step 1. A resolution failure is not a refusal here.
AiResult<void> check_metadata_host(std::string_view base_url, const Resolver& resolver = {});

// What step 2 approved: the host, its port and every address it resolved to
// (the literal itself for an address host).
struct ApprovedHost {
  std::string host;
  std::uint16_t port = 443;
  bool literal = false;
  std::vector<IpAddress> addresses;
};

// Step 2. A resolution failure or an empty answer is a refusal.
AiResult<ApprovedHost> check_resolved_addresses(std::string_view base_url,
                                                const Resolver& resolver = {});

}  // namespace kelvra
