/*
 * Turns two text values into client settings that send chosen hosts to another address and add a
 * CA file. The environment is consulted only when KELVRA_TEST_NETWORK_HOOK is defined; otherwise
 * the program's settings are empty. The connect list and its resolver are built together and
 * merged together, because the resolver answers for just the hosts in that list.
 */
#include "ai/program_test_settings.h"

#include <algorithm>
#include <cstdlib>

#include "base/text.h"

namespace kelvra {

namespace {

// Checks the form only: one to five ASCII digits, with no sign or space.
bool all_digits(std::string_view s) {
  return !s.empty() && s.size() <= 5 && std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; });
}

// HOST:PORT:ADDRESS:PORT with numeric ports; ADDRESS may be a bracketed IPv6 address.
bool valid_connect_to(std::string_view e) {
  const auto p1 = e.find(':');
  if (p1 == std::string_view::npos || p1 == 0) return false;
  const auto p2 = e.find(':', p1 + 1);
  if (p2 == std::string_view::npos || !all_digits(e.substr(p1 + 1, p2 - p1 - 1))) return false;
  // Searching from the end keeps an IPv6 address's colons inside ADDRESS: in
  // "a.test:443:[::1]:8443" the colons found are at 6, 10 and 16. The next test refuses a missing
  // last part (p3 equals p2) and an empty address (p3 is p2 + 1).
  const auto p3 = e.rfind(':');
  if (p3 <= p2 + 1 || !all_digits(e.substr(p3 + 1))) return false;
  return true;
}

// The host part of an entry, lower-cased.
std::string entry_host(std::string_view e) { return ascii_to_lower(e.substr(0, e.find(':'))); }

// The guard still checks every name: a redirected host answers with a public
// stand-in address from the benchmarking range (198.18.0.0/15, never routed),
// and the connection itself goes where the entry says. Other names ask the system.
Resolver redirected_resolver(std::vector<std::string> hosts) {
  return [hosts = std::move(hosts)](const std::string& host,
                                    std::uint16_t port) -> std::expected<std::vector<IpAddress>, std::string> {
    if (std::ranges::find(hosts, ascii_to_lower(host)) != hosts.end()) return std::vector{IpAddress::v4(198, 18, 0, 1)};
    return system_resolve(host, port);
  };
}

std::optional<std::string_view> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string_view(v);
}

}  // namespace

ClientTestSettings parse_client_test_env(std::optional<std::string_view> ca_file,
                                         std::optional<std::string_view> connect_to) {
  ClientTestSettings out;
  if (ca_file && !ca_file->empty()) out.extra_ca_file = std::filesystem::path(*ca_file);
  if (connect_to) {
    std::string_view rest = *connect_to;
    while (!rest.empty()) {
      const auto end = rest.find_first_of(", \t\n");
      const std::string_view entry = rest.substr(0, end);
      // Two separators in a row, as in ", ", yield an empty entry, which is refused here like a
      // malformed one.
      if (valid_connect_to(entry)) out.connect_to.emplace_back(entry);
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
    }
  }
  if (!out.connect_to.empty()) {
    std::vector<std::string> hosts;
    for (const std::string& e : out.connect_to) hosts.push_back(entry_host(e));
    out.resolver = redirected_resolver(std::move(hosts));
  }
  return out;
}

ClientTestSettings program_client_test_settings() {
#ifdef KELVRA_TEST_NETWORK_HOOK
  return parse_client_test_env(env(kTestCaFileVariable), env(kTestConnectToVariable));
#else
  (void)&env;
  return {};
#endif
}

ClientTestSettings with_program_test_settings(ClientTestSettings given) {
  ClientTestSettings program = program_client_test_settings();
  if (!given.extra_ca_file) given.extra_ca_file = std::move(program.extra_ca_file);
  // A caller's own list keeps the program's resolver out, since that one doesn't know the caller's
  // hosts. A caller's own resolver stays even when the list is filled in.
  if (given.connect_to.empty()) {
    given.connect_to = std::move(program.connect_to);
    if (!given.resolver) given.resolver = std::move(program.resolver);
  }
  return given;
}

}  // namespace kelvra
