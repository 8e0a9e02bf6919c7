#pragma once
// The one web search an evaluation agent may make for a task: the results
// page fetched over guarded HTTPS, at most five hits pulled out of its
// HTML, and the agent's continuation streamed with them on the same thread.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/http_agent.h"
#include "ai/reply_slot.h"
#include "ai/stream.h"

namespace kelvra {

inline constexpr std::string_view kSearchUserAgent = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) KelvraEditor/1.0";

struct SearchRequest {
  std::string query;
  std::vector<RequestMessage> messages;  // the thread's copy of the agent's conversation
  AiSettings settings;
  CancelFlag cancel;
  ReplySlotHandle slot;
  std::string base;  // "https://host" of the results page
  ClientTestSettings test;
};

struct SearchHit {
  std::string title;
  std::string snippet;
  std::string url;
  bool operator==(const SearchHit&) const = default;
};

// Thread body: search, then the continuation into the slot (or, when the
// run was cancelled meanwhile, the slot only marked done).
void web_search_for_task(SearchRequest request);

// The text block the model receives: hits, no hits, or the failure.
std::string search_result_block(std::string_view query, const SearchRequest& request);
std::vector<SearchHit> extract_search_hits(std::string_view page);
std::string format_search_hits(const std::vector<SearchHit>& hits);

std::optional<std::string> text_between(std::string_view text, std::string_view start, std::string_view end);
std::string decode_html_entities(std::string_view text);
// At most n characters; a longer text is cut and ends with "…".
std::string truncate_chars(std::string_view text, std::size_t n);
// Every occurrence of `from` (not empty) replaced by `to`, left to right.
std::string replace_all(std::string text, std::string_view from, std::string_view to);
std::string percent_encode_query(std::string_view query);
std::string percent_decode_param(std::string_view text);

}  // namespace kelvra
