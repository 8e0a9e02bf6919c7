#pragma once
// The history part of a chat request: the newest messages verbatim, as many
// as fit a character budget (at most 40), and everything older as a rolling
// extractive summary sent as one user turn in front of them.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ai/stream.h"
#include "ai_panel/ai_panel.h"

namespace kelvra {

inline constexpr std::uint32_t kDefaultHistoryBudget = 24000;
inline constexpr std::size_t kSummaryLimitChars = 6000;

// The budget of a profile: its max_input_tokens, 24000 when unset.
std::uint32_t history_budget(const AiModelProfile& profile);

// The messages of the recent window (never System ones), oldest first.
std::vector<const ChatMessage*> recent_window(const MessageList& messages, std::uint32_t budget);

void update_rolling_summary(AiPanel& panel, std::uint32_t budget);

// The summary turn (when there is a summary), the latest user message when
// it fell out of the window, then the window.
std::vector<RequestMessage> build_request_messages(AiPanel& panel, std::uint32_t budget);

struct ContextUsage {
  std::uint64_t used = 0;  // past the limit: some number above it (a long reply is not counted whole)
  std::uint64_t limit = 0;
  float ratio = 0;
};
ContextUsage recent_window_char_count(const AiPanel& panel, std::uint32_t budget);

// Its last whole lines within 6000 characters (the last line always).
std::string tail_lines_within(std::string_view text);

// Keeps every System message and the last 41 others once the list holds 42
// or more. The summary is brought up to date first, and its count lowered by
// the summarised messages cut away.
void shorten_conversation(AiPanel& panel, std::uint32_t budget);

}  // namespace kelvra
