/*
 * Turns UTF-16 input units into characters and gives each one to the text field that has the
 * focus, or else to the document. A unit first passes join_char_unit, which keeps a half-finished
 * pair per thread between calls; the finished character then goes to route_typed_char, which walks
 * the chain in field_char and falls back to editor_char. Pasted text enters the same chain through
 * type_into_focused_field. The order of the chain decides which field wins when several are open
 * at once.
 */
#include "app/window/keyboard/char_input.h"

#include "ai_panel/panel_input.h"
#include "app/editor/editing.h"
#include "app/editor/find.h"
#include "app/editor/tabs.h"
#include "app/editor/tree_view.h"
#include "app/editor_state.h"
#include "app/terminal/terminal_session.h"
#include "app/window/chat_input.h"
#include "app/window/focus.h"
#include "app/window/input_hooks.h"
#include "app/window/keyboard/key_support.h"
#include "base/log.h"
#include "base/text.h"

namespace kelvra {

namespace {

constexpr const char* kTarget = "kelvra_win32::window::keyboard";

struct PendingSurrogate {
  bool pending = false;
  std::uint16_t high = 0;
};
thread_local PendingSurrogate pending_high_surrogate;

// A field counts as focused just when it can also take characters: without an insert_char slot it
// is passed over and the next field gets its chance.
bool field_focused(const TextFieldHooks& f, const EditorState& s) { return f.focused && f.insert_char && f.focused(s); }

bool offer_field(const TextFieldHooks& f, EditorState& s, char32_t c) {
  if (!field_focused(f, s)) return false;
  f.insert_char(s, c);
  invalidate_window(s);
  return true;
}

std::string utf8_of(char32_t c) {
  std::string out;
  append_utf8(out, c);
  return out;
}

bool insert_tree_edit_char(EditorState& s, char32_t c) {
  if (!s.tree_inline_edit) return false;
  append_utf8(s.tree_inline_edit->name, c);
  damage_tree_panel(s);  // the files view, in the workbench column
  invalidate_window(s);
  return true;
}

bool search_panel_char(EditorState& s, char32_t c) {
  if (!s.search_panel.shown) return false;
  append_utf8(s.search_panel.query, c);
  invalidate_window(s);
  return true;
}

bool new_project_char(EditorState& s, char32_t c) {
  if (!s.new_project.open) return false;
  append_utf8(s.new_project.name, c);
  s.new_project.error.reset();
  invalidate_window(s);
  return true;
}

bool find_bar_char(EditorState& s, char32_t c) {
  FindState& f = s.find;
  if (!f.shown || f.focused_field == 0) return false;
  if (f.focused_field != 1) {
    append_utf8(f.replacement, c);
    invalidate_window(s);
    return true;
  }
  // Each new character searches again, so the match index restarts at 0 and the caret jumps to the
  // first match. With no match the caret and the selection stay as they were.
  append_utf8(f.query, c);
  find_update_matches(f, s.document);
  f.current = 0;
  if (!f.matches.empty()) {
    set_caret(s, f.matches.front());
    s.document.selection = Selection{};
  }
  invalidate_window(s);
  return true;
}


bool terminal_char(EditorState& s, char32_t c) {
  TerminalSession* t = focused_terminal(s);
  if (!t) return false;
  KLOG_DEBUG(kTarget, "oc_terminal: 检查终端焦点", {{"ch", static_cast<std::uint32_t>(c)}, {"focused", true}});
  terminal_send_char(*t, c);
  push_bottom_panel_damage(s);
  invalidate_window(s);
  return true;
}

bool ai_inline_field_active(const EditorState& s) {
  if (!s.ai.history_open) return false;
  if (s.ai.rename_target) return true;
  return input_hooks().ai_history_search_focused && input_hooks().ai_history_search_focused(s);
}

void insert_at_cursor(std::string& text, std::size_t& cursor, std::string_view bytes) {
  // The cursor counts bytes. One past the end is pulled back first, because insert throws for such
  // a position: "ab" with cursor 9 inserts at 2, and a three-byte character then leaves the cursor
  // at 5.
  cursor = std::min(cursor, text.size());
  text.insert(cursor, bytes);
  cursor += bytes.size();
}

bool ai_inline_field_char(EditorState& s, char32_t c) {
  if (!ai_inline_field_active(s)) return false;
  const std::string bytes = utf8_of(c);
  if (s.ai.rename_target) {
    insert_at_cursor(s.ai.rename_text, s.ai.rename_cursor, bytes);
  } else {
    insert_at_cursor(s.ai.history_search, s.ai.history_search_cursor, bytes);
    // A changed search gives a different result list, on which the old page number could lie past
    // the end.
    s.ai.history_page = 0;
  }
  invalidate_window(s);
  return true;
}

bool ai_input_char(EditorState& s, char32_t c) {
  if (!s.ai.input_focused) return false;
  insert_input_text(s.ai, utf8_of(c));
  repaint_chat_input(s);
  return true;
}

}  // namespace

std::optional<char32_t> join_char_unit(std::uint16_t unit) {
  PendingSurrogate& p = pending_high_surrogate;
  if (unit >= 0xD800 && unit <= 0xDBFF) {
    p = {true, unit};
    return std::nullopt;
  }
  char32_t c = unit;
  // D83D followed by DE00 gives (0x3D << 10) + 0x200 + 0x10000 = 0x1F600. A low half with nothing
  // pending stays a surrogate and is refused below.
  if (unit >= 0xDC00 && unit <= 0xDFFF && p.pending)
    c = (static_cast<char32_t>(p.high - 0xD800) << 10) + (unit - 0xDC00) + 0x10000;
  // A unit that is not a high half ends the wait, so a stray half cannot join a later character.
  p.pending = false;
  // Enter, Tab and Backspace also arrive as the units 0x0D, 0x09 and 0x08. They are handled as
  // keys, so letting them through would insert them as text as well.
  if (unit < 0x20 || unit == 0x7F) return std::nullopt;
  if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) return std::nullopt;
  return c;
}

