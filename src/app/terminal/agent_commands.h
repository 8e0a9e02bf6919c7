#pragma once
// The agent's commands in the terminal and their results: each command is
// sent between two printed markers, and its output is the lines between
// them once the end marker shows up (or a time-out text after 120 s).
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/terminal/terminal_session.h"
#include "base/clock.h"
#include "base/error.h"

namespace kelvra {

inline constexpr std::string_view kAgentBeginPrefix = "__KELVRA_BEGIN_";
inline constexpr std::string_view kAgentDonePrefix = "__KELVRA_DONE_";

// The line sent to the shell for command `n`. The markers are printed with
// split quotes, so the echoed command line never equals a marker line.
std::string agent_marked_command(std::string_view command, std::uint64_t n);

// Queues a marked command for the shell (sent once the shell is ready) and
// its pending record for the conversation with id `conversation`; returns
// the record's end marker.
std::string queue_agent_command(TerminalSession& t, std::string_view command, std::string conversation,
                                SteadyTime now, RoundSlot round = {});

struct AgentCommandResult {
  std::string command;
  std::string output;
  std::string conversation;  // id
  // Its place among its reply's results; no round: it continues alone.
  RoundSlot round;
};

// Takes the finished (or timed-out) commands, strictly in queue order.
std::vector<AgentCommandResult> collect_agent_results(TerminalSession& t, SteadyTime now);

// What delivering results needs of the chat panel. Each slot defaults to a
// debug log entry until the panel fills it. Conversations are named by id:
// closing a tab moves the others' places, never their ids.
struct AgentCommandHooks {
  std::function<std::optional<std::string>()> active_conversation;
  // False when no open conversation has the id: the text is dropped (and logged).
  std::function<bool(const std::string& conversation, std::string text)> push_message_to;
  // Sends the message as a tool turn of the active conversation and starts
  // the next agent round (with the settings in effect, the thinking flag and
  // the pending attachments); an error text when it refuses.
  std::function<Result<void>(std::string message)> continue_agent;
  // Appends an assistant message to the active conversation, marks it
  // changed and saves the hot log.
  std::function<void(std::string text)> append_assistant_message;
  // Puts a result into its reply's round.
  std::function<void(RoundSlot slot, std::string text)> fill_round;
};

AgentCommandHooks logging_agent_hooks();

// Reports each result in its conversation and, for the active one, hands it
// to the model (or to its reply's round, which continues once all are in);
// a result whose conversation is gone is dropped. True when
// anything was delivered (the window repaints).
bool deliver_agent_results(const std::vector<AgentCommandResult>& results, const AgentCommandHooks& hooks);

}  // namespace kelvra
