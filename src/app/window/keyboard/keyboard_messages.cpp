/*
 * Turns keyboard and input-method window messages into calls on the key, character and composition
 * handlers, then brings the caret up to date. keyboard_message takes a snapshot, routes the
 * message, and compares the state afterwards to decide whether to scroll the caret into view and
 * restart its blinking. Handlers thus need not report what they changed. A message of another kind
 * yields nullopt, and the caret steps are skipped. Composition messages also tell the keyboard
 * hook whether a composition is under way, so that its view matches what the fields show.
 */
#include "app/window/keyboard/keyboard_messages.h"

#include "app/editor/cursor.h"
#include "app/editor/viewport.h"
#include "app/editor_state.h"
#include "app/keyboard_hook.h"
#include "app/terminal/terminal_session.h"
#include "app/window/caret_blink.h"
#include "app/window/input_hooks.h"
#include "app/window/keyboard/char_input.h"
#include "app/window/keyboard/ime_routing.h"
#include "app/window/keyboard/key_down.h"
#include "app/window/keyboard/key_support.h"
#include "app/window/sub_states.h"
#include "base/log.h"
#include "platform/win/ime.h"
#include "platform/win/window.h"

namespace kelvra {

namespace win = platform::win;
using win::LRESULT;

namespace {

constexpr const char* kTarget = "kelvra_win32::window::keyboard";

LRESULT on_char(EditorState& s, win::WPARAM wparam) {
  const auto unit = static_cast<std::uint16_t>(wparam & 0xFFFF);
  KLOG_DEBUG(kTarget, "on_char: 收到 WM_CHAR", {{"unit", static_cast<std::uint32_t>(unit)}});
  // WM_CHAR carries UTF-16 units, so a character outside the basic plane arrives as two messages.
  // The first half gives no character yet, and nothing is routed until the pair is complete.
  const auto c = join_char_unit(unit);
  if (!c || ime_composition_active(s)) return 0;
  const InputHooks& h = input_hooks();
  if (h.browser_address_char && h.browser_address_char(s, *c)) return 0;
  if (h.new_tab_box_char && h.new_tab_box_char(s, *c)) return 0;
  route_typed_char(s, *c);
  return 0;
}

LRESULT on_composition(EditorState& s, win::Hwnd hwnd, win::LPARAM lparam) {
  // A result is looked for first. When a message carries both flags, only the committed text is
  // read and the composition string is ignored.
  if (lparam & win::GCS_RESULTSTR) {
    // An unreadable result counts as an empty one.
    commit_ime_text(s, get_ime_composition(hwnd, win::GCS_RESULTSTR).value_or(std::string()));
    set_hook_composing(hwnd, false);
  } else if (lparam & win::GCS_COMPSTR) {
    if (auto text = get_ime_composition(hwnd, win::GCS_COMPSTR)) {
      set_ime_composition(s, std::move(*text));
      // Set only after the text was read; an unreadable composition clears both the shown text and
      // this flag.
      set_hook_composing(hwnd, true);
    } else {
      clear_ime_composition(s);
      set_hook_composing(hwnd, false);
    }
  } else {
    // Neither string is present, so the shown composition goes, while the hook's flag is left as
    // it was.
    clear_ime_composition(s);
  }
  invalidate_window(s);
  return 0;
}

LRESULT on_end_composition(EditorState& s, win::Hwnd hwnd) {
  clear_ime_composition(s);
  // The shell wants plain keys again once the composition is over.
  if (input_hooks().terminal)
    if (TerminalSession* t = input_hooks().terminal(s); t && t->focused) win::ime_set_open_status(hwnd, false);
  invalidate_window(s);
  set_hook_composing(hwnd, false);
  return 0;
}

// What tells whether a key moved the caret or edited the shown document,
// and whether it typed into the chat input or moved in it.
struct CaretWatch {
  std::uint64_t active_tab = 0;
  TextPosition caret;
  std::uint64_t edits = 0;
  std::size_t chat_length = 0, chat_cursor = 0;
};
CaretWatch caret_watch(const EditorState& s) {
  // The edit count is kept beside the caret because an edit can leave the caret in place, as
  // Delete does when it removes the character after it.
  return {s.active_tab, s.document.caret, s.document.edit_count, s.ai.input.size(), s.ai.input_cursor};
}

bool caret_key(win::WPARAM vk) {
  switch (vk) {
    case win::VK_LEFT:
    case win::VK_RIGHT:
    case win::VK_UP:
    case win::VK_DOWN:
    case win::VK_HOME:
    case win::VK_END: return true;
    default: return false;
  }
}

// Typing, the caret keys and edits keep the caret in view, its column too;
// other moves of the caret (select all, a find) leave the view alone.
void follow_caret(EditorState& s, const CaretWatch& before, win::UINT msg, win::WPARAM wparam) {
  const CaretWatch now = caret_watch(s);
  // After a tab switch the two carets belong to different documents and comparing them would mean
  // nothing. Without a visible editor there is no view to scroll.
  if (now.active_tab != before.active_tab || !active_editor_viewport_rect(s)) return;
  const bool edited = now.edits != before.edits;
  // A caret move alone counts only for a key down of one of the listed keys. Ctrl+A moves the
  // caret too, but its key is 'A', so the view stays.
  const bool moved = now.caret != before.caret && msg == win::WM_KEYDOWN && caret_key(wparam);
  if (edited || moved) keep_caret_in_view(s);
}

std::optional<LRESULT> route_keyboard_message(EditorState& s, win::Hwnd hwnd, win::UINT msg, win::WPARAM wparam,
                                              win::LPARAM lparam) {
  switch (msg) {
    case win::WM_KEYDOWN: return key_down(s, wparam, sample_key_mods());
    case win::WM_SYSKEYDOWN: return sys_key_down(s, wparam, lparam);
    case win::WM_CHAR: return on_char(s, wparam);
    // Answering here keeps the default procedure from opening the system's own composition window,
    // as the text is shown inside the field.
    case win::WM_IME_STARTCOMPOSITION: return 0;
    case win::WM_IME_COMPOSITION: return on_composition(s, hwnd, lparam);
    case win::WM_IME_ENDCOMPOSITION: return on_end_composition(s, hwnd);
    case win::WM_KEYUP:
    case win::WM_SYSKEYUP:
    case win::WM_SYSCHAR:
    case 0x0103:  // WM_DEADCHAR
      // The default procedure's answer is returned as a value, so these messages count as handled
      // and are not offered to the mouse code.
      return win::def_window_proc(hwnd, msg, wparam, lparam);
    default: return std::nullopt;
  }
}

}  // namespace

std::optional<LRESULT> keyboard_message(EditorState& s, win::Hwnd hwnd, win::UINT msg, win::WPARAM wparam,
                                        win::LPARAM lparam) {
  // Must be taken before routing, since handlers change the state in place and the old values are
  // gone afterwards.
  const CaretWatch before = caret_watch(s);
  const std::optional<LRESULT> result = route_keyboard_message(s, hwnd, msg, wparam, lparam);
  if (!result) return result;
  follow_caret(s, before, msg, wparam);
  // A caret that moved or took typing shows at once and blinks from now.
  const CaretWatch now = caret_watch(s);
  // Any caret move or edit restarts the blink, including those that follow_caret leaves
  // unscrolled, such as select all.
  if (now.caret != before.caret || now.edits != before.edits) restart_editor_caret(s);
  // The chat caret restarts only while its input has the focus, so text put there by other means
  // does not disturb it.
  if (s.ai.input_focused && (now.chat_length != before.chat_length || now.chat_cursor != before.chat_cursor))
    restart_chat_caret(s);
  return result;
}

}  // namespace kelvra
