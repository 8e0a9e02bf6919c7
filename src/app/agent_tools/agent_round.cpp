/*
 * Collects the results of one agent reply and hands them on once all are in. open_agent_round
 * reserves a slot per result, fill_round_part stores results in whatever order they arrive, and
 * deliver_agent_rounds takes out the complete rounds and either continues the agent or leaves a
 * note. The reply's order survives because a part's index is fixed when the round opens.
 */
#include "app/agent_tools/agent_round.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "ai_panel/chat_send.h"
#include "app/editor_state.h"
#include "app/terminal/agent_commands.h"
#include "app/terminal/terminal_window.h"
#include "symbol/probe_support.h"

namespace kelvra {

// Ids count up from 1, which keeps 0 free to mean no round. A round opened with zero parts already
// counts as complete and is taken out at the next delivery.
std::uint64_t open_agent_round(AgentRounds& rounds, std::string conversation, std::size_t parts) {
  AgentRound r;
  r.id = rounds.next_id++;
  r.conversation = std::move(conversation);
  r.parts.resize(parts);
  rounds.open.push_back(std::move(r));
  return rounds.open.back().id;
}

void fill_round_part(AgentRounds& rounds, RoundSlot slot, std::string text, bool web) {
  if (slot.round == 0) return;
  auto it = std::ranges::find(rounds.open, slot.round, &AgentRound::id);
  // The first text for a part stays; a late or second one is ignored and does not set the web flag
  // either.
  if (it == rounds.open.end() || slot.part >= it->parts.size() || it->parts[slot.part]) return;
  it->parts[slot.part] = std::move(text);
  it->web = it->web || web;
}

std::vector<FinishedRound> take_finished_rounds(AgentRounds& rounds) {
  std::vector<FinishedRound> done;
  std::erase_if(rounds.open, [&](AgentRound& r) {
    // An empty optional means still awaited, while an empty string is a result that came in with
    // nothing to say. An unfinished round is left untouched here, before anything is moved out of
    // it.
    if (!std::ranges::all_of(r.parts, [](const auto& p) { return p.has_value(); })) return false;
    FinishedRound f{std::move(r.conversation), {}, r.web};
    for (std::optional<std::string>& p : r.parts) {
      if (p->empty()) continue;
      // The separator goes in before every text but the first, so "a", "" and "b" join as "a", a
      // blank line, "b".
      if (!f.text.empty()) f.text += "\n\n";
      f.text += *p;
    }
    done.push_back(std::move(f));
    return true;
  });
  return done;
}

// Finished rounds leave s.agent_rounds before any hook runs, so a round is delivered once and
// rounds opened by a hook do not disturb the loop.
bool deliver_agent_rounds(EditorState& s) {
  std::vector<FinishedRound> done = take_finished_rounds(s.agent_rounds);
  const AgentCommandHooks hooks = window_agent_hooks(s);
  for (FinishedRound& f : done) {
    // Asked again for each round, as the hooks called for an earlier one may have changed which
    // conversation is active.
    const bool active = hooks.active_conversation() == f.conversation;
    if (active && !f.text.empty()) {
      // The continuation takes the images this round's probes left.
      if (auto sent = hooks.continue_agent(std::move(f.text)); !sent)
        hooks.push_message_to(f.conversation, fmt::format("（{}，如需继续请手动发消息）", sent.error().message));
      continue;
    }
    take_agent_images(s.ai, f.conversation);  // the round ends here: its pictures go with it
    // Reached by rounds that do not continue. A note is left only for web text of an inactive
    // conversation, cut by truncate_output with a limit of 200; other results there are dropped
    // without one.
    if (!active && f.web && !f.text.empty())
      hooks.push_message_to(f.conversation,
                            fmt::format("（该会话未激活，网页内容未自动续跑：{}）", truncate_output(f.text, 200)));
  }
  if (!done.empty()) set_full_repaint(s.dirty_rects);
  return !done.empty();
}

}  // namespace kelvra
