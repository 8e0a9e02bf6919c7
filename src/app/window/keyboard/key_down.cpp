/*
 * Offers a key press to one possible taker after another until one accepts it. A handler that
 * answers true, or gives an LRESULT, ends the walk, while false or nullopt passes the key on. The
 * order in key_down therefore decides who gets shared keys such as Return and Escape, and moving a
 * step changes behaviour. Handlers change the state and ask for a repaint, but draw nothing
 * themselves. Features kept elsewhere are reached through input_hooks(), whose slots are tested
 * before they are called.
 */
#include "app/window/keyboard/key_down.h"

#include "ai_panel/panel_input.h"
#include "app/commands.h"
#include "app/editor/ai_window_hooks.h"
#include "app/editor/clipboard.h"
#include "app/editor/lsp.h"
#include "app/editor/tree_view.h"
#include "app/editor_state.h"
#include "app/window/input_hooks.h"
#include "app/window/keyboard/ctrl_shortcuts.h"
#include "app/window/keyboard/editing_keys.h"
#include "app/window/keyboard/ime_routing.h"
#include "app/window/keyboard/key_support.h"
#include "app/window/later_hooks.h"
#include "app/window/mouse/completion_press.h"
#include "app/window/sub_states.h"
#include "app/window_timers.h"
#include "platform/win/window.h"

