#pragma once
// Helpers the agent's probes share: the rule that turns an address-bar or
// OPEN text into a web address and the order of a folder listing. The
// character limit and the workspace path guard live in symbol/probe_support.h.
#include <compare>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "symbol/probe_support.h"

namespace kelvra {

// Host of the web search service: its home page, and its results page at
// "/search" with the query key "q".
extern const std::string_view kWebSearchHost;  // a build value

// An http(s) address for a URL, a bare host name or search words (an empty
// text gives the search home page); "about:blank" as it is. Addresses of
// any other scheme (file:, javascript:, data: ...) are refused: they would
// reach past the workspace guard.
Result<std::string> open_target_url(std::string_view target);

// The search results address for `words`, percent-encoded byte by byte.
std::string web_search_url(std::string_view words);

struct ListEntry {
  bool is_directory = false;
  std::string name;
};

// Directories first, then names as byte strings.
std::strong_ordering list_entry_order(const ListEntry& a, const ListEntry& b);

}  // namespace kelvra
