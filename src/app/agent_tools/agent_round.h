#pragma once
// The results one agent reply asked for — each terminal command, each probe
// — gathered in the reply's order. Some arrive at once, others later on the
// tick (commands, verifications, page reads, browser actions); the reply's
// round continues once, when the last is in, with all of them in one tool
// message, so no result is lost to a refused second round.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kelvra {

struct EditorState;

// Where a pending result goes: part `part` of round `round`; round 0 is no
// round (the result continues on its own).
struct RoundSlot {
  std::uint64_t round = 0;
  std::size_t part = 0;
  bool operator==(const RoundSlot&) const = default;
};

struct AgentRound {
  std::uint64_t id = 0;
  std::string conversation;  // id
  std::vector<std::optional<std::string>> parts;  // model texts in reply order; none while awaited
  bool web = false;  // holds a page or browser answer
};

struct AgentRounds {
  std::uint64_t next_id = 1;
  std::vector<AgentRound> open;
};

// Opens a round of `parts` awaited results; answers its id.
std::uint64_t open_agent_round(AgentRounds& rounds, std::string conversation, std::size_t parts);
// Fills one part (an empty text adds nothing to the message). A slot of no
// round, of a round already gone, or a part already in, changes nothing.
void fill_round_part(AgentRounds& rounds, RoundSlot slot, std::string text, bool web = false);

struct FinishedRound {
  std::string conversation;
  std::string text;  // the non-empty parts joined with a blank line
  bool web = false;
};
// Takes out the rounds whose parts are all in, oldest first.
std::vector<FinishedRound> take_finished_rounds(AgentRounds& rounds);

// Sends every finished round of the window: the active conversation's as a
// tool message that continues the agent (a refusal leaves
// "（{}，如需继续请手动发消息）"); another conversation's is not continued (a
// web answer leaves the "未自动续跑" note). True when anything finished.
bool deliver_agent_rounds(EditorState& state);

}  // namespace kelvra
