/*
 * Maps a key pressed with Ctrl held to its action. Each key runs through two tables in turn: the
 * first covers dialogs, panels and the palette, the second covers tabs, zoom, clipboard, search,
 * undo and carets. Before the second table acts, it drops keys that need the document's text when
 * none is shown, and keys that edit text when something other than the document has the focus; a
 * plain paste is then sent to the focused field. Operations owned by other parts go through
 * input_hooks(), and actions that change the view end in a window repaint.
 */
#include "app/window/keyboard/ctrl_shortcuts.h"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>

#include "app/commands.h"
#include "app/editor/clipboard.h"
#include "app/editor/cursor.h"
#include "app/editor/editing.h"
#include "app/editor/find.h"
#include "app/editor/tabs.h"
#include "app/editor/lsp.h"
#include "app/editor/text_nav.h"
#include "app/editor/undo.h"
#include "app/editor_state.h"
#include "app/keyboard_hook.h"
#include "app/window/later_hooks.h"
#include "app/terminal/terminal_session.h"
#include "app/window/app_messages.h"
#include "app/window/bottom_panel.h"
#include "app/window/deferred_commands.h"
#include "app/window/focus.h"
#include "app/window/input_hooks.h"
#include "app/window/keyboard/char_input.h"
#include "app/window/keyboard/key_support.h"
#include "app/window/mouse/new_tab_cards.h"
#include "app/window_timers.h"
#include "base/clock.h"
#include "base/text.h"
#include "platform/win/window.h"

