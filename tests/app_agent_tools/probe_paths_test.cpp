#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "app/agent_tools/probe_paths.h"
#include "support/test_support.h"

using namespace kelvra;
namespace fs = std::filesystem;

TEST(ProbePaths, OpenTargetUrl) {
  const std::string home = "https://www.bing.com";
  const std::string search = home + "/search?q=";
  const std::pair<const char*, const char*> accepted[] = {
      {"", "https://www.bing.com"},
      {" \t\u3000 ", "https://www.bing.com"},
      {"hello 世界", "https://www.bing.com/search?q=hello%20%E4%B8%96%E7%95%8C"},
      {"  C++ a_b-c.d~e  ", "https://www.bing.com/search?q=C%2B%2B%20a_b-c.d~e"},
      {"127.0.0.1:3000", "https://127.0.0.1:3000"},
      {"localhost:8080", "https://localhost:8080"},
      {"localhost", "https://localhost"},
      {"LOCALHOST", "https://www.bing.com/search?q=LOCALHOST"},
      {"intranet", "https://www.bing.com/search?q=intranet"},
      {"example.com", "https://example.com"},
      {"example.com:8443/a?b", "https://example.com:8443/a?b"},
      {"https://example.com/a b", "https://example.com/a b"},
      {"HTTP://EXAMPLE.COM", "HTTP://EXAMPLE.COM"},
      {"about:blank", "about:blank"},
      {"tab\there", "https://www.bing.com/search?q=tab%09here"},
      {"note: buy milk", "https://www.bing.com/search?q=note%3A%20buy%20milk"},
      {"x.com/r?u=file://etc", "https://x.com/r?u=file://etc"},
  };
  for (const auto& [text, want] : accepted) {
    const auto got = open_target_url(text);
    ASSERT_TRUE(got.has_value()) << text << ": " << got.error().message;
    EXPECT_EQ(*got, want) << text;
  }
  const std::pair<const char*, const char*> refused[] = {
      {"file:///etc/passwd", "file"},
      {"FILE:///etc/passwd", "file"},
      {"javascript:alert(document.cookie)", "javascript"},
      {"data:text/html,<script>x</script>", "data"},
      {"ftp://example.com/a", "ftp"},
      {"view-source:https://example.com", "view-source"},
      {"about:config", "about"},
      {"C:\\Windows\\win.ini", "c"},
  };
  for (const auto& [text, scheme] : refused) {
    const auto got = open_target_url(text);
    ASSERT_FALSE(got.has_value()) << text << " -> " << *got;
    EXPECT_EQ(got.error().message, std::string("不能打开「") + scheme + ":」地址：只支持 http 和 https 网址");
  }
}

TEST(ProbePaths, ListEntryOrder) {
  std::vector<ListEntry> entries = {
      {false, "alpha"}, {true, "zeta"}, {false, "Beta"}, {false, "_x"}, {true, "Alpha"}, {false, "alpha.rs"},
      {false, "\xc3\xa9"}, {false, "beta"},
  };
  std::stable_sort(entries.begin(), entries.end(),
                   [](const ListEntry& a, const ListEntry& b) { return list_entry_order(a, b) < 0; });
  std::vector<std::string> names;
  for (const auto& e : entries) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "zeta", "Beta", "_x", "alpha", "alpha.rs", "beta", "\xc3\xa9"}));
  EXPECT_EQ(list_entry_order({true, "b"}, {true, "b"}), std::strong_ordering::equal);
}
