/*
 * Works out what a press in the chat panel means and sends messages to the model. click_ai_input
 * tries the control areas stored on the panel in a fixed order, and the first match takes the
 * press. Sends from the input box, the continue and retry buttons and question options pair the
 * profile from request_profile with the window's context, then pass through report_sent, which
 * sets the status line and starts the activity timer. Settings changed in the model menu are saved
 * before they take effect.
 */
#include "app/window/chat_input.h"

#include <algorithm>

#include <fmt/format.h>

#include "app/editor/agent_plan.h"
#include "app/editor/files.h"
#include "ai_panel/ask_answers.h"
#include "ai_panel/chat_send.h"
#include "ai_panel/panel_hits.h"
#include "ai_panel/panel_input.h"
#include "ai_panel/reply_layout.h"
#include "ai_panel/reply_poll.h"
#include "app/editor/ai_context.h"
#include "app/browser/browser_tabs.h"
#include "app/editor/clipboard.h"
#include "app/editor_state.h"
#include "app/render/ai_panel_view.h"
#include "app/window/app_messages.h"
#include "app/window/caret_blink.h"
#include "app/window/mouse/content_actions.h"
#include "app/window_timers.h"
#include "platform/win/window.h"
#include "settings/settings_store.h"

namespace kelvra {

namespace {

namespace win = platform::win;

// The profile requests go out with: the active one, else the first enabled
// one, else the legacy settings under no id.
AiModelProfile request_profile(const AppSettings& settings) {
  // An active id that names a disabled profile does not count: with A enabled and B disabled but
  // active, requests go out with A. The pointer is good because the list is not changed during the
  // loop.
  const AiModelProfile* first = nullptr;
  for (const auto& p : settings.ai_models) {
    if (!p.enabled) continue;
    if (settings.active_model_id && p.id == *settings.active_model_id) return p;
    if (!first) first = &p;
  }
  if (first) return *first;
  AiModelProfile legacy;
  legacy.settings = active_ai_settings(settings);
  return legacy;
}

void repaint_panel(EditorState& s) {
  if (auto r = s.chat_view.panel_rect) push_dirty_rect(s.dirty_rects, r->left, r->top, r->width(), r->height(), 4);
}

void restart_caret(EditorState& s) { restart_chat_caret(s); }

// A request's outcome in the status line; a sent one keeps the window ticking.
void report_sent(EditorState& s, const SendResult& r) {
  if (!r) {
    s.status_text = r.error();
    return;
  }
  s.status_text = "AI 请求已发送";
  // The chat shows the sent message and its stop button now, not on the
  // next tick; the sidebar lists the conversation, marked busy.
  repaint_panel(s);
  push_repaint_request(s.repaint_requests, {RepaintKind::Sidebar});
  if (s.window != win::Hwnd::None) win::set_timer(s.window, TIMER_ACTIVITY, 80);
}

// Sends the text it is given instead of the input box's content, for the continue and retry
// buttons, in the panel's current mode.
void send_text(EditorState& s, std::string text) {
  report_sent(s, send_chat_message(s.ai, request_profile(s.settings), std::move(text), s.ai.mode,
                                   window_ai_context(s)));
}

// Returns true on each path, so the press is taken even when it has no effect, as while a reply is
// running, when no answer is recorded.
bool press_option(EditorState& s, std::uint64_t id) {
  AiPanel& p = s.ai;
  if (p.busy) return true;
  const std::size_t m = option_hit_message(id), q = option_hit_question(id), o = option_hit_option(id);
  const auto text = ask_option_text(p, m, q, o);
  if (!text) return true;
  // Recording comes before sending because send_ask_answers is given the message index but not the
  // text. When the answer is not accepted, nothing is sent.
  if (!record_ask_answer(p, m, q, *text)) {
    s.status_text = kAnswerRecordedText;
    return true;
  }
  report_sent(s, send_ask_answers(p, request_profile(s.settings), m, p.mode, window_ai_context(s)));
  return true;
}

// Searches from the newest message back and returns a copy, so the text does not depend on the
// message list while it is being sent again.
std::optional<std::string> last_user_text(const AiPanel& p) {
  if (!p.messages) return std::nullopt;
  for (auto it = p.messages->rbegin(); it != p.messages->rend(); ++it)
    if (it->role == MessageRole::User) return it->content;
  return std::nullopt;
}

bool press_model_menu(EditorState& s, float x, float y) {
  AiPanel& p = s.ai;
  // A press closes the menu wherever it lands, so the early returns below amount to dismissing it
  // without a choice.
  p.model_menu_open = false;
  if (!p.model_button) return true;
  const auto items = model_menu_items(s.settings.ai_models, s.settings.active_model_id);
  const float W = std::max(p.model_button->width, 200.0f);
  // The menu stands above its button: a gap of 4, then 30 per row plus 8 of padding, half of it
  // above the first row. With the button at y 500 and 3 items, LT is 500 - 4 - 98 = 398, and a
  // press at y 470 gives (470 - 398 - 4) / 30, row 2.
  const float LT = p.model_button->y - 4 - (static_cast<float>(items.size()) * 30 + 8);
  const float left = p.model_button->x;
  // The upper bound on y is left to the row check below, but y above the first row must be turned
  // away here, since a negative value cannot be converted to an unsigned row.
  if (x < left || x >= left + W || y < LT + 4) return true;
  const auto row = static_cast<std::size_t>((y - LT - 4) / 30);
  if (row >= items.size()) return true;
  // The change is made on a copy that is saved first, so a failed save leaves the running settings
  // on the old model.
  AppSettings next = s.settings;
  next.active_model_id = items[row].id;
  if (auto saved = save_settings(next); !saved) {
    s.status_text = fmt::format("切换模型失败：{}", saved.error().message);
    return true;
  }
  s.settings = std::move(next);
  s.status_text = fmt::format("已切换当前模型：{}", items[row].label);
  return true;
}

}  // namespace

void apply_reply_code(EditorState& s) {
  if (!s.ai.messages) return;
  const auto code = last_reply_code(*s.ai.messages);
  if (!code) return;
  insert_text_as_paste(s, *code);
  s.status_text = "已应用代码";
}

std::optional<LayoutRect> ai_input_box_rect(const EditorState& s) {
  const auto area = s.chat_view.panel_rect;
  if (!area) return std::nullopt;
  // The input area below its chips and above its toolbar row.
  const AiPanel& p = s.ai;
  // Measured up from the panel's bottom: with the bottom at 800, an input area 120 high and chips
  // of 24, the text box starts at 704.
  const float top = area->bottom - input_area_height(p) + input_chips_height(p);
  return LayoutRect{area->left + 10, top, std::max(area->width() - 20, 0.0f), p.input_height + 8};
}

void repaint_chat_input(EditorState& s) {
  const auto area = s.chat_view.panel_rect;
  const auto box = ai_input_box_rect(s);
  // Compares the height the current text needs with the height in use. While they agree the
  // message list keeps its place and the strip from the box down is enough; a text that wraps to
  // another line takes the other branch.
  if (area && box && chat_input_box_height(s, s.ai.input, area->width()) == s.ai.input_height) {
    // The text box down to the toolbar below it, with what its outline and
    // glyphs reach above it.
    constexpr float kReach = 4;
    const float top = box->y - kReach;
    push_dirty_rect(s.dirty_rects, area->left, top, area->width(), area->bottom - top, 4);
  } else {
    repaint_panel(s);
  }
  if (s.window != win::Hwnd::None) win::invalidate_rect(s.window);
}

bool click_ai_input(win::Hwnd window, EditorState& s, float x, float y) {
  const auto area = s.chat_view.panel_rect;
  if (!area || x < area->left || x >= area->right || y < area->top || y >= area->bottom) return false;
  AiPanel& p = s.ai;
  // Marked before the hit tests, so the branches below can return early without each asking for
  // the repaint.
  repaint_panel(s);

  // Each control names itself as the press's taker, by its press-area name.
  std::string_view& taker = s.mouse.press_taker;
  taker = "chat panel";
  if (auto m = hit_test_regions(p.reasoning_toggle_hits, x, y)) {
    taker = "reasoning toggle";
    // The hit areas were recorded earlier than this press, so the index is checked against the
    // messages there are now.
    if (p.messages && *m < p.messages->size()) {
      ChatMessage& msg = (*p.messages)[*m];
      msg.reasoning_collapsed = !msg.reasoning_collapsed;
    }
    return true;
  }
  if (auto id = hit_test_regions(p.preview_toggle_hits, x, y)) {
    taker = "preview toggle";
    const GroupKey key{hit_message(*id), hit_second(*id)};
    // erase reports how many keys it removed. Zero means the group was not expanded, so it is
    // added, and one press toggles it either way.
    if (!p.expanded.erase(key)) p.expanded.insert(key);
    return true;
  }
  if (auto id = hit_test_regions(p.option_hits, x, y)) {
    taker = "question option";
    return press_option(s, *id);
  }
  if (auto id = hit_test_regions(p.custom_answer_hits, x, y)) {
    taker = "custom answer";
    if (p.busy) return true;
    // Remembers which question the typed text is meant for. The answer itself is written in the
    // ordinary input box, which is why that gets the focus and its caret goes to the end.
    p.custom_answer = std::pair{hit_message(*id), hit_second(*id)};
    p.input_focused = true;
    p.input_cursor = p.input.size();
    s.status_text = "请输入自定义回答并发送";
    restart_caret(s);
    return true;
  }
  if (p.continue_button && hit_contains(*p.continue_button, x, y)) {
    taker = "continue";
    send_text(s, "继续");
    return true;
  }
  if (p.retry_button && hit_contains(*p.retry_button, x, y)) {
    taker = "retry";
    if (auto text = last_user_text(p)) send_text(s, *text);
    return true;
  }
  // Runs from the last recorded link to the first, so where two areas overlap the later one wins.
  for (std::size_t i = p.file_link_hits.size(); i-- > 0;) {
    const HitRect& r = p.file_link_hits[i];
    if (hit_contains(r, x, y) && r.id < p.file_link_paths.size()) {
      taker = "file link";
      open_path(s, p.file_link_paths[r.id]);
      return true;
    }
  }
  if (p.apply_code_button && hit_contains(*p.apply_code_button, x, y)) {
    taker = "apply code";
    apply_reply_code(s);
    return true;
  }
  // While the menu is open it gets the press ahead of the model button and the input box. A second
  // press on the button therefore closes the menu instead of opening it again.
  if (p.model_menu_open) {
    taker = "model";  // the open menu is the button's own
    return press_model_menu(s, x, y);
  }
  if (p.model_button && hit_contains(*p.model_button, x, y)) {
    taker = "model";
    p.model_menu_open = true;
    return true;
  }
  if (const auto box = ai_input_box_rect(s); box && x >= box->x && x < box->x + box->width && y >= box->y &&
                                                 y < box->y + box->height) {
    // A locked input still takes the press, but focus and caret stay as they were.
    if (input_locked(p)) return true;
    p.input_focused = true;
    p.input_cursor = p.input.size();
    // Keys should go to one place, so the terminal gives up its focus and input mode before the
    // chat's caret starts.
    if (s.terminal.focused) {
      s.terminal.focused = false;
      set_terminal_input_mode(s.window, false);
    }
    clear_new_tab_box(s.browser.new_tab);
    restart_caret(s);
    return true;
  }
  if (p.send_button && hit_contains(*p.send_button, x, y)) {
    taker = "send";
    // The same button sends when idle and interrupts while a reply is running.
    if (p.busy) {
      stop_reply(p);
      stop_plan(s);
      s.status_text = "已中断 AI 生成";
    } else {
      submit_ai_input(s);
      p.input_focused = false;
    }
    return true;
  }
  for (const HitRect& r : p.attachment_hits) {
    // Attachment areas are relative to the panel's corner, unlike the others here, so the press is
    // shifted first: with the panel's left at 300, a press at x 340 is tested as 40.
    if (hit_contains(r, x - area->left, y - area->top) && r.id < p.images.size()) {
      taker = "attachment";
      // Copied before the removal, because the status line still needs the name once the entry is
      // gone.
      const std::string name = p.images[r.id].name;
      remove_attached_image(p, r.id);
      s.status_text = fmt::format("已移除待发送图片：{}", name);
      return true;
    }
  }
  if (p.attach_button && hit_contains(*p.attach_button, x, y)) {
    taker = "attach";
    // A model without image support stops here, and model_takes_images has then already put the
    // reason in the status line.
    if (model_takes_images(s) && window != win::Hwnd::None)
      win::post_message(window, WM_APP_ATTACH_IMAGE_DIALOG, 0, 0);  // the picker runs with the state free
    return true;
  }
  if (p.busy && p.stop_button && hit_contains(*p.stop_button, x, y)) {
    taker = "stop";
    stop_reply(p);
    stop_plan(s);
    s.status_text = "已中断 AI 生成";
    return true;
  }
  if (click_ai_message_actions(s, window, x, y)) return true;
  if (click_ai_input_toolbar(window, s, x, y)) return true;
  // No control wanted the press. It still counts as the panel's, and the input loses its focus.
  taker = "chat panel";
  p.input_focused = false;
  return true;
}

bool click_ai_input_toolbar(win::Hwnd window, EditorState& s, float x, float y) {
  AiPanel& p = s.ai;
  for (const HitRect& r : p.mode_chip_hits) {
    if (!hit_contains(r, x, y)) continue;
    s.mouse.press_taker = "mode chip";
    // Chip id 0 selects Ask; any other id selects Agent.
    p.mode = r.id == 0 ? ConversationMode::Ask : ConversationMode::Agent;
    s.status_text = fmt::format("AI 模式：{}", display_conversation_mode(p.mode));
    repaint_panel(s);
    return true;
  }
  for (const HitRect& r : p.context_chip_hits) {
    // Ids above 4 are skipped because the id is cast straight to a context kind below.
    if (!hit_contains(r, x, y) || r.id > 4) continue;
    s.mouse.press_taker = "context chip";
    const ContextItem item{static_cast<ContextItem::Kind>(r.id)};
    auto& items = p.context_items;
    // A second press on the chip takes the item out again. New items go at the end, so the list
    // keeps the order in which they were chosen.
    if (auto it = std::find(items.begin(), items.end(), item); it != items.end()) items.erase(it);
    else items.push_back(item);
    repaint_panel(s);
    return true;
  }
  if (p.browse_folder_button && hit_contains(*p.browse_folder_button, x, y)) {
    s.mouse.press_taker = "browse folder";
    // The picker runs with the state free; wParam 1 names this button's title and status.
    if (window != win::Hwnd::None) win::post_message(window, WM_APP_OPEN_FOLDER_DIALOG, 1, 0);
    repaint_panel(s);
    return true;
  }
  return false;
}

void submit_ai_input(EditorState& s) {
  AiPanel& p = s.ai;
  if (p.busy) return;  // one reply at a time; the stop button interrupts
  // Copied first because submit_input works on the panel's own input, and the animation needs the
  // text as it was sent. An accepted send with empty text starts no animation.
  std::string sent = p.input;
  const SendResult r = submit_input(p, request_profile(s.settings), window_ai_context(s), p.mode);
  if (r && p.busy && !sent.empty()) start_send_animation(p, std::move(sent), now_unix_ms());
  report_sent(s, r);
}

std::expected<void, std::string> send_scripted_ai_message(EditorState& s, std::string_view text) {
  AiPanel& p = s.ai;
  // The scripted text stands in for the draft while submit_input runs. Draft and cursor are put
  // back before the result is looked at, so a refused message does not cost the user what was
  // typed.
  std::string draft = std::exchange(p.input, std::string(text));
  const std::size_t cursor = std::exchange(p.input_cursor, text.size());
  p.input_focused = true;
  const SendResult r = submit_input(p, request_profile(s.settings), window_ai_context(s), p.mode);
  p.input_focused = false;
  p.input = std::move(draft);
  p.input_cursor = cursor;
  if (!r) return std::unexpected(r.error());
  return {};
}

bool model_takes_images(EditorState& s) {
  // Asks the same profile choice that the sends use, so the answer holds for the model a message
  // would really go to.
  if (request_profile(s.settings).settings.multimodal) return true;
  s.status_text = "当前模型未启用多模态：请在模型设置中勾选「多模态（图片）」";
  return false;
}

void send_diagnostics_fix_request(EditorState& s) {
  // Whatever the conversation has attached, this request carries the file and its problems.
  static const std::vector<ContextItem> kItems{{ContextItem::Kind::CurrentFile}, {ContextItem::Kind::Diagnostics}};
  if (s.ai.busy) {  // a typed answer waiting for its question must not be spent on a refusal
    s.status_text = kBusyText;
    return;
  }
  // The context and agent mode are passed for this one request; the panel's own mode and chosen
  // context items are not changed here.
  report_sent(s, submit_input(s.ai, request_profile(s.settings), build_ai_context(editor_context_input(s), kItems),
                              ConversationMode::Agent));
}

}  // namespace kelvra
