#include "app/window/tick_pump.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "ai_panel/panel_input.h"
#include "ai_panel/reply_layout.h"
#include "ai_panel/reply_poll.h"
#include "app/editor/agent_exec.h"
#include "app/editor/agent_plan.h"
#include "app/editor/ai_panel_window.h"
#include "app/editor/ai_window_hooks.h"
#include "app/editor/reply_salvage.h"
#include "app/editor/reply_timeout.h"
#include "app/editor_state.h"
#include "app/window/layout_geometry.h"

namespace kelvra {

namespace {

// The central column above the bottom panel, where the chat is drawn.
void mark_ai_area(EditorState& s) {
  const WindowLayout& l = s.layout;
  const float left = layout_left(l);
  const float available = std::max(l.height - layout_top(l) - layout_status(l), 0.0f);
  push_dirty_rect(s.dirty_rects, left, layout_top(l), std::max(l.width - left - layout_right(l), 0.0f),
                  std::max(available - layout_bottom(l), 0.0f), 4);
}

}  // namespace

bool tick_pump(EditorState& s) {
  ChatWindowHooks& hooks = chat_window_hooks();
  AiPanel& panel = s.ai;

  // 1, 2. Every conversation's reply, the active one first. Whether a plan
  // runs is taken before the polls, which may end it.
  const bool plan_running = panel.plan.has_value();
  const std::vector<PollOutcome> ended = poll_all_replies(panel);

  // 3. A new conversation is named after its first question, in the sidebar's list.
  const bool named = auto_title(panel);
  if (named) push_repaint_request(s.repaint_requests, {RepaintKind::Sidebar});

  // 4, 5. Finished replies run their markers; failed ones give up their files.
  std::vector<std::size_t> execute;
  std::vector<const PollOutcome*> salvage;
  for (const PollOutcome& o : ended) {
    switch (reply_action(panel, o, plan_running)) {
      case ReplyAction::Execute: execute.push_back(o.index); break;
      case ReplyAction::Salvage: salvage.push_back(&o); break;
      case ReplyAction::None: break;
    }
  }
  for (std::size_t index : execute) hooks.execute_agent_reply(s, index);
  for (const PollOutcome* o : salvage) salvage_file_blocks(s, o->index, *o->reply_text);
  // A plan's request that failed ends its task, and with it the plan.
  for (const PollOutcome& o : ended)
    if (plan_running && o.index == panel.active && o.result == PollResult::Failed) plan_request_failed(s);

  // The sent text's fade runs with the reply and ends with it.
  const bool animating = panel.send_animation.active;
  step_send_animation(panel, now_unix_ms());

  // 6. One AI-area rectangle per tick while anything streams or ended, or
  // while a long message is still being laid out a budget per frame.
  // Taken once: a panel no longer drawn leaves nothing to finish.
  bool changed = named;
  const bool unfinished = std::exchange(s.chat_view.unfinished, false);
  if (chat_reply_busy(s) || !ended.empty() || animating || unfinished) {
    mark_ai_area(s);
    changed = true;
  }

  // The tree follows what agent commands change in the workspace.
  changed = agent_watch_tick(s) || changed;

  // A past conversation read from the store opens as its read ends.
  if (take_loaded_conversation(panel)) {
    set_full_repaint(s.dirty_rects);
    changed = true;
  }

  // 7-10.
  changed = hooks.pump_language_events(s) || changed;
  changed = hooks.pump_terminal(s) || changed;
  changed = hooks.pump_agent_commands(s) || changed;
  changed = hooks.pump_web_results(s) || changed;
  return changed;
}

bool check_reply_timeout(EditorState& s) {
  if (!window_reply_timeout(s)) return false;
  mark_ai_area(s);
  return true;
}

}  // namespace kelvra
