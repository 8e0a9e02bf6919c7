/*
 * Fills a table of callbacks through which the window reaches rendering, workspace, AI, terminal
 * and language-server features without calling them directly. default_hooks builds the table,
 * later_hooks keeps the single shared copy, and reset_later_hooks restores the defaults. Most
 * slots forward to one function, while the message and tick slots combine several, and there the
 * order of calls matters. A separate set remembers which slots were reported as skipped, so that a
 * periodic one is logged once.
 */
#include "app/window/later_hooks.h"

#include <set>
#include <string>

#include "app/editor/agent_exec.h"
#include "app/editor/ai_panel_window.h"
#include "app/editor/ai_window_hooks.h"
#include "app/editor/saving.h"
#include "app/editor/text_read.h"
#include "app/editor/tree_view.h"
#include "app/editor/trust.h"
#include "app/editor/workspace_open.h"
#include "app/window/workspace_messages.h"
#include "app/window/caret_blink.h"
#include "app/window/file_read.h"
#include "app/window/secret_scan.h"
#include "app/window/keyboard/keyboard_messages.h"
#include "app/window/lifecycle.h"
#include "app/render/frame.h"
#include "app/input_sim/input_sim_window.h"
#include "app/terminal/terminal_window.h"
#include "app/window/lsp_events.h"
#include "app/window/eval_press.h"
#include "app/window/lsp_state.h"
#include "app/window/mouse/hover.h"
#include "app/window/mouse/mouse_messages.h"
#include "app/window/mouse/splitters.h"
#include "app/window/tick_pump.h"
#include "ai_panel/reply_poll.h"
#include "app/editor_state.h"
#include "app/settings_pages/connection_test.h"
#include "app/window/settings_press.h"
#include "app/window/update_result.h"
#include "base/log.h"
#include "lsp/events.h"

