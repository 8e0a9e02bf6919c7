/*
 * Ties a TerminalSession to the window that shows it. Keys arrive through terminal_edit_key,
 * terminal_interrupt and send_hook_key_to_terminal; the first two queue their input while
 * line_input is set and otherwise write to the shell. On the tick, pump_terminal takes in what the
 * shell produced, and pump_agent_commands hands collected agent results to the chat through the
 * closures of window_agent_hooks. Both mark dirty areas in EditorState when something changed.
 * terminal_pending_work tells whether the tick is still needed, and shutdown_terminal returns the
 * session to a stopped state.
 */
#include "app/terminal/terminal_window.h"

#include <algorithm>
#include <utility>

#include "ai_panel/chat_send.h"
#include "app/editor/ai_window_hooks.h"
#include "app/editor/files.h"
#include "app/editor/tabs.h"
#include "app/editor_state.h"
#include "app/keyboard_hook.h"
#include "app/terminal/terminal_pump.h"
#include "app/agent_tools/verify_window.h"
#include "app/power.h"
#include "base/log.h"
#include "platform/win/ime.h"
#include "platform/win/window.h"

namespace kelvra {

namespace win = platform::win;

namespace {

constexpr std::uint64_t kWheelLines = 3;
constexpr const char* kAgentResultsTarget = "kelvra_win32::terminal";

// The bounds test must come first: with an empty tab list active_tab names no element, and
// indexing would be undefined.
bool terminal_tab_active(const EditorState& s) {
  return s.active_tab < s.tabs.size() && s.tabs[s.active_tab].kind == TabKind::Terminal;
}

// The places the terminal is shown: the bottom panel and a terminal tab.
void mark_terminal_views(EditorState& s) {
  // The two tests are independent, so the panel and the tab page are both marked when both are on
  // screen.
  if (s.layout.bottom_panel_shown) {
    const LayoutRect r = bottom_panel_rect(s.layout);
    push_dirty_rect(s.dirty_rects, r.x, r.y, r.width, r.height, 8);
  }
  if (terminal_tab_active(s)) {
    // A tab page is drawn in the workbench column, below the tab strip.
    const LayoutRect r = tab_page_rect(s, s.layout);
    push_dirty_rect(s.dirty_rects, r.x, r.y, r.width, r.height, 7);
  }
}

}  // namespace

AgentCommandHooks window_agent_hooks(EditorState& s) {
  // Each closure holds a reference to s, so the hooks must not outlive that state.
  // pump_agent_commands builds a new set for each delivery.
  AgentCommandHooks h;
  h.active_conversation = [&s]() -> std::optional<std::string> {
    if (s.ai.active >= s.ai.tabs.size()) return std::nullopt;
    return s.ai.tabs[s.ai.active].id;
  };
  h.push_message_to = [&s](const std::string& conversation, std::string text) {
    // The conversation is found by id at delivery time, since its tab may have closed while the
    // command ran. False tells the caller that the text was dropped.
    const auto index = conversation_index(s.ai, conversation);
    if (!index) {
      KLOG_WARN(kAgentResultsTarget, "结果所属的会话已关闭，已丢弃", {{"conversation", conversation}});
      return false;
    }
    push_message_to(s.ai, *index, std::move(text));
    return true;
  };
  h.continue_agent = [&s](std::string message) -> Result<void> {
    AiModelProfile profile;
    profile.settings = active_ai_settings(s.settings);
    // The round's own images go with it; the user's attachments wait in the input.
    std::vector<AttachedImage> images;
    // Without a valid active tab the list stays empty and the round is still continued, just
    // without images.
    if (s.ai.active < s.ai.tabs.size()) images = take_agent_images(s.ai, s.ai.tabs[s.ai.active].id);
    auto sent = continue_agent(s.ai, copy_model_profile(profile), std::move(message), s.ai.mode, std::move(images));
    if (!sent) return fail(sent.error());
    return {};
  };
  h.append_assistant_message = [&s](std::string text) { push_assistant_message(s.ai, std::move(text)); };
  h.fill_round = [&s](RoundSlot slot, std::string text) { fill_round_part(s.agent_rounds, slot, std::move(text)); };
  return h;
}

void ensure_terminal_shell(EditorState& s) {
  ensure_terminal_shell(s.terminal, system_shell_launcher(), chat_window_hooks().workspace_root(s),
                        work_arrived_poster(s.window));
  // Its start result comes in on the tick; later output wakes the window itself.
  if (s.terminal.running) wake_tick(s);
}

void set_terminal_input_mode(EditorState& s, bool on) { set_terminal_input_mode(s.window, on); }

std::optional<std::string_view> terminal_key_bytes(std::uint32_t vk) {
  switch (vk) {
    // The views point at string literals, which live as long as the program, so callers may keep
    // them.
    case win::VK_END: return "\x1b[F";
    case win::VK_HOME: return "\x1b[H";
    case win::VK_LEFT: return "\x1b[D";
    case win::VK_UP: return "\x1b[A";
    case win::VK_RIGHT: return "\x1b[C";
    case win::VK_DOWN: return "\x1b[B";
    case win::VK_DELETE: return "\x1b[3~";
    default: return std::nullopt;
  }
}

bool terminal_edit_key(EditorState& s, std::uint32_t vk) {
  TerminalSession& t = s.terminal;
  if (!t.focused) return false;
  switch (vk) {
    case win::VK_BACK: terminal_backspace(t); break;
    case win::VK_TAB:
      if (t.line_input) {
        // queued_input holds the bytes meant for the shell and input_line the text echoed at the
        // prompt, so a typed tab has to go into both.
        t.queued_input.push_back('\t');
        t.input_line.push_back('\t');
        terminal_refresh_input_line(t);
      } else {
        send_bytes(t, "\t");
      }
      break;
    case win::VK_RETURN: terminal_enter(t); break;
    default: {
      const auto bytes = terminal_key_bytes(vk);
      // Leaving here skips the repaint below and reports the key as unhandled.
      if (!bytes) return false;
      // While the shell starts the cursor keys wait with the rest of the typing.
      if (t.line_input)
        t.queued_input += *bytes;
      else
        send_bytes(t, *bytes);
    }
  }
  mark_terminal_views(s);
  win::invalidate_rect(s.window);
  return true;
}

void terminal_interrupt(TerminalSession& t) {
  if (t.line_input) {
    // The 0x03 joins the queue behind earlier typing, so the order of the keystrokes is kept.
    t.queued_input.push_back('\x03');
    terminal_new_prompt_line(t);
    return;
  }
  send_bytes(t, "\x03");
}

bool terminal_scroll_by_wheel(TerminalSession& t, std::int32_t wheel_delta) {
  // Widened to 64 bits before negating, because the smallest 32-bit value has no positive
  // counterpart.
  const std::int64_t magnitude = wheel_delta < 0 ? -static_cast<std::int64_t>(wheel_delta) : wheel_delta;
  // Rounds up to whole notches, at least one: a delta of 30 gives (30 + 119) / 120 = 1 notch, or 3
  // lines, and 240 gives 2 notches, or 6 lines.
  const std::uint64_t notches = std::max<std::uint64_t>(1, static_cast<std::uint64_t>((magnitude + 119) / 120));
  const std::uint64_t step = notches * kWheelLines;
  const std::uint64_t before = t.scroll_offset;
  const std::uint64_t oldest = t.screen.lines.size();
  // The offset counts back from the newest line. Going forwards, the comparison guards the
  // unsigned subtraction: offset 4 with step 6 becomes 0 instead of wrapping round.
  if (wheel_delta > 0)
    t.scroll_offset = std::min(oldest, t.scroll_offset + step);
  else
    t.scroll_offset = t.scroll_offset > step ? t.scroll_offset - step : 0;
  return t.scroll_offset != before;
}

void send_hook_key_to_terminal(EditorState& s, std::string_view bytes) {
  if (!s.terminal.running || !s.terminal.focused) return;
  send_bytes(s.terminal, bytes);
  win::invalidate_rect(s.window);
}

bool pump_terminal(EditorState& s) {
  if (!pump_shell(s.terminal, steady_now())) return false;
  mark_terminal_views(s);
  return true;
}

bool pump_agent_commands(EditorState& s) {
  if (s.terminal.pending_runs.empty()) return false;
  const auto results = collect_agent_results(s.terminal, steady_now());
  // Rounds are handled only after the results are delivered, because the fill_round hook puts its
  // text into s.agent_rounds, which the next call works from.
  if (!deliver_agent_results(results, window_agent_hooks(s))) return false;
  deliver_agent_rounds(s);
  // Results change the chat as well as the terminal, so marking the terminal views alone would
  // leave old content on screen.
  set_full_repaint(s.dirty_rects);
  return true;
}

bool terminal_pending_work(const EditorState& s) {
  return terminal_needs_tick(s.terminal) || verifications_pending(s);
}

void shutdown_terminal(EditorState& s) {
  TerminalSession& t = s.terminal;
  t.running = false;
  drop_pty_session(t.conpty);
  t.output_receiver.reset();
  t.start_receiver.reset();
  t.focused = false;
  t.line_input = false;
  t.size_synced = false;
  t.pending_commands.clear();
  t.pending_runs.clear();
  t.input_line.clear();
  t.queued_input.clear();
  t.start_time.reset();
  t.scroll_offset = 0;
  // The screen is cleared first so that shrink_to_fit, which is only a request, has unused
  // capacity to give back.
  screen_clear(t.screen);
  t.screen.lines.shrink_to_fit();
}

}  // namespace kelvra
