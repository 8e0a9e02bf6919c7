/*
 * Turns presses, keys, pasted text and the wheel into changes of the evaluation tab's state.
 * Presses and keys meet in focused_input: 0 is the topic, 1 the agent count and 2 no field, and a
 * press sets what the next key edits. A successful start sets the poll timer; sandbox_poll_tick
 * then advances the run and tells by its result whether it is still going. The save dialog and the
 * file manager are reached only through the replaceable hooks.
 */
#include "app/window/eval_press.h"

#include <algorithm>
#include <fmt/format.h>

#include "app/editor_state.h"
#include "app/sandbox_eval/export.h"
#include "app/sandbox_eval/run.h"
#include "app/sandbox_eval/web_search.h"
#include "app/window/caret_blink.h"
#include "app/window_timers.h"
#include "base/text.h"
#include "platform/os/shell_open.h"
#include "app/editor/clipboard.h"
#include "platform/win/dialogs.h"
#include "platform/win/window.h"

namespace kelvra {

namespace win = platform::win;

namespace {

// The left and top edges belong to the rectangle, the right and bottom ones do not, so neighbours
// that share an edge never both match: x 10 with width 20 takes 10 but not 30.
bool in(const LayoutRect& r, float x, float y) { return x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height; }
bool in(const std::optional<LayoutRect>& r, float x, float y) { return r && in(*r, x, y); }

// The first match in list order wins. The result points into the list and holds only until the
// list changes.
template <class List>
const typename List::value_type* hit(const List& list, float x, float y) {
  for (const auto& region : list)
    if (in(region.rect, x, y)) return &region;
  return nullptr;
}

EvalPressHooks default_hooks() {
  EvalPressHooks h;
  h.save_dialog = [](win::Hwnd owner, const std::string& title, const std::string& name) {
    return win::save_file_dialog(owner, title, name, {{"Zip", {"*.zip"}}});
  };
  h.reveal_folder = [](const std::filesystem::path& item) { return platform::os::reveal_in_file_manager(item); };
  return h;
}

void focus_field(EditorState& s, win::Hwnd, std::uint8_t field) {
  s.sandbox_eval.focused_input = field;
  s.sandbox_eval.caret_visible = true;
  arm_caret_blink(s);
}

// Only a task that exists and is no longer open takes a score, kept within 1 to 10: 0 becomes 1
// and 12 becomes 10. The average is shown even when this press scored nothing, provided there is
// one.
void press_score(EditorState& s, std::uint64_t task, std::uint8_t score) {
  SandboxEval& e = s.sandbox_eval;
  if (task < e.tasks.size() && !eval_task_open(e.tasks[task].status)) {
    e.tasks[task].scored = true;
    e.tasks[task].score = std::clamp<std::uint8_t>(score, 1, 10);
  }
  if (auto avg = average_task_score(e.tasks)) s.status_text = fmt::format("当前平均分 {:.1f} / 10", *avg);
}

void press_export(EditorState& s, win::Hwnd hwnd) {
  SandboxEval& e = s.sandbox_eval;
  auto path = eval_press_hooks().save_dialog(hwnd, "打包导出评测结果", eval_export_file_name(e.topic));
  // A cancelled dialog leaves the outcome of the previous export on display.
  if (!path) return;
  auto result = export_sandbox_eval(e, *path);
  const std::string text = result ? *result : "导出失败: " + result.error();
  e.export_status = text;
  s.status_text = text;
}

}  // namespace

EvalPressHooks& eval_press_hooks() {
  // Built on the first call and shared from then on; callers get a reference, so an assignment
  // replaces the hooks for everyone.
  static EvalPressHooks hooks = default_hooks();
  return hooks;
}

void reset_eval_press_hooks() { eval_press_hooks() = default_hooks(); }

std::string eval_export_file_name(std::string_view topic) {
  std::string name = truncate_chars(trim_white_space(topic), 20);
  // Runs after the cut, so an ellipsis goes whether it stood in the topic or came with the
  // shortening. Each pass erases the mark's full UTF-8 length, which leaves no partial character
  // and makes the loop end. A topic with nothing left takes the fallback name.
  for (std::size_t p; (p = name.find("…")) != std::string::npos;) name.erase(p, std::string_view("…").size());
  if (name.empty()) name = "结果";
  return fmt::format("沙盒评测-{}.zip", name);
}

bool click_eval_panel(EditorState& s, win::Hwnd hwnd, float x, float y, LayoutRect area) {
  // The index is checked before the tab is read, since there may be no tabs at all.
  if (s.active_tab >= s.tabs.size() || s.tabs[s.active_tab].kind != TabKind::SandboxEval || !in(area, x, y))
    return false;
  SandboxEval& e = s.sandbox_eval;
  bool repaint = true;
  // Names the branch that took the press. The names are string literals, so the view stays valid
  // after this call.
  std::string_view& taker = s.mouse.press_taker;
  if (in(e.topic_box_rect, x, y)) {
    taker = "eval topic";
    focus_field(s, hwnd, 0);
  } else if (in(e.custom_count_rect, x, y)) {
    taker = "eval agent count";
    focus_field(s, hwnd, 1);
  } else if (const auto* chip = hit(e.agent_chip_regions, x, y)) {
    taker = "eval agent chip";
    // A preset replaces a typed count, so the count field is emptied and gives up the focus.
    e.agent_preset = chip->value;
    e.custom_agent_count.clear();
    e.focused_input = 2;
  } else if (const auto* mode = hit(e.mode_chip_regions, x, y)) {
    taker = "eval mode chip";
    e.timed = mode->value == 1;
    e.focused_input = 2;
  } else if (const auto* minutes = hit(e.minute_chip_regions, x, y)) {
    taker = "eval minute chip";
    e.time_limit_minutes = static_cast<std::uint32_t>(minutes->value);
    e.focused_input = 2;
  } else if (in(e.start_button_rect, x, y)) {
    taker = "eval start";
    const AppSettings snapshot = s.settings;
    // A returned text is the reason the start failed; it goes to the panel, and no timer is set
    // for a run that never began.
    if (auto error = start_sandbox_eval(e, snapshot)) {
      e.error_text = *error;
    } else {
      s.status_text = "沙盒评测已开始";
      win::set_timer(hwnd, TIMER_SANDBOX_POLL, 200);
    }
  } else if (in(e.stop_button_rect, x, y)) {
    taker = "eval stop";
    stop_sandbox_eval(e);
    s.status_text = "沙盒评测已终止";
  } else if (const auto* score = hit(e.score_button_regions, x, y)) {
    taker = "eval score";
    press_score(s, score->task, score->score);
  } else if (in(e.export_button_rect, x, y)) {
    taker = "eval export";
    press_export(s, hwnd);
  } else if (in(e.again_button_rect, x, y)) {
    taker = "eval again";
    reset_sandbox_eval(e);
    s.status_text = "已重置，可开始新一轮评测";
  } else if (in(e.open_folder_button_rect, x, y)) {
    taker = "eval open folder";
    // The sandbox folder selected inside its run folder; the outcome, a
    // failure included, goes to the status bar.
    if (e.workspace_dir) s.status_text = eval_press_hooks().reveal_folder(*e.workspace_dir);
  } else {
    // A press on the bare panel only takes the focus away, so it repaints only if a field had it.
    repaint = e.focused_input != 2;
    e.focused_input = 2;
  }
  if (repaint) win::invalidate_rect(hwnd);
  return true;
}

// The topic drops line breaks and the count passes on ASCII digits alone: pasting "1a 2" there
// forwards 1 and 2. The focus is read again for each character, and with no field focused nothing
// is inserted.
void eval_input_box_insert_text(SandboxEval& eval, std::string_view text) {
  for (char32_t c : utf8_to_chars(text)) {
    if (eval.focused_input == 0 && (c == U'\r' || c == U'\n')) continue;
    if (eval.focused_input == 1 && (c < U'0' || c > U'9')) continue;
    if (eval.focused_input == 2) return;
    eval_config_input_char(eval, c);
  }
}

bool eval_config_key(EditorState& s, std::uint32_t vk, bool ctrl) {
  SandboxEval& e = s.sandbox_eval;
  if (e.focused_input == 2) return false;
  bool repaint = true;
  if (vk == win::VK_BACK) {
    std::string& field = e.focused_input == 0 ? e.topic : e.custom_agent_count;
    // Erases from the first byte of the last character, not just the last byte: "a中" is four bytes
    // long and becomes "a".
    if (!field.empty()) field.erase(utf8_char_start(field, field.size() - 1));
  } else if (vk == win::VK_TAB || vk == win::VK_RETURN || vk == win::VK_ESCAPE) {
    e.focused_input = 2;
  } else if (ctrl && vk == 'V') {
    if (auto text = read_clipboard_text()) eval_input_box_insert_text(e, *text);
  } else {
    // Other keys change nothing here but still count as taken, so they do not reach the document
    // behind the field.
    repaint = false;
  }
  if (repaint) win::invalidate_rect(s.window);
  return true;
}

namespace {

bool eval_tab_active(const EditorState& s) {
  return s.active_tab < s.tabs.size() && s.tabs[s.active_tab].kind == TabKind::SandboxEval;
}

}  // namespace

bool eval_config_focused(const EditorState& s) { return eval_tab_active(s) && s.sandbox_eval.focused_input != 2; }

bool scroll_eval_panel(EditorState& s, float delta) {
  if (!eval_tab_active(s)) return false;
  SandboxEval& e = s.sandbox_eval;
  const float before = e.scroll_offset;
  // The upper bound is what does not fit: content 900 in a viewport of 600 scrolls from 0 to 300.
  // Content that fits gives 0, which also keeps the bounds in the order std::clamp requires.
  e.scroll_offset =
      std::clamp(e.scroll_offset + delta, 0.0f, std::max(e.content_height - e.viewport_height, 0.0f));
  if (e.scroll_offset != before) win::invalidate_rect(s.window);
  return true;
}

bool sandbox_poll_tick(EditorState& s) {
  SandboxEval& e = s.sandbox_eval;
  const AppSettings snapshot = s.settings;
  if (poll_sandbox_eval(e, snapshot)) win::invalidate_rect(s.window);
  // Read after the poll, so the tick that ends the run already returns false.
  return e.phase == EvalPhase::Planning || e.phase == EvalPhase::Running;
}

}  // namespace kelvra
