#pragma once
// Helpers the agent's probes share: the character limit of texts handed to
// the model, the guard that keeps model-given paths inside the workspace,
// the rule that turns an address-bar or OPEN text into a web address, and
// the order of a folder listing.
#include <compare>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kelvra {

// Host of the web search service: its home page, and its results page at
// "/search" with the query key "q".
inline constexpr std::string_view kWebSearchHost = "www.bing.com";

// The notice appended to a cut text (11 characters).
inline constexpr std::string_view kTruncatedNotice = "\n…（输出过长已截断）";

// At most `max_chars` characters of `text` (never part of one), followed by
// the notice when anything was cut.
std::string truncate_output(std::string_view text, std::size_t max_chars);

// The canonical path of `path_text` below the workspace root: every link is
// followed before the check, so a link pointing out of the workspace is
// refused. "" and "." give the root itself. Errors carry the designed texts.
Result<std::filesystem::path> resolve_workspace_path(const std::optional<std::filesystem::path>& workspace_root,
                                                     std::string_view path_text);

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