namespace kelvra {

namespace win = platform::win;
using win::LRESULT;

namespace {

bool slot_true(const std::function<bool(const EditorState&)>& f, const EditorState& s) { return f && f(s); }

// Both slots must be set, and the field must report focus before its key handler runs. The handler
// may still decline the key, which then moves on along the chain.
bool field_key(const TextFieldHooks& f, EditorState& s, std::uint32_t vk, const KeyMods& m) {
  return f.focused && f.key && f.focused(s) && f.key(s, vk, m.ctrl, m.shift);
}

// The file tree's inline name box; true when it took the key.
bool tree_box_key(EditorState& s, std::uint32_t vk) {
  if (!s.tree_inline_edit) return false;
  switch (vk) {
    case win::VK_BACK:
    case win::VK_DELETE:  // the box has no cursor: Delete also takes the last character
      pop_last_char(s.tree_inline_edit->name);
      damage_tree_panel(s);  // the files view, in the workbench column
      break;
    case win::VK_RETURN:
      if (input_hooks().commit_tree_inline_edit) input_hooks().commit_tree_inline_edit(s);
      break;
    case win::VK_ESCAPE:
      if (input_hooks().cancel_tree_inline_edit) input_hooks().cancel_tree_inline_edit(s);
      else s.tree_inline_edit.reset();
      break;
    // Other keys go on to the menus and dialogs that follow. Those that nobody takes are stopped
    // in key_down before they can reach the editor.
    default: return false;
  }
  invalidate_window(s);
  return true;
}

// Works on bytes. With only ASCII characters in the dropped set, multi-byte UTF-8 sequences pass
// through whole, since none of their bytes is below 0x80.
std::string without_chars(const std::string& text, std::string_view dropped) {
  std::string out;
  for (char c : text)
    if (dropped.find(c) == std::string_view::npos) out += c;
  return out;
}

// One row up or down a list, wrapping at both ends.
void step_wrapping(std::uint64_t& selected, std::uint64_t count, bool down) {
  if (count == 0) return;
  // Going up from 0 in a list of 5 gives (0 + 5 - 1) % 5 = 4. A selection left at 9 by a longer
  // list is first pulled to 4 and then moves to 3; going down from 9 gives 10 % 5 = 0.
  selected = down ? (selected + 1) % count : (std::min(selected, count - 1) + count - 1) % count;
}

bool ai_history_search_focused(const EditorState& s) { return slot_true(input_hooks().ai_history_search_focused, s); }

}  // namespace

KeyMods sample_key_mods() { return {key_held(win::VK_CONTROL), key_held(win::VK_SHIFT), key_held(win::VK_MENU)}; }

bool search_panel_key(EditorState& s, std::uint32_t vk, bool ctrl) {
  SearchPanel& p = s.search_panel;
  // Ctrl combinations are declined even while the panel is shown, so shortcuts keep working over
  // it.
  if (!p.shown || ctrl) return false;
  const std::uint64_t count = p.results.size();
  switch (vk) {
    case win::VK_BACK: pop_last_char(p.query); break;
    case win::VK_RETURN: {
      // Stays empty when no hook supplies a workspace root, and the search is then started without
      // one.
      std::optional<std::filesystem::path> root;
      if (chat_window_hooks().workspace_root) root = chat_window_hooks().workspace_root(s);
      run_workspace_search(p, root);
      break;
    }
    case win::VK_ESCAPE: p.shown = false; break;
    case win::VK_UP:
    case win::VK_DOWN: step_wrapping(p.selected, count, vk == win::VK_DOWN); break;
    default: return false;
  }
  invalidate_window(s);
  return true;
}

bool completion_popup_key(EditorState& s, std::uint32_t vk, bool ctrl) {
  CompletionPopup& c = s.lsp_editor.completion;
  if (!c.shown || ctrl) return false;
  const std::uint64_t count = c.items.size();
  switch (vk) {
    case win::VK_RETURN:
      // Return on an empty list is consumed without inserting anything, so it does not add a line
      // break to the document; the popup stays shown.
      if (count == 0) return true;
      // Accepted before the popup is closed, because the choice is read from the popup's own
      // state.
      accept_completion(s);
      close_completion_popup(s);
      break;
    case win::VK_ESCAPE: close_completion_popup(s); break;
    case win::VK_UP:
    case win::VK_DOWN: step_wrapping(c.selected, count, vk == win::VK_DOWN); break;
    default: return false;
  }
  push_language_damage(s);
  invalidate_window(s);
  return true;
}

std::optional<LRESULT> new_project_key(EditorState& s, std::uint32_t vk, bool ctrl, win::WPARAM wparam) {
  NewProjectDialog& d = s.new_project;
  // Nullopt tells key_down to go on. Once the dialog is open every path below gives an answer, so
  // no key gets past it to the palette, the shortcuts or the editor.
  if (!d.open) return std::nullopt;
  switch (vk) {
    case win::VK_BACK:
      pop_last_char(d.name);
      d.error.reset();
      break;
    case win::VK_RETURN:
      if (input_hooks().create_new_project) input_hooks().create_new_project(s, s.window);
      break;
    case win::VK_ESCAPE:
      d.open = false;
      // The blink timer is stopped together with the dialog that needed it, and the full repaint
      // removes the dialog from the screen.
      win::kill_timer(s.window, TIMER_CARET_BLINK);
      push_repaint_request(s.repaint_requests, {RepaintKind::FullRepaint});
      break;
    default:
      if (vk == 'V' && ctrl) {
        // A project name becomes a folder name: no separators, no line breaks.
        if (auto text = read_clipboard_text()) d.name += without_chars(*text, "\r\n\"*/:<>?\\|");
        d.error.reset();
        break;
      }
      return win::def_window_proc(s.window, win::WM_KEYDOWN, wparam, 0);
  }
  invalidate_window(s);
  return 0;
}

bool ai_popup_key(EditorState& s, std::uint32_t vk, bool shift) {
  AiPanel& p = s.ai;
  // Applies only while the panel has the focus outside its two text fields. In those, Tab, Space
  // and Return must keep their meaning for the text.
  if (!slot_true(input_hooks().ai_panel_focused, s) || p.input_focused || ai_history_search_focused(s)) return false;
  const bool shown = !p.suggestions.empty();
  switch (vk) {
    // Taken even when no suggestions are shown, unlike Escape, Return and Space, which are
    // declined in that case.
    case win::VK_TAB: step_suggestion(p, shift); break;
    case win::VK_ESCAPE:
      if (!shown) return false;
      p.suggestions.clear();
      p.suggestion_selected.reset();
      invalidate_window(s);
      return true;
    case win::VK_RETURN:
    case win::VK_SPACE: {
      if (!shown) return false;
      const auto entry = current_suggestion_text(p);
      // A list without a current entry still consumes the key, but nothing changes and no repaint
      // is asked for.
      if (!entry) return true;
      // The entry is either a string, which is a path to open, or a GroupKey, whose group is
      // toggled.
      if (const auto* path = std::get_if<std::string>(&*entry)) {
        if (input_hooks().open_path) input_hooks().open_path(s, *path);
      } else {
        toggle_suggestion_group(p, std::get<GroupKey>(*entry));
      }
      break;
    }
    default: return false;
  }
  push_repaint_request(s.repaint_requests, {RepaintKind::FullRepaint});
  invalidate_window(s);
  return true;
}

bool alt_history_key(EditorState& s, std::uint32_t vk) {
  if (vk == win::VK_LEFT) s.status_text = "返回（待实现）";
  else if (vk == win::VK_RIGHT) s.status_text = "前进（待实现）";
  else return false;
  invalidate_window(s);
  return true;
}

LRESULT key_down(EditorState& s, win::WPARAM wparam, const KeyMods& m) {
  // The virtual key code is taken from the low 16 bits; the untouched wparam is kept for the
  // default procedure.
  const auto vk = static_cast<std::uint32_t>(wparam & 0xFFFF);
  const InputHooks& h = input_hooks();
  // The input method owns the key while it composes.
  if (vk == win::VK_PROCESSKEY || ime_composition_active(s))
    return win::def_window_proc(s.window, win::WM_KEYDOWN, wparam, 0);
  if (h.browser_address_key && h.browser_address_key(s, vk, m.ctrl)) return 0;
  if (h.new_tab_box_key && h.new_tab_box_key(s, vk, m.ctrl)) return 0;
  // Comes before the Escape, Delete and Return handling further down, so that these keys edit,
  // commit or cancel the name and do not act on a menu, the tree or the document.
  if (tree_box_key(s, vk)) return 0;
  if (h.context_menu_key && h.context_menu_key(s, vk)) return 0;
  if (vk == win::VK_ESCAPE && h.exit_custom_order_mode && h.exit_custom_order_mode(s)) return 0;
  if (search_panel_key(s, vk, m.ctrl) || completion_popup_key(s, vk, m.ctrl) ||
      field_key(h.settings_form, s, vk, m) || field_key(h.eval_config, s, vk, m) ||
      field_key(h.clone_dialog, s, vk, m))
    return 0;
  if (auto r = new_project_key(s, vk, m.ctrl, wparam)) return *r;
  if (field_key(h.palette, s, vk, m) || ai_popup_key(s, vk, m.shift)) return 0;
  // The walk ends here for Ctrl whether or not a shortcut matches, so an unknown combination never
  // reaches the editor as a plain key. While a name is being edited, shortcuts are swallowed
  // without running.
  if (m.ctrl) {
    if (!s.tree_inline_edit) ctrl_shortcut_key(s, vk, m.shift, m.alt);
    return 0;
  }
  // F5 and F9 count only without modifiers; with Shift or Alt they continue down the chain.
  if (!m.alt && !m.shift && (vk == win::VK_F5 || vk == win::VK_F9)) {
    // The palette prints F5 and F9 on these two commands.
    dispatch_menu_command(s, vk == win::VK_F5 ? CommandId::Run : CommandId::Debug, s.window);
    invalidate_window(s);
    return 0;
  }
  if (m.alt && alt_history_key(s, vk)) return 0;
  const bool tree_focus = slot_true(h.tree_has_focus, s);
  // Must come before the editing keys: with the focus in the tree, Delete removes the selected
  // entry and not text in the document.
  if (vk == win::VK_DELETE && tree_focus && !s.tree_inline_edit) {
    if (h.delete_tree_selection) h.delete_tree_selection(s);
    invalidate_window(s);
    return 0;
  }
  if (vk == win::VK_F2 && tree_focus) {
    if (h.start_tree_rename) h.start_tree_rename(s);
    invalidate_window(s);
    return 0;
  }
  // Keeps arrows, Home and similar keys from moving the document's caret behind the open name box.
  if (s.tree_inline_edit) return 0;
  if (ai_input_key(s, vk)) return 0;
  editor_edit_key(s, vk, m.shift);
  return 0;
}

LRESULT sys_key_down(EditorState& s, win::WPARAM wparam, win::LPARAM lparam) {
  const auto vk = static_cast<std::uint32_t>(wparam & 0xFFFF);
  // During a composition even the Alt arrows go to the default procedure, which also handles
  // system keys such as Alt+F4.
  if (!ime_composition_active(s) && alt_history_key(s, vk)) return 0;
  return win::def_window_proc(s.window, win::WM_SYSKEYDOWN, wparam, lparam);
}

}  // namespace kelvra
