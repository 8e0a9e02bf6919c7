/*
 * Handles the keys that move, delete, confirm or cancel in whatever has the focus. editor_edit_key
 * asks the focused terminal first, then the open history window, then the chat message list, and
 * passes what is left to shared_key, which serves the find bar, the AI input and the document.
 * ai_input_key is a separate entry for caret movement and Delete inside the AI input. Cursors in
 * the panel's text boxes are byte offsets that must stay on UTF-8 character boundaries, which is
 * why movement goes through boundary helpers.
 */
#include "app/window/keyboard/editing_keys.h"

#include <algorithm>

#include "ai_panel/conversation_history.h"
#include "ai_panel/panel_input.h"
#include "app/editor/clipboard.h"
#include "app/editor/cursor.h"
#include "app/editor/editing.h"
#include "app/editor/find.h"
#include "app/editor/tabs.h"
#include "app/editor/text_nav.h"
#include "app/editor/viewport.h"
#include "app/editor_state.h"
#include "app/terminal/terminal_session.h"
#include "app/window/chat_input.h"
#include "app/window/focus.h"
#include "app/window/input_hooks.h"
#include "app/window/keyboard/key_support.h"
#include "app/window_timers.h"
#include "base/text.h"
#include "platform/win/window.h"

namespace kelvra {

namespace win = platform::win;

namespace {

void caret_repaint(EditorState& s) { push_repaint_request(s.repaint_requests, {RepaintKind::Caret}); }

// ---- AI input cursor ----

std::size_t next_boundary(std::string_view text, std::size_t at) {
  // Advances by at least one byte, so a reported length of 0 cannot leave the cursor stuck, and
  // stops at the end. In "a中" position 1 goes to 4.
  return at >= text.size() ? text.size() : std::min(text.size(), at + std::max<std::size_t>(utf8_char_len(text, at), 1));
}
std::size_t previous_boundary(std::string_view text, std::size_t at) {
  // Looks up the start of the character that holds the byte before the cursor: in "a中" position 4
  // looks at byte 3 and goes to 1.
  return at == 0 ? 0 : utf8_char_start(text, std::min(at, text.size()) - 1);
}

// ---- history window fields ----

bool history_field_key(EditorState& s, std::uint32_t vk) {
  AiPanel& p = s.ai;
  // Renaming wins over the search box, so at most one of the two texts is edited. With neither
  // active just Escape is taken here, and other keys go on to the shared table.
  const bool renaming = p.rename_target.has_value();
  const bool searching =
      !renaming && input_hooks().ai_history_search_focused && input_hooks().ai_history_search_focused(s);
  if (!renaming && !searching) {
    if (vk != win::VK_ESCAPE) return false;
    reset_panel_transients(p);
    invalidate_window(s);
    return true;
  }
  std::string& text = renaming ? p.rename_text : p.history_search;
  std::size_t& cursor = renaming ? p.rename_cursor : p.history_search_cursor;
  switch (vk) {
    case win::VK_BACK: renaming ? rename_box_backspace(p) : search_box_backspace(p); break;
    case win::VK_RETURN:
      if (renaming) {
        // A failed rename shows its error message in the status bar instead of the success text.
        auto r = commit_rename(p);
        s.status_text = r ? std::string("已重命名对话") : r.error().message;
      } else {
        const auto items = filter_history(p);
        // A page holds six entries, so Enter on page 2 opens the entry at index 12 of the filtered
        // list. An empty list or a page past its end opens nothing.
        const std::size_t first = 6 * p.history_page;
        if (first < items.size()) {
          open_history_entry(p, items[first]);
          reset_panel_transients(p);
        }
      }
      break;
    // Escape leaves one level at a time: it ends the rename or the search focus, and a further
    // press with neither active resets the panel.
    case win::VK_ESCAPE:
      if (renaming) cancel_rename(p);
      else if (input_hooks().blur_ai_history_search) input_hooks().blur_ai_history_search(s);
      break;
    case win::VK_END: cursor = text.size(); break;
    case win::VK_HOME: cursor = 0; break;
    case win::VK_LEFT:
      if (renaming) cursor = previous_boundary(text, cursor);
      else search_cursor_left(p);
      break;
    case win::VK_RIGHT:
      if (renaming) cursor = next_boundary(text, cursor);
      else search_cursor_right(p);
      break;
    default: return false;
  }
  invalidate_window(s);
  return true;
}

// ---- chat message list ----

enum class ListOutcome { Done, Shared, Ignored };

ListOutcome message_list_key(EditorState& s, std::uint32_t vk) {
  // A list shorter than its view may report a negative limit; clamp needs an upper bound that is
  // not below the lower one.
  const float max = std::max(s.ai.max_scroll, 0.0f);
  auto scroll_by = [&](float step) {
    // From position 100 a Page Up of 400 gives -300, which becomes 0. Scrolling by a step also
    // ends following the newest message, even when it lands at the bottom; just the End key turns
    // that on again.
    s.ai.scroll = std::clamp(s.ai.scroll + step, 0.0f, max);
    s.ai.follow_bottom = false;
  };
  switch (vk) {
    case win::VK_PRIOR: scroll_by(-400); break;
    case win::VK_NEXT: scroll_by(400); break;
    case win::VK_UP: scroll_by(-40); break;
    case win::VK_DOWN: scroll_by(40); break;
    case win::VK_HOME:
      s.ai.scroll = 0;
      s.ai.follow_bottom = false;
      break;
    case win::VK_END:
      s.ai.scroll = max;
      s.ai.follow_bottom = true;
      break;
    // Shared sends the key on to shared_key, while Ignored makes editor_edit_key drop it, so other
    // keys do not reach the document while the message list has the focus.
    case 0x72:  // F3
    case win::VK_BACK:
    case win::VK_TAB:
    case win::VK_RETURN:
    case win::VK_ESCAPE:
    case win::VK_LEFT:
    case win::VK_RIGHT:
    case win::VK_DELETE: return ListOutcome::Shared;
    default: return ListOutcome::Ignored;
  }
  invalidate_window(s);
  return ListOutcome::Done;
}

// ---- shared table ----

// Before a caret key: without Shift the selection goes; with Shift one
// starts at the caret.
void begin_caret_move(EditorState& s, bool shift) {
  Selection& sel = s.document.selection;
  if (!shift) {
    sel = Selection{};
  } else if (!selection_counts(sel)) {
    sel = Selection{true, s.document.caret, true, s.document.caret};
  }
}
void end_caret_move(EditorState& s, bool shift) {
  // The anchor set by begin_caret_move stays put, so the selection grows or shrinks at the caret's
  // end. The two calls must enclose the movement.
  if (shift && selection_counts(s.document.selection)) s.document.selection.head = s.document.caret;
}

void move_vertically(EditorState& s, bool down) {
  DocumentState& d = s.document;
  const std::uint64_t line = d.caret.line;
  // On the first or last line the caret stays, but it is still scrolled into view. The column is
  // fitted to the target line, since that line may be shorter than the current one.
  if (down ? line + 1 < d.buffer.line_count : line > 0)
    set_caret(s, clamp_position(d.buffer, {down ? line + 1 : line - 1, d.caret.column}));
  scroll_caret_into_view(s);
  caret_repaint(s);
}

void accept_inline_suggestion(EditorState& s, const InlineSuggestion& sug) {
  DocumentState& d = s.document;
  // The offset and the later caret position are worked out before the buffer changes. A caret at
  // {3, 4} and the text "foo()" give {3, 9}.
  const std::uint64_t at = position_offset(d.buffer, d.caret);
  const TextPosition after{d.caret.line, d.caret.column + sug.text.size()};
  // One group of its own: a single undo takes the suggestion back out.
  history_open_group(d.history);
  piece_table_insert(d.buffer, at, sug.text);
  history_record_insert(d.history, at, sug.text, d.caret, after);
  history_close_group(d.history);
  set_caret(s, clamp_position(d.buffer, after));
  mark_edit(s);
  after_edit(s);
}

void document_tab(EditorState& s) {
  DocumentState& d = s.document;
  // The suggestion is taken out before anything else, so Tab uses it up whether or not it still
  // fits. It is accepted just when the caret stands exactly where it was offered; an outdated one
  // is dropped with a caret repaint and Tab inserts spaces as usual.
  std::optional<InlineSuggestion> sug = std::move(d.inline_suggestion);
  d.inline_suggestion.reset();
  if (sug && sug->line == d.caret.line && sug->column == d.caret.column && !sug->text.empty()) {
    accept_inline_suggestion(s, *sug);
    return;
  }
  if (sug) caret_repaint(s);
  if (selection_counts(d.selection)) delete_selection(s);
  insert_tab_spaces(s);
}

void shared_key(EditorState& s, std::uint32_t vk, bool shift) {
  FindState& f = s.find;
  // A hidden bar may still hold a focused field number, so it counts as 0 unless the bar is shown.
  const std::uint8_t field = f.shown ? f.focused_field : 0;
  const bool terminal = focused_terminal(s) != nullptr;
  const bool ai_input = s.ai.input_focused;
  const bool not_loaded = input_hooks().document_not_loaded && input_hooks().document_not_loaded(s);
  // The document changes only while it has the focus, never through a field in front of it.
  const bool doc = !not_loaded && active_tab_shows_text(s) && document_has_focus(s);
  DocumentState& d = s.document;
  switch (vk) {
    case win::VK_BACK:
      if (terminal) break;
      if (ai_input) {
        input_backspace(s.ai);
        repaint_chat_input(s);
        // The chat input has requested its own repaint, so the whole window is not invalidated.
        return;
      }
      if (field == 1) {
        pop_last_char(f.query);
        find_update_matches(f, d);
      } else if (field == 2) pop_last_char(f.replacement);
      else if (doc) selection_counts(d.selection) ? delete_selection(s) : backspace_all_cursors(s);
      break;
    case win::VK_TAB:
      if (field == 1) f.focused_field = f.replace_row_shown ? 2 : 1;
      else if (field == 2) f.focused_field = 1;
      else if (!ai_input && doc) document_tab(s);  // the AI input has no use for Tab
      break;
    case win::VK_RETURN:
      if (terminal) break;
      if (ai_input) {
        if (input_hooks().submit_ai_input) input_hooks().submit_ai_input(s);
        // Started for each Enter in the AI input, whether or not a submit slot is installed.
        win::set_timer(s.window, TIMER_ACTIVITY, 80);
      } else if (field == 1) find_next(f, d);
      else if (field == 2) {
        // The current match is replaced before moving on, so repeated Enter presses work through
        // the matches one by one.
        find_replace_current(s);
        find_next(f, d);
      } else if (doc) {
        if (selection_counts(d.selection)) delete_selection(s);
        insert_newline_indent(s);
      }
      break;
    case win::VK_ESCAPE:
      // The focused field is cleared together with the bar, so that opening it again does not
      // start from an old field number.
      f.shown = false;
      f.replace_row_shown = false;
      f.focused_field = 0;
      break;
    case win::VK_PRIOR:
    case win::VK_NEXT: {
      // The step is 24 short of the view height, so neighbouring pages overlap: a view of 624
      // scrolls by 600.
      const float page = editor_view_height(s) - 24;
      scroll_editor_vertically(s, vk == win::VK_PRIOR ? -page : page);
      break;
    }
    case win::VK_END:
    case win::VK_HOME:
    case win::VK_LEFT:
    case win::VK_RIGHT:
    case win::VK_UP:
    case win::VK_DOWN:
      // With a field in front, an unloaded document or a tab without text, the caret stays where
      // it is.
      if (!doc) break;
      begin_caret_move(s, shift);
      if (vk == win::VK_END) {
        if (const auto line = line_extent(d.buffer, d.caret.line)) set_caret(s, {d.caret.line, line->length});
        caret_repaint(s);
      } else if (vk == win::VK_HOME) {
        const auto bytes = piece_table_line_bytes(d.buffer, d.caret.line).value_or(std::string());
        // The number of leading white space bytes, 4 for a line indented by four spaces. The flag
        // tells cursor_smart_home whether the caret already stands at the first character after
        // the indent.
        const std::size_t blanks = bytes.size() - trim_white_space_start(bytes).size();
        cursor_smart_home(s, d.caret.column == blanks);
      } else if (vk == win::VK_LEFT) cursor_left(s);
      else if (vk == win::VK_RIGHT) cursor_right(s);
      else move_vertically(s, vk == win::VK_DOWN);
      end_caret_move(s, shift);
      break;
    case win::VK_DELETE:
      if (doc) selection_counts(d.selection) ? delete_selection(s) : delete_at_caret(s);
      break;
    case 0x72:  // F3
      shift ? find_previous(f, d) : find_next(f, d);
      break;
    default: return;
  }
  invalidate_window(s);
}

}  // namespace

bool terminal_edit_key(TerminalSession& t, std::uint32_t vk) {
  std::string_view bytes;
  switch (vk) {
    // These keys count as handled although nothing is written to the session here; returning false
    // would let them go on to the tables behind the terminal.
    case win::VK_BACK:
    case win::VK_DELETE:
    case win::VK_LEFT:
    case win::VK_RIGHT:
    case win::VK_UP:
    case win::VK_DOWN: return true;
    case win::VK_RETURN:
      // Enter drops the scroll back into earlier output, so the view returns to the newest lines.
      t.scroll_offset = 0;
      terminal_enter(t);
      return true;
    case win::VK_TAB:
      // In line input mode the tab goes into the queue and into the visible input line, which must
      // be redrawn; otherwise the session gets it directly.
      if (t.line_input) {
        t.queued_input += '\t';
        t.input_line += '\t';
        terminal_refresh_input_line(t);
      } else {
        send_bytes(t, "\t");
      }
      return true;
    // Home and End are sent as the usual terminal escape sequences, ESC [ H and ESC [ F.
    case win::VK_END: bytes = "\x1B[F"; break;
    case win::VK_HOME: bytes = "\x1B[H"; break;
    default: return false;
  }
  if (t.line_input) t.queued_input += bytes;
  else send_bytes(t, bytes);
  return true;
}

bool ai_input_key(EditorState& s, std::uint32_t vk) {
  AiPanel& p = s.ai;
  if (!p.input_focused) return false;
  // The cursor is brought back inside the text first, since the text may have become shorter than
  // the stored offset.
  p.input_cursor = std::min(p.input_cursor, p.input.size());
  switch (vk) {
    case win::VK_END: p.input_cursor = p.input.size(); break;
    case win::VK_HOME: p.input_cursor = 0; break;
    case win::VK_LEFT: p.input_cursor = previous_boundary(p.input, p.input_cursor); break;
    case win::VK_RIGHT: p.input_cursor = next_boundary(p.input, p.input_cursor); break;
    case win::VK_DELETE:
      // Removes the bytes up to the next boundary, so a multi-byte character goes as a whole. At
      // the end of the text nothing is erased.
      if (p.input_cursor < p.input.size()) p.input.erase(p.input_cursor, next_boundary(p.input, p.input_cursor) - p.input_cursor);
      break;
    // Backspace and Enter are refused here; shared_key has its own branches for them while the AI
    // input is focused.
    default: return false;
  }
  // Shows the caret at once after a key, so it does not move during the hidden half of its blink.
  p.caret_visible = true;
  repaint_chat_input(s);
  return true;
}

void editor_edit_key(EditorState& s, std::uint32_t vk, bool shift) {
  if (TerminalSession* t = focused_terminal(s)) {
    // A key the terminal does not take, such as Page Up or Escape, goes on to the checks below.
    if (terminal_edit_key(*t, vk)) {
      push_bottom_panel_damage(s);
      invalidate_window(s);
      return;
    }
  }
  if (s.ai.history_open && history_field_key(s, vk)) return;
  const bool panel_focused = input_hooks().ai_panel_focused && input_hooks().ai_panel_focused(s);
  // The message list gets keys just when the panel has the focus but neither its input nor the
  // history window is in use.
  if (panel_focused && !s.ai.input_focused && !s.ai.history_open) {
    const ListOutcome o = message_list_key(s, vk);
    if (o != ListOutcome::Shared) return;
  }
  shared_key(s, vk, shift);
}

}  // namespace kelvra
