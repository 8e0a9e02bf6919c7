// The address guard through an injected resolver: literal hosts, resolved
// hosts, metadata endpoints and the texts of every refusal.
#include <gtest/gtest.h>

#include <map>

#include "ai/address_guard.h"

namespace kelvra {
namespace {

// Passes both steps, so a refusal in a test that uses it must come from something else.
const IpAddress kPublic = *IpAddress::parse("93.184.216.34");

// Names map to fixed answers; an unknown name fails to resolve.
Resolver table_resolver(std::map<std::string, std::vector<std::string>> table) {
  // The table is captured by value, because the returned resolver outlives this function's
  // parameter. The port is ignored.
  return [table](const std::string& host, std::uint16_t) -> std::expected<std::vector<IpAddress>, std::string> {
    auto it = table.find(host);
    // This text reappears after the DNS failure prefix in the expected refusals.
    if (it == table.end()) return std::unexpected(std::string("Name or service not known"));
    std::vector<IpAddress> out;
    // The parse result is dereferenced unchecked, so table entries must be valid address literals.
    for (const auto& a : it->second) out.push_back(*IpAddress::parse(a));
    return out;
  };
}

// The first refusal of the two steps, or "" when both pass.
std::string guard(std::string_view url, const Resolver& r) {
  // The order matters for the expected texts: a URL that fails both steps reports the refusal of
  // the first.
  if (auto s1 = check_metadata_host(url, r); !s1) return s1.error().text;
  if (auto s2 = check_resolved_addresses(url, r); !s2) return s2.error().text;
  return "";
}

TEST(AddressGuard, HostsAndTheirRefusals) {
  // internal.test mixes a public and a private address, and one private address is enough for a
  // refusal. The metadata name maps to a public address, so its refusal can only come from the
  // name.
  Resolver r = table_resolver({
      {"provider.test", {"93.184.216.34"}},
      {"internal.test", {"93.184.216.34", "192.168.0.10"}},
      {"empty.test", {}},
      {"metadata.google.internal", {"93.184.216.34"}},
      {"mapped.test", {"::ffff:127.0.0.1"}},
  });
  struct Case {
    std::string url, refusal;
  } cases[] = {
      {"https://127.0.0.1/v1", "禁止访问私有/本地地址: 127.0.0.1 (解析自 127.0.0.1)"},
      {"https://2130706433/v1", "禁止访问私有/本地地址: 127.0.0.1 (解析自 127.0.0.1)"},
      {"https://0x7f.1:8443/", "禁止访问私有/本地地址: 127.0.0.1 (解析自 127.0.0.1)"},
      {"https://10.1.2.3/", "禁止访问私有/本地地址: 10.1.2.3 (解析自 10.1.2.3)"},
      {"https://172.31.0.1/", "禁止访问私有/本地地址: 172.31.0.1 (解析自 172.31.0.1)"},
      {"https://192.168.1.1/", "禁止访问私有/本地地址: 192.168.1.1 (解析自 192.168.1.1)"},
      {"https://172.32.0.1/", ""},
      {"https://0.0.0.0/", "禁止访问私有/本地地址: 0.0.0.0 (解析自 0.0.0.0)"},
      {"https://255.255.255.255/", "禁止访问私有/本地地址: 255.255.255.255 (解析自 255.255.255.255)"},
      {"https://224.0.0.1/", "禁止访问私有/本地地址: 224.0.0.1 (解析自 224.0.0.1)"},
      {"https://198.51.100.7/", "禁止访问私有/本地地址: 198.51.100.7 (解析自 198.51.100.7)"},
      {"https://[::1]/", "禁止访问私有/本地地址: ::1 (解析自 ::1)"},
      {"https://[0:0:0:0:0:0:0:0]/", "禁止访问私有/本地地址: :: (解析自 ::)"},
      {"https://[ff02::1]/", "禁止访问私有/本地地址: ff02::1 (解析自 ff02::1)"},
      {"https://[::ffff:10.0.0.1]/", "禁止访问私有/本地地址: ::ffff:10.0.0.1 (解析自 ::ffff:10.0.0.1)"},
      {"https://[::ffff:0.0.0.0]/", "禁止访问私有/本地地址: ::ffff:0.0.0.0 (解析自 ::ffff:0.0.0.0)"},
      {"https://[fe80::1]/", ""},
      {"https://[fd12::1]/", ""},
      {"https://169.254.169.254/", "禁止访问私有/本地地址: 169.254.169.254 (解析自 169.254.169.254)"},
      {"https://100.100.100.200/", "禁止访问元数据端点: 100.100.100.200"},
      {"https://[fd00:ec2::254]/", "禁止访问元数据端点: fd00:ec2::254"},
      {"https://METADATA.Google.Internal/", "禁止访问元数据端点: metadata.google.internal"},
      {"https://provider.test/v1", ""},
      {"https://internal.test/v1", "禁止访问私有/本地地址: 192.168.0.10 (解析自 internal.test)"},
      {"https://mapped.test/", "禁止访问私有/本地地址: ::ffff:127.0.0.1 (解析自 mapped.test)"},
      {"https://nowhere.test/", "DNS 解析失败: Name or service not known"},
      {"https://empty.test/", "DNS 解析无结果: empty.test"},
      {"https://", "URL 缺少主机名"},
      {"https://1.2.3.4.5/", "无效的 URL 格式: invalid IPv4 address"},
      {"https://4294967296/", "无效的 URL 格式: invalid IPv4 address"},
      {"https://[fe80::1%25eth0]/", "无效的 URL 格式: invalid IPv6 address"},
  };
  for (const auto& c : cases) EXPECT_EQ(guard(c.url, r), c.refusal) << c.url;
}

// Port 99999 is above 65535, so the URL does not parse. The empty table would give a DNS error, so
// these texts also show that parsing fails first.
TEST(AddressGuard, ParserFailureTextsDifferByStep) {
  Resolver r = table_resolver({});
  auto s1 = check_metadata_host("https://host:99999/", r);
  auto s2 = check_resolved_addresses("https://host:99999/", r);
  ASSERT_FALSE(s1);
  ASSERT_FALSE(s2);
  EXPECT_EQ(s1.error().kind, AiErrorKind::Config);
  EXPECT_TRUE(s1.error().text.starts_with("无效的 URL 格式: ")) << s1.error().text;
  EXPECT_TRUE(s2.error().text.starts_with("无效的 URL: ")) << s2.error().text;
  // Both steps pass on the same parser reason behind their own prefix. The prefixes are cut by
  // size in bytes, which is what substr expects for UTF-8 text.
  EXPECT_EQ(s1.error().text.substr(std::string_view("无效的 URL 格式: ").size()),
            s2.error().text.substr(std::string_view("无效的 URL: ").size()));
}

// The second step looks the name up again and judges its own answer, so a name that turns private
// after the first step is still refused.
TEST(AddressGuard, SecondStepApprovesWhatItResolvedAndRefusesALateRebind) {
  int calls = 0;
  Resolver rebinding = [&](const std::string&, std::uint16_t port) -> std::expected<std::vector<IpAddress>, std::string> {
    EXPECT_EQ(port, 8443);
    // The first lookup gets the public address and every later one 10.0.0.5. The counter is
    // captured by reference, so both steps share it.
    return std::vector<IpAddress>{++calls == 1 ? kPublic : *IpAddress::parse("10.0.0.5")};
  };
  ASSERT_TRUE(check_metadata_host("https://rebind.test:8443/v1", rebinding));
  auto step2 = check_resolved_addresses("https://rebind.test:8443/v1", rebinding);
  ASSERT_FALSE(step2);
  EXPECT_EQ(step2.error().text, "禁止访问私有/本地地址: 10.0.0.5 (解析自 rebind.test)");

  Resolver fixed = table_resolver({{"ok.test", {"93.184.216.34", "2606:2800:220:1::1"}},
                                   {"xn--bcher-kva.test", {"93.184.216.34"}}});
  // The table knows only the ASCII form, so the lookup succeeds only if the host was converted
  // before the resolver saw it.
  auto idn = check_resolved_addresses("https://Bücher.test/v1", fixed);
  ASSERT_TRUE(idn) << idn.error().text;
  EXPECT_EQ(idn->host, "xn--bcher-kva.test");
  auto approved = check_resolved_addresses("https://OK.test/v1", fixed);
  ASSERT_TRUE(approved);
  EXPECT_EQ(approved->host, "ok.test");
  // The URL names no port, so the https default is filled in.
  EXPECT_EQ(approved->port, 443);
  EXPECT_FALSE(approved->literal);
  // Both addresses are kept, in the resolver's order.
  ASSERT_EQ(approved->addresses.size(), 2u);
  EXPECT_EQ(approved->addresses[1].to_string(), "2606:2800:220:1::1");
}

TEST(AddressGuard, SystemResolverSeesLocalhost) {
  auto refused = check_metadata_host("https://localhost:9/v1");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().text.starts_with("禁止访问私有/本地地址: ")) << refused.error().text;
  EXPECT_TRUE(refused.error().text.ends_with(" (解析自 localhost)")) << refused.error().text;
}

TEST(IpAddressText, CompressedForms) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},
      {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},
      {"2001:DB8::0:0:0", "2001:db8::"},
      {"0::0", "::"},
      {"::0:1", "::1"},
      {"::ffff:c000:0201", "::ffff:192.0.2.1"},
      {"::1.2.3.4", "::102:304"},
      {"10.0.0.1", "10.0.0.1"},
  };
  for (const auto& c : cases) {
    auto ip = IpAddress::parse(c.in);
    ASSERT_TRUE(ip) << c.in;
    EXPECT_EQ(ip->to_string(), c.out) << c.in;
  }
}

}  // namespace
}  // namespace kelvra
