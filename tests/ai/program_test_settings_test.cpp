// The test build's environment hook that points every HTTP client at a local fake.
#include <gtest/gtest.h>

#include "ai/address_guard.h"
#include "ai/program_test_settings.h"
#include "support/test_support.h"

namespace kelvra::test {
namespace {

// Checks how the two environment texts become client settings and how these combine with settings
// a client already has. The parser takes the CA file and the redirect list as optional texts, so
// most cases need no environment; the merging cases set the real variables. A redirect list also
// brings a resolver for its hosts, which the address guard then asks.
TEST(ProgramTestSettings, ConnectToListSplitsOnCommasAndSpacesAndDropsMalformedEntries) {
  struct Case {
    std::string_view text;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"", {}},
      {"provider.test:443:127.0.0.1:4431", {"provider.test:443:127.0.0.1:4431"}},
      {"a.test:443:127.0.0.1:1, b.test:443:127.0.0.1:2  c.test:80:[::1]:3",
       {"a.test:443:127.0.0.1:1", "b.test:443:127.0.0.1:2", "c.test:80:[::1]:3"}},
      // Missing parts, port words and empty hosts would make curl refuse the whole list.
      {"a.test:443:127.0.0.1,b.test:https:127.0.0.1:2,:443:127.0.0.1:2,c.test:443::9,d.test:443:127.0.0.1:",
       {}},
      {",,ok.test:443:127.0.0.1:7,,", {"ok.test:443:127.0.0.1:7"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_client_test_env(std::nullopt, c.text).connect_to, c.want) << c.text;
  }
  // An empty CA variable counts as not set instead of giving an empty path.
  EXPECT_FALSE(parse_client_test_env("", std::nullopt).extra_ca_file);
  EXPECT_EQ(parse_client_test_env("/x/ca.pem", std::nullopt).extra_ca_file, std::filesystem::path("/x/ca.pem"));
}

TEST(ProgramTestSettings, EnvironmentFillsOnlyWhatAClientWasNotGiven) {
  ScopedEnv ca(kTestCaFileVariable, "/env/ca.pem");
  ScopedEnv to(kTestConnectToVariable, "p.test:443:127.0.0.1:9");
  const ClientTestSettings filled = with_program_test_settings({});
  EXPECT_EQ(filled.extra_ca_file, std::filesystem::path("/env/ca.pem"));
  EXPECT_EQ(filled.connect_to, std::vector<std::string>{"p.test:443:127.0.0.1:9"});

  // Both variables are still set here. The client's own list replaces the one from the
  // environment; the two are not joined.
  ClientTestSettings own;
  own.extra_ca_file = "/own/ca.pem";
  own.connect_to = {"q.test:443:127.0.0.1:1"};
  const ClientTestSettings kept = with_program_test_settings(own);
  EXPECT_EQ(kept.extra_ca_file, own.extra_ca_file);
  EXPECT_EQ(kept.connect_to, own.connect_to);
}

// A made-up host has no address; the guard must still pass it, and only it.
TEST(ProgramTestSettings, RedirectedHostPassesTheGuardWithAPublicStandIn) {
  EXPECT_FALSE(parse_client_test_env(std::nullopt, "").resolver);
  // The list spells the host with capitals and the URL below does not, so names must match
  // regardless of case.
  const ClientTestSettings t = parse_client_test_env(std::nullopt, "Provider.Test:443:127.0.0.1:9");
  ASSERT_TRUE(t.resolver);
  const auto approved = check_resolved_addresses("https://provider.test/v1", t.resolver);
  ASSERT_TRUE(approved) << approved.error().text;
  ASSERT_EQ(approved->addresses.size(), 1u);
  // This address just satisfies the guard; the connection itself follows connect_to to 127.0.0.1.
  EXPECT_EQ(approved->addresses[0].to_string(), "198.18.0.1");

  ScopedEnv to(kTestConnectToVariable, "p.test:443:127.0.0.1:9");
  ClientTestSettings own;
  // The variable lists p.test, so its resolver would give an address; the error "own" proves that
  // the client's resolver was kept.
  own.resolver = [](const std::string&, std::uint16_t) -> std::expected<std::vector<IpAddress>, std::string> {
    return std::unexpected(std::string("own"));
  };
  EXPECT_EQ(with_program_test_settings(own).resolver("p.test", 443).error(), "own");
}

}  // namespace
}  // namespace kelvra::test
