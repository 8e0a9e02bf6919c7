#pragma once
// The window's side of a streaming reply: each tick takes what the worker
// wrote into a conversation's slot and grows its reply message; the
// first-data watchdog; stopping a reply.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ai_panel/ai_panel.h"

namespace kelvra {

enum class PollResult : std::uint8_t {
  Nothing = 0,    // nothing ended (text may have been appended)
  Finished = 1,   // ended normally
  Failed = 2,     // failed; an error message was appended
  Truncated = 3,  // ended normally but cut off; a warning was appended
};

inline constexpr std::string_view kEmptyReplyText = "[错误] 模型返回了空回复，未执行任何操作";

// A background conversation.
PollResult poll_reply(ConversationTab& tab);
// The active conversation, on the panel's live state.
PollResult poll_active_reply(AiPanel& panel);

// True once a request without any stream event has waited longer than its
// limit (30 s, 180 s in thinking mode).
bool reply_timed_out(AiPanel& panel);

// Cancels the active request; what arrived stays.
void stop_reply(AiPanel& panel);

// One conversation's outcome of a tick.
struct PollOutcome {
  std::size_t index = 0;
  PollResult result = PollResult::Nothing;
  ConversationMode mode = ConversationMode::Agent;
  // The text of this request's own reply message, when it has one.
  std::optional<std::string> reply_text;
};

// Polls the active conversation (when busy) and then every other tab; only
// conversations whose reply ended are listed, the active one first.
std::vector<PollOutcome> poll_all_replies(AiPanel& panel);

enum class ReplyAction : std::uint8_t { None, Execute, Salvage };

// What the tick does with an ended reply. Only Agent-mode conversations
// run markers; a truncated reply runs only for the active conversation
// while its plan runs (`plan_running`: a plan was present when the tick began).
ReplyAction reply_action(const AiPanel& panel, const PollOutcome& outcome, bool plan_running);

// The active conversation still called "新对话" takes the first 18
// characters of its first user message as its title; true when it did.
bool auto_title(AiPanel& panel);
// Whether the tick's `auto_title` would name the active conversation.
bool auto_title_due(const AiPanel& panel);

}  // namespace kelvra
