#pragma once
// Answers the single-line probes of a finished agent reply on the window's
// thread: reading, listing and searching the workspace, symbols, the
// security check, screenshots and memory recall at once; web pages and
// verification commands later, with the other probes' results held for them.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/agent_actions.h"
#include "app/agent_tools/agent_round.h"

namespace kelvra {

struct EditorState;

// One probe's share of the answer.
struct ProbeStep {
  std::string status;                // the line for the user
  std::optional<std::string> block;  // the result block for the model
  bool deferred = false;             // it registered an answer that arrives later
};

struct ProbeOutcome {
  std::vector<std::string> status_lines;  // one per probe, in order
  std::string result_text;                // the blocks given at once, joined with a blank line
  bool deferred = false;                  // an answer comes later
};

// Runs `probes` in order for the reply of the conversation with id
// `conversation`. With `slots` (one per probe) each probe's block goes to its
// place in the reply's round, a deferred one when its answer comes.
ProbeOutcome execute_probe_markers(EditorState& state, const std::vector<ProbeRequest>& probes,
                                   const std::string& conversation, const std::vector<RoundSlot>& slots = {});

// The built-in browser's probes, filled by the browser's own code (tests
// put fakes here). Pending page probes are kept in creation order.
struct BrowserProbeHooks {
  std::function<ProbeStep(EditorState&, std::string_view argument)> open;
  // `conversation` is the id of the conversation the answer goes back to.
  std::function<ProbeStep(EditorState&, std::string_view argument, const std::string& conversation)> read_page;
  std::function<ProbeStep(EditorState&, std::string_view argument, const std::string& conversation)> browser_act;
  std::function<std::size_t(const EditorState&)> pending_count;
  // Gives pending probe number `index` its place in its reply's round; false
  // when there is none.
  std::function<bool(EditorState&, std::size_t index, RoundSlot slot)> set_round;
};

BrowserProbeHooks& browser_probe_hooks();
void reset_browser_probe_hooks();

// The immediate probes, one by one (the executor's steps).
ProbeStep read_probe(const EditorState& state, std::string_view argument);
ProbeStep list_probe(const EditorState& state, std::string_view argument);
ProbeStep search_probe(const EditorState& state, std::string_view argument);
ProbeStep symbol_probe(const EditorState& state, std::string_view argument);
// With a model that takes images, the picture waits for the tool message
// that continues the round of the conversation with id `conversation`.
ProbeStep shot_probe(EditorState& state, std::string_view argument, const std::string& conversation);
ProbeStep seccheck_probe(EditorState& state, std::string_view scope);
ProbeStep recall_probe(const EditorState& state, std::string_view argument);

}  // namespace kelvra