void reset_char_join() { pending_high_surrogate = {}; }

bool editor_char(EditorState& s, char32_t c) {
  if (!active_tab_shows_text(s)) return false;
  if (s.document.language == LanguageId::Markdown && s.markdown_preview) return false;
  if (input_hooks().document_not_loaded && input_hooks().document_not_loaded(s)) return false;
  type_char_at_cursors(s, c);
  invalidate_window(s);
  return true;
}

// Repeats the conditions of field_char without inserting anything. A field added to one must be
// added to the other, or the composition is drawn in the document while its text goes to the
// field.
bool text_field_before_editor_focused(EditorState& s, CharSource source) {
  const InputHooks& h = input_hooks();
  return s.tree_inline_edit || field_focused(h.settings_form, s) || field_focused(h.eval_config, s) ||
         s.search_panel.shown || field_focused(h.clone_dialog, s) || s.new_project.open ||
         field_focused(h.palette, s) || (s.find.shown && s.find.focused_field != 0) ||
         (source == CharSource::Typed && focused_terminal(s)) || ai_inline_field_active(s) || s.ai.input_focused;
}

namespace {

// The fields in their fixed order; true when one took the character.
bool field_char(EditorState& s, char32_t c, CharSource source) {
  const InputHooks& h = input_hooks();
  return insert_tree_edit_char(s, c) || offer_field(h.settings_form, s, c) || offer_field(h.eval_config, s, c) ||
         search_panel_char(s, c) || offer_field(h.clone_dialog, s, c) || new_project_char(s, c) ||
         offer_field(h.palette, s, c) || find_bar_char(s, c) ||
         (source == CharSource::Typed && terminal_char(s, c)) || ai_inline_field_char(s, c) || ai_input_char(s, c);
}

}  // namespace

void route_typed_char(EditorState& s, char32_t c, CharSource source) {
  if (field_char(s, c, source)) return;
  // A focused field that takes no characters (the terminal with text from
  // the input method) does not hand them to the document behind it.
  if (document_has_focus(s)) editor_char(s, c);
}

void type_into_focused_field(EditorState& s, std::string_view text) {
  if (document_has_focus(s)) return;
  // The chain is asked anew for each character, and "a\nb" reaches the field as "ab".
  for (char32_t c : utf8_to_chars(text))
    if (c >= 0x20 && c != 0x7F) field_char(s, c, CharSource::Typed);
}

}  // namespace kelvra