namespace kelvra {

namespace {
constexpr const char* kTarget = "kelvra_win32::window::later_hooks";
}  // namespace

// Periodic slots would say the same thing every tick: once per slot is enough.
namespace {
std::set<std::string>& told_slots() {
  // Built on first use and kept for the life of the process. It owns copies of the names, so the
  // caller's pointer need not stay valid.
  static std::set<std::string> told;
  return told;
}
}  // namespace

bool later_slot_reported(const char* slot) { return told_slots().contains(slot); }

void later_slot_skipped(const char* slot) {
  // insert reports false for a name that is already there: the first call for a slot logs, and
  // later ones return silently.
  if (!told_slots().insert(slot).second) return;
  KLOG_DEBUG(kTarget, "功能尚未接入，跳过", {{"slot", slot}});
}

namespace {
void skipped(const char* slot) { later_slot_skipped(slot); }

LaterHooks default_hooks() {
  using LRESULT = LaterHooks::LRESULT;
  LaterHooks h;
  h.render_frame = [](EditorState& s) { render_frame(s); };
  h.confirm_workspace_trust = [](LaterHooks::Hwnd owner, const std::filesystem::path& folder) {
    // Only whether an answer came back is passed on. The folder value itself is dropped, and
    // open_folder looks it up again.
    return confirm_workspace_trust(owner, folder).has_value();
  };
  // Callers ask the trust question first; a folder never trusted is not opened.
  h.open_folder = [](EditorState& s, const std::filesystem::path& folder) {
    // Opens the path that the trust lookup returned, not the one passed in. A lookup without a
    // result ends silently.
    if (auto trusted = already_trusted_folder(folder)) open_folder(s, std::move(*trusted));
  };
  h.autosave_check = [](EditorState& s) { autosave_check(s); };
  h.confirm_close = [](LaterHooks::Hwnd hwnd) { return ask_close_with_modified_documents(hwnd); };
  h.custom_message = [](EditorState* state, LaterHooks::Hwnd hwnd, LaterHooks::UINT msg, LaterHooks::WPARAM wparam,
                        LaterHooks::LPARAM lparam) -> LRESULT {
    if (msg == WM_APP_EDITOR_EVENT) return on_lsp_event_message(state, lparam);
    // Asked before the remaining message numbers are compared, so a message it answers goes no
    // further; nullopt lets the tests below run.
    if (auto r = workspace_message(state, hwnd, msg, wparam, lparam)) return *r;
    // One message number serves two kinds of finished read, and wparam tells which of them lparam
    // belongs to.
    if (msg == WM_APP_FILE_READ_DONE)
      return wparam == kWholeTextRead ? finish_whole_text_read(state, hwnd, lparam)
                                      : finish_open_ai_file_link(state, hwnd, lparam);
    if (msg == WM_APP_UPDATE_RESULT) return on_update_result(state, hwnd, lparam);
    if (msg == WM_APP_SECRET_SCAN_DONE) return finish_workspace_secret_scan(state, hwnd, lparam);
    // Unlike skipped slots, an unknown message is logged each time it arrives, and 0 is answered.
    KLOG_DEBUG(kTarget, "功能尚未接入，跳过窗口消息", {{"msg", msg}});
    return 0;
  };
  h.input_message = [](EditorState& s, LaterHooks::Hwnd hwnd, LaterHooks::UINT msg, LaterHooks::WPARAM wparam,
                       LaterHooks::LPARAM lparam) -> LRESULT {
    // The keyboard is asked first and the mouse only when it gives nullopt. An answer of 0 still
    // counts as handled, because the optional is tested and not its value.
    if (auto r = keyboard_message(s, hwnd, msg, wparam, lparam)) return *r;
    if (auto r = mouse_message(s, hwnd, msg, wparam, lparam)) return *r;
    skipped("input_message");
    return 0;
  };
  h.client_cursor = [](const EditorState& s, float x, float y) { return splitter_cursor(s, x, y); };
  h.tick_pump = [](EditorState& s) {
    // Each later call stands to the left of the || on purpose. Written as changed ||
    // check_reply_timeout(s), the check would be skipped whenever the pump had already changed
    // something.
    bool changed = tick_pump(s);
    // The frame will check the reply time-out once per frame; until it
    // does, the tick checks it after the pump.
    changed = check_reply_timeout(s) || changed;
    changed = poll_window_memory(s) || changed;
    // Runs on every tick after the polls; its outcome does not count towards changed.
    chat_window_hooks().request_pending_dir_loads(s);
    return changed;
  };
  h.tick_extras = [](EditorState& s) {
    // The whole window is marked dirty only when a poll reports news, so an idle tick causes no
    // drawing.
    if (!poll_settings_jobs(s)) return false;
    set_full_repaint(s.dirty_rects);
    return true;
  };
  // Narrower than pending_work: only a reply or a settings job counts here, not terminal output,
  // animations or loads.
  h.reply_busy = [](const EditorState& s) { return chat_reply_busy(s) || settings_jobs_running(s); };
  h.pending_work = [](const EditorState& s) {
    // A running shell or language server is not work by itself: each wakes
    // the window when it has something for the tick.
    const auto& memory = s.ai.warm_data;
    // One true term is enough. The memory term holds only while the data exists but is neither
    // ready nor gone, so a finished or dropped load no longer counts as work.
    return chat_reply_busy(s) || terminal_pending_work(s) || settings_jobs_running(s) ||
           s.agent_watch.deadline.has_value() || conversation_load_pending(s.ai) ||
           !s.browser.pending_probes.empty() ||
           (memory && !memory->ready && !memory->gone) || s.ai.send_animation.active || auto_title_due(s.ai) ||
           s.chat_view.unfinished;
  };
  // Every field that takes typing blinks its caret: the tree's name box, the
  // new-project name, the chat input, the settings form and the evaluation's boxes.
  h.blink_field_carets = [](EditorState& s) { return blink_field_carets(s); };
  h.hover_fade_step = [](EditorState& s) { hover_fade_step(s); };
  h.hover_tooltip = [](EditorState& s) { show_hover_tooltip(s); };
  h.tree_path_tooltip = [](EditorState& s) { show_tree_path_tooltip(s); };
  h.input_sim_step = input_sim_step;
  h.sandbox_poll = [](EditorState& s) { return sandbox_poll_tick(s); };
  h.hand_off_conversations = [](EditorState& s) { hand_off_window_conversations(s); };
  h.archive_all_conversations = [](EditorState& s) { archive_window_conversations(s); };
  h.persist_ai_open_tabs = [](EditorState& s, UiSettings& ui) { persist_ai_open_tabs(s, ui); };
  h.shrink_memory = [](EditorState& s) { shrink_window_memory(s); };
  h.shutdown_ai_panel = [](EditorState& s) { shutdown_ai_panel(s); };
  h.drop_language_results = [](EditorState& s) { drop_language_results(s); };
  // Takes only a path and no window state, so the answer depends on the trusted folders and not on
  // what is open.
  h.document_trusted = [](const std::filesystem::path& path) { return path_in_trusted_folder(path); };
  h.shutdown_terminal = [](EditorState& s) { shutdown_terminal(s); };
  h.send_hook_key_to_terminal = [](EditorState& s, std::string_view bytes) { send_hook_key_to_terminal(s, bytes); };
  h.spawn_update_check = [](LaterHooks::Hwnd hwnd, bool manual) { spawn_update_check_for_window(hwnd, manual); };
  return h;
}
}  // namespace

LaterHooks& later_hooks() {
  // The defaults are built at the first call. The reference is not const, so a caller can replace
  // a single slot and every later user sees the change.
  static LaterHooks hooks = default_hooks();
  return hooks;
}

// Assigns into the existing table, so references obtained earlier stay valid but lose any slot
// that was replaced. The set of reported slots is not cleared.
void reset_later_hooks() { later_hooks() = default_hooks(); }

}  // namespace kelvra