namespace kelvra {

namespace win = platform::win;

namespace {

// The digit row and the numeric keypad count alike; the keypad codes are consecutive from
// VK_NUMPAD0, just as the digits are from '0'.
bool is_digit_key(std::uint32_t vk, std::uint32_t n) { return vk == '0' + n || vk == win::VK_NUMPAD0 + n; }

std::optional<std::uint32_t> digit_of(std::uint32_t vk) {
  for (std::uint32_t n = 0; n <= 9; ++n)
    if (is_digit_key(vk, n)) return n;
  return std::nullopt;
}


template <class F, class... A>
void call(const F& slot, A&&... args) {
  // An unset slot turns the shortcut into a no-op instead of a call through an empty function.
  if (slot) slot(std::forward<A>(args)...);
}

void caret_repaint(EditorState& s) { push_repaint_request(s.repaint_requests, {RepaintKind::Caret}); }

// Zoom keys: +1 / -1 / 0 (reset).
void zoom(EditorState& s, int direction) {
  // The pointer is null unless the document is an image and the slot is installed; the same keys
  // then change the editor's font size, by one step or back to 14.
  float* image = s.document.language == LanguageId::Image && input_hooks().image_zoom ? input_hooks().image_zoom(s)
                                                                                     : nullptr;
  if (image) {
    if (direction == 0) {
      *image = 1.0f;
      call(input_hooks().reset_image_pan, s);
    } else {
      *image = step_image_zoom(*image, direction);
    }
    return;
  }
  set_editor_font_size(s, direction == 0 ? 14.0f : s.editor_font.size + static_cast<float>(direction));
}

void select_all(EditorState& s) {
  DocumentState& d = s.document;
  const std::uint64_t last = d.buffer.line_count > 0 ? d.buffer.line_count - 1 : 0;
  const std::uint64_t end = piece_table_line_length(d.buffer, last).value_or(0);
  d.selection = Selection{true, {0, 0}, true, {last, end}};
  set_caret(s, {last, end});
}

void word_move(EditorState& s, bool right, bool shift) {
  DocumentState& d = s.document;
  if (!shift) {
    d.selection = Selection{};
  } else if (!selection_counts(d.selection)) {
    // The anchor has to be set before the caret moves: it marks where the selection began, and
    // after the move just the head follows the caret.
    d.selection = Selection{true, d.caret, true, d.caret};
  }
  right ? cursor_word_right(s) : cursor_word_left(s);
  if (shift) d.selection.head = d.caret;
}

// A short selection becomes the query of the bar just toggled.
void take_selection_as_query(EditorState& s, const std::optional<std::string>& sel) {
  // Length is counted in bytes, so 199 bytes are still taken and 200 are not. A refused selection
  // leaves the earlier query in place.
  if (!sel || sel->empty() || sel->size() >= 200) return;
  s.find.query = *sel;
  find_update_matches(s.find, s.document);
}

void open_find_bar(EditorState& s) {
  // The selection is read before the toggle, so the query is what was selected when the key was
  // pressed.
  const auto sel = selected_text(s);
  toggle_find(s);
  take_selection_as_query(s, sel);
}

void undo_routing(EditorState& s) {
  const auto age = input_hooks().tree_delete_age ? input_hooks().tree_delete_age(s) : std::nullopt;
  // The cast cuts off fractions: 1.9 seconds counts as 1 and restores the deleted tree entry, even
  // if the document has edits to undo. After 5 seconds the document's undo comes first, and the
  // tree deletion is restored just when the document has nothing to undo or shows no text.
  if (age && std::chrono::duration_cast<std::chrono::seconds>(*age).count() < 2) {
    call(input_hooks().undo_tree_delete, s);
  } else if (active_tab_shows_text(s) && !s.document.history.undo_stack.empty()) {
    undo_edit(s);
  } else if (age) {
    call(input_hooks().undo_tree_delete, s);
  }
}

}  // namespace

void open_explorer(EditorState& s) {
  ActivityBar& bar = s.activity_bar;
  for (std::uint64_t i = 0; i < bar.items.size(); ++i) {
    if (bar.items[i].kind != ActivityKind::Explorer) continue;
    // The old index may lie outside the list, so it is checked before its mark is cleared. If the
    // bar has no explorer item, its selection stays, but the side panel still switches below.
    if (bar.selected < bar.items.size()) bar.items[bar.selected].selected = false;
    bar.selected = i;
    bar.items[i].selected = true;
    break;
  }
  s.side_panel = SidePanel::Explorer;
  // Ctrl+B starts the same slide without this test; here a sidebar that is already shown must be
  // left alone.
  if (!s.layout.sidebar_shown) start_sidebar_slide(s.layout, steady_now());
  s.workbench.files.shown = true;  // the new-tab page shows the workspace tree
  s.status_text = "已切换到工作区";
}

namespace {

// A field of another part takes a paste as its own Ctrl+V.
bool paste_into_field(const TextFieldHooks& f, EditorState& s) {
  // The result of the key slot counts: a form that has the focus but returns false has not taken
  // the paste, and paste_into_focus goes on to the next target.
  return f.focused && f.key && f.focused(s) && f.key(s, 'V', true, false);
}

// Keys that act on the live document (its text, caret, selection or file).
bool document_key(std::uint32_t vk, bool shift, bool alt, bool terminal_focus) {
  // These answers mirror the Shift and Alt branches of second_group. A key added there that
  // touches the document belongs here too, or it would also act while the active tab shows no
  // text. Ctrl+C is left out under terminal focus because it interrupts the terminal instead of
  // copying.
  switch (vk) {
    case 'A': return !shift;
    case 'C': return !terminal_focus;
    case 'I': return shift;
    case win::VK_UP:
    case win::VK_DOWN: return alt;
    case 'F':
    case 'D': return !shift;  // with Shift: workspace search, the fix request
    case 'X':
    case 'H':
    case 'Y':
    case win::VK_OEM_2:
    case win::VK_HOME:
    case win::VK_END:
    case win::VK_LEFT:
    case win::VK_RIGHT: return true;
    case 'Z': return shift;  // redo; undo routes itself
    default: return false;
  }
}

// Keys that edit, select or move in the text that has the focus: a focused
// field's own text, never the document behind it.
bool text_edit_key(std::uint32_t vk, bool shift, bool alt, bool terminal_focus) {
  if (vk == 'F' || vk == 'H') return false;  // the find bar opens whatever has the focus
  // V and Z are added here and not in document_key because they have a use without document text:
  // a paste may go to a field, and an undo may restore a deleted tree entry.
  return document_key(vk, shift, alt, terminal_focus) || vk == 'V' || vk == 'Z';
}

void completion_request(EditorState& s) {
  const LanguageId lang = s.document.language;
  // This depends on the order of LanguageId: a language declared after TypeScript gets no
  // completion, so moving or inserting an enumerator shifts the limit.
  if (static_cast<std::uint8_t>(lang) > static_cast<std::uint8_t>(LanguageId::TypeScript)) return;
  if (!active_document_uri(s)) return;
  request_completion(s);
}

// The first group: the key acts, then the second group sees it too.
void first_group(EditorState& s, std::uint32_t vk, bool shift, bool alt) {
  // A case that returns skips the repaint at the end, but not the second table, which
  // ctrl_shortcut_key calls in either case.
  const win::Hwnd w = s.window;
  switch (vk) {
    // File dialogs wait until this handler has given the state back.
    case 'K': win::post_message(w, WM_APP_OPEN_FOLDER_DIALOG, 0, 0); break;
    case 'O': win::post_message(w, WM_APP_OPEN_FILE_DIALOG, 0, 0); break;
    case 'N':
      // The File menu shows Ctrl+Shift+N on 新建窗口: the key does what that item does.
      if (shift) dispatch_menu_command(s, CommandId::NewWindow, w);
      else call(input_hooks().open_new_project_dialog, s);
      break;
    // Saving without a path becomes Save As, marked with kSaveUntitled to tell it apart from the
    // Save As asked for with Shift.
    case 'S':
      if (!active_tab_shows_text(s)) return;
      if (shift) win::post_message(w, WM_APP_SAVE_AS_DIALOG, 0, 0);
      else if (s.document.path) call(input_hooks().save_document, s);
      else win::post_message(w, WM_APP_SAVE_AS_DIALOG, kSaveUntitled, 0);
      break;
    case win::VK_SPACE:
      if (active_tab_shows_text(s)) completion_request(s);
      return;
    case 'B': start_sidebar_slide(s.layout, steady_now()); break;
    case 'E':
      if (shift) open_explorer(s);
      else if (alt) run_new_tab_card(s, 0);  // the shortcut the new-tab page prints on its files card
      else return;
      break;
    // J and the backquote key toggle the same panel and differ in the status text. J with Shift is
    // a separate shortcut and leaves the toggle alone.
    case 'J':
    case win::VK_OEM_3:
      if (vk == 'J' && shift) {
        run_new_tab_card(s, 2);  // the shortcut the new-tab page prints on its terminal card
        break;
      }
      toggle_bottom_panel(s);
      if (vk == 'J')
        s.status_text = s.layout.bottom_panel_shown ? "底部面板已打开 (Ctrl+J 关闭)" : "底部面板已关闭";
      else
        s.status_text = s.layout.bottom_panel_shown ? "终端已打开 (Ctrl+` 关闭, Ctrl+C 中断)" : "终端已关闭";
      break;
    // The string is the text the palette starts with: ">" with Shift, empty without. Ctrl+G in the
    // second table uses ":" in the same way.
    case 'P': call(input_hooks().open_palette, s, std::string(shift ? ">" : "")); break;
    case 'V':
      // The plain paste belongs to the second table, which sees this key next.
      if (!shift) return;
      call(input_hooks().toggle_markdown_preview, s);
      break;
    case win::VK_OEM_COMMA: call(input_hooks().open_settings_tab, s); break;
    default: return;
  }
  invalidate_window(s);
}

void second_group(EditorState& s, std::uint32_t vk, bool shift, bool alt) {
  DocumentState& d = s.document;
  // Read after the first table has run, so a focus change made there already counts.
  const bool terminal_focus = focused_terminal(s) != nullptr;
  if (!active_tab_shows_text(s) && document_key(vk, shift, alt, terminal_focus)) return;
  // Ctrl+F and Ctrl+H pass this test, as do the tab, zoom and panel keys, so they work from inside
  // a field. Ctrl+X in a field ends here and cuts nothing from the document.
  if (!document_has_focus(s) && text_edit_key(vk, shift, alt, terminal_focus)) {
    // The fields keep no undo and no selection: a paste is all they take.
    // An empty clipboard leaves the terminal as it was, unrepainted.
    if (vk == 'V' && !shift && !(terminal_focus && !s.ai.input_focused && !read_clipboard_text())) {
      paste_into_focus(s);
      invalidate_window(s);
    }
    return;
  }
  const std::size_t tab_count = s.tabs.size();
  // With five tabs, Ctrl+3 activates index 2, Ctrl+9 the last one at index 4, and Ctrl+7 does
  // nothing. Zero resets the zoom.
  if (const auto n = digit_of(vk)) {
    if (*n == 0) zoom(s, 0);
    else if (*n == 9 && tab_count >= 1) call(input_hooks().activate_tab, s, tab_count - 1);
    else if (*n <= 8 && tab_count >= *n) call(input_hooks().activate_tab, s, std::size_t{*n - 1});
    else return;
    invalidate_window(s);
    return;
  }
  switch (vk) {
    case win::VK_OEM_PLUS:
    case win::VK_ADD: zoom(s, 1); break;
    case win::VK_OEM_MINUS:
    case win::VK_SUBTRACT: zoom(s, -1); break;
    case 'G': call(input_hooks().open_palette, s, std::string(":")); break;
    case 'A':
      if (shift) {
        s.layout.right_panel_shown = !s.layout.right_panel_shown;
        // A panel whose width is below 1 would open invisible, so it gets a default width.
        if (s.layout.right_panel_shown && s.layout.right_panel_width < 1.0f) s.layout.right_panel_width = 320.0f;
        s.status_text = s.layout.right_panel_shown ? "AI 面板已打开" : "AI 面板已关闭";
      } else {
        select_all(s);
      }
      break;
    case win::VK_TAB:
      if (tab_count < 2) return;
      // Going back adds tab_count - 1 instead of subtracting 1, which would wrap around below zero
      // in unsigned arithmetic. With four tabs and index 0 active, Shift gives (0 + 3) % 4 = 3;
      // from index 3 without Shift, 4 % 4 = 0.
      call(input_hooks().activate_tab, s,
           static_cast<std::size_t>((s.active_tab + (shift ? tab_count - 1 : 1)) % tab_count));
      break;
    case 'W':
    case win::VK_F4: call(input_hooks().close_active_tab_with_prompt, s); break;
    case 'C':
      if (TerminalSession* t = focused_terminal(s)) {
        // In line input mode the interrupt byte joins the queued input and a new prompt line is
        // started here; otherwise it is sent to the session directly.
        if (t->line_input) {
          t->queued_input += '\x03';
          terminal_new_prompt_line(*t);
        } else {
          send_bytes(*t, "\x03");
        }
        s.status_text = "终端已中断 (Ctrl+C)";
      } else {
        copy_selection(s);
      }
      break;
    case 'X': cut_selection(s); break;
    case 'V':
      // The first table has already toggled the preview for this key press.
      if (shift) return;  // Ctrl+Shift+V toggles the Markdown preview, as its menu item does: no paste
      paste_into_focus(s);
      break;
    case 'F':
      // The palette prints Ctrl+Shift+F on the workspace search.
      if (shift) dispatch_menu_command(s, CommandId::WorkspaceSearch, s.window);
      else open_find_bar(s);
      break;
    case 'H': toggle_replace(s); break;
    case 'Z': shift ? redo_edit(s) : undo_routing(s); break;
    case 'Y': redo_edit(s); break;
    case 'T':
      if (shift) call(input_hooks().reopen_closed_tab, s);
      else run_new_tab_card(s, 1);  // the shortcut the new-tab page prints on its browser card
      break;
    case 'D':
      // The palette prints Ctrl+Shift+D on the request to fix the file's problems.
      if (shift) dispatch_menu_command(s, CommandId::AiFixDiagnostics, s.window);
      else add_next_occurrence(s);
      break;
    case win::VK_OEM_2: toggle_line_comment(s); break;
    case win::VK_HOME:
      // The selection goes whether or not Shift is held; unlike the word moves, this key does not
      // extend it.
      d.selection = Selection{};
      set_caret(s, {0, 0});
      scroll_caret_into_view(s);
      caret_repaint(s);
      break;
    case win::VK_END: {
      const std::uint64_t last = d.buffer.line_count > 0 ? d.buffer.line_count - 1 : 0;
      d.selection = Selection{};
      set_caret(s, {last, piece_table_line_length(d.buffer, last).value_or(d.caret.column)});
      scroll_caret_into_view(s);
      caret_repaint(s);
      break;
    }
    case win::VK_LEFT:
    case win::VK_RIGHT: word_move(s, vk == win::VK_RIGHT, shift); break;
    case win::VK_UP:
    case win::VK_DOWN:
      // Up and Down add carets just with Alt; Ctrl alone leaves the document untouched.
      if (!alt) return;
      vk == win::VK_UP ? add_cursor_above(s) : add_cursor_below(s);
      break;
    case 'I':
      if (!shift) return;
      call(input_hooks().insert_inline_snippet, s);
      break;
    case 'L':
      // 0x0C is the form feed, which shells commonly take as a request to clear the screen.
      // Without terminal focus the key does nothing.
      if (TerminalSession* t = focused_terminal(s)) send_bytes(*t, "\x0C");
      else return;
      break;
    default: return;
  }
  invalidate_window(s);
}

}  // namespace

void toggle_bottom_panel(EditorState& s) {
  WindowLayout& l = s.layout;
  if (l.bottom_panel_shown) {
    hide_bottom_panel(s);
    return;
  }
  l.bottom_panel_shown = true;
  TerminalSession* t = input_hooks().terminal ? input_hooks().terminal(s) : nullptr;
  // The space left by the visible bars, kept from going negative in a very small window.
  const float available = std::max(l.height - shown_size(l.title_bar_height, l.title_bar_shown) -
                                       shown_size(l.menu_bar_height, l.menu_bar_shown) -
                                       shown_size(l.status_bar_height, l.status_bar_shown),
                                   0.0f);
  // The upper limit is applied last and beats the minimum: 900 available gives 450, 150 gives 100,
  // and 60 gives 60.
  l.bottom_panel_height = std::min(std::max(available * 0.5f, 100.0f), available);
  if (t) {
    t->focused = true;
    set_hook_terminal_focus(s.window, true);
  }
  // These two slots are called even when no terminal was found above; just the focus step depends
  // on one.
  call(input_hooks().set_terminal_input_mode, s, true);
  call(input_hooks().ensure_terminal_shell, s);
  win::set_timer(s.window, TIMER_ANIMATION, 16);
}

void add_next_occurrence(EditorState& s) {
  DocumentState& d = s.document;
  const PieceTable& b = d.buffer;
  const auto line_text = piece_table_line_bytes(b, d.caret.line).value_or(std::string());
  const auto line_start = line_extent(b, d.caret.line);
  // Without an extent for the caret's line there is no offset to search from, so nothing changes.
  if (!line_start) return;
  std::string needle;
  std::uint64_t search_from = 0;
  const Selection& sel = d.selection;
  if (sel.present && sel.active) {
    // The needle is taken from a single line, so a selection across lines adds no caret.
    if (sel.anchor.line != sel.head.line) return;
    const auto text = piece_table_line_bytes(b, sel.anchor.line).value_or(std::string());
    const std::uint64_t from = std::min<std::uint64_t>(sel.anchor.column, text.size());
    const std::uint64_t to = std::min<std::uint64_t>(sel.head.column, text.size());
    // An empty needle would match at once at the search position and add a caret that marks
    // nothing.
    if (from >= to) return;
    needle = text.substr(from, to - from);
    search_from = position_offset(b, {sel.anchor.line, 0}) + to;
  } else {
    std::size_t col = std::min<std::size_t>(d.caret.column, line_text.size());
    // The caret column is a byte offset; it is moved to the start of its character so that
    // decoding does not begin in the middle of one.
    if (col < line_text.size()) col = utf8_char_start(line_text, col);
    std::size_t len = 0;
    if (col >= line_text.size() || !is_editor_word_char(decode_char_at(line_text, col, len))) return;
    std::size_t start = col, end = col;
    // Walks back one whole character at a time while the characters belong to the word; the loop
    // after it does the same forwards. A caret at the line's end or on a non-word character has
    // already returned.
    while (start > 0) {
      const std::size_t prev = char_start_before(line_text, start);
      if (!is_editor_word_char(decode_char_at(line_text, prev, len))) break;
      start = prev;
    }
    while (end < line_text.size() && is_editor_word_char(decode_char_at(line_text, end, len))) end += std::max<std::size_t>(len, 1);
    needle = line_text.substr(start, end - start);
    search_from = line_start->start + end;
  }
  const std::uint64_t total = piece_table_text_length(b);
  search_from = std::min(search_from, total);
  // The search runs from the end of the needle to the end of the text and does not wrap. In "foo
  // bar foo" with the caret in the first word, search_from is 3, the hit lies 5 bytes on, and p is
  // 8.
  const std::string rest = piece_table_bytes_range(b, search_from, total);
  const std::size_t hit = rest.find(needle);
  if (hit == std::string::npos) return;
  const std::uint64_t p = search_from + hit;
  const std::uint64_t line = line_of_offset(b.line_index, p);
  const TextPosition at{line, p - position_offset(b, {line, 0})};
  CaretSet& set = s.document.carets;
  // With a single caret the list may not hold its current position, so it is rebuilt from the live
  // caret before the new one is added.
  if (set.carets.size() <= 1) {
    set.carets.assign(1, d.caret);
    set.selections.assign(1, std::nullopt);
  }
  set.carets.push_back(at);
  // Carets and selections are matched by index, so both lists must keep the same length.
  set.selections.resize(set.carets.size());
  set.primary = set.carets.size() - 1;
  d.caret = at;
  // Selecting the hit makes the next press search from its end, so repeated presses walk through
  // the text.
  d.selection = Selection{true, at, true, {at.line, at.column + needle.size()}};
  // Counts the added carets without the first one: after the first press the list holds two and
  // the message says 1.
  s.status_text = fmt::format("已添加光标（共 {} 处）", set.carets.size() - 1);
}

// The first target that applies takes the paste. The terminal gets the clipboard's bytes
// unchanged, line breaks included, while other fields get them through type_into_focused_field,
// which drops control characters. A clipboard without text leaves the terminal and those fields
// unchanged.
void paste_into_focus(EditorState& s) {
  const InputHooks& h = input_hooks();
  if (paste_into_field(h.settings_form, s) || paste_into_field(h.eval_config, s)) return;
  if (s.ai.input_focused) {
    call(h.paste_into_ai_input, s);
  } else if (TerminalSession* t = focused_terminal(s)) {
    if (auto text = read_clipboard_text()) send_bytes(*t, *text);
  } else if (!document_has_focus(s)) {
    if (auto text = read_clipboard_text()) type_into_focused_field(s, *text);
  } else if (active_tab_shows_text(s)) {
    paste_clipboard_text(s);
  }
}

// The order matters for Ctrl+V, which has a case in both tables: with Shift the first one acts and
// the second declines, without Shift it is the other way round.
void ctrl_shortcut_key(EditorState& s, std::uint32_t vk, bool shift, bool alt) {
  first_group(s, vk, shift, alt);
  second_group(s, vk, shift, alt);
}

}  // namespace kelvra
