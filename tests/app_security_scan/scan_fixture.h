#pragma once
// The local HTTPS fake standing in for the AI endpoint and the vulnerability
// database: the test hosts resolve (for the guard) to a public address and
// the connection goes to the fake on 127.0.0.1.
#include <string>

#include "ai/http_agent.h"
#include "fake_provider.h"

namespace kelvra::test {

inline ClientTestSettings fake_host_settings(const FakeProvider& server, const std::string& host,
                                             std::uint16_t port, bool trust_ca = true) {
  ClientTestSettings t;
  t.extra_ca_file = trust_ca ? server.ca_file() : server.foreign_ca_file();
  t.resolver = [host](const std::string& name, std::uint16_t) -> std::expected<std::vector<IpAddress>, std::string> {
    if (name == host) return std::vector<IpAddress>{*IpAddress::parse("93.184.216.34")};
    return std::unexpected(std::string("Name or service not known"));
  };
  t.connect_to = {host + ":443:127.0.0.1:" + std::to_string(port)};
  return t;
}

}  // namespace kelvra::test
