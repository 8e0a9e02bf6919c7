/*
 * Delivers input-method text to the field that should receive it, both while it is being composed
 * and once it is committed. Composition updates and clears share route_composition, which tries
 * the tree's name box, the AI panel and a new-tab hook before it falls back to the document.
 * Committed text walks a longer chain that starts with the terminal and the new-project name and
 * ends in route_typed_char. The first branch to take the text returns, so the order of the tests
 * decides who gets it. Fields that change are also marked as damage where this code knows their
 * region.
 */
#include "app/window/keyboard/ime_routing.h"

#include "ai_panel/panel_input.h"
#include "app/editor_state.h"
#include "app/terminal/terminal_session.h"
#include "app/window/input_hooks.h"
#include "app/window/keyboard/char_input.h"
#include "base/text.h"
#include "platform/win/ime.h"

namespace kelvra {

namespace {

float top_of(const WindowLayout& l) {
  return shown_size(l.title_bar_height, l.title_bar_shown) + shown_size(l.menu_bar_height, l.menu_bar_shown);
}

float central_height(const WindowLayout& l) {
  return std::max(l.height - top_of(l) - shown_size(l.status_bar_height, l.status_bar_shown), 0.0f);
}

// The central area above the bottom panel, region kind 4.
void push_central_damage(EditorState& s) {
  // The width is what the shown side columns leave: at 1200 wide with 300 on the left and 250 on
  // the right, 650 is pushed. Clamping at zero keeps a very small window from producing a negative
  // size.
  const WindowLayout& l = s.layout;
  const float left = shown_size(l.activity_bar_width, l.activity_bar_shown) + shown_size(l.sidebar_width, l.sidebar_shown);
  const float right = shown_size(l.right_panel_width, l.right_panel_shown);
  const float h = std::max(central_height(l) - shown_size(l.bottom_panel_height, l.bottom_panel_shown), 0.0f);
  push_dirty_rect(s.dirty_rects, left, top_of(l), std::max(l.width - left - right, 0.0f), h, 4);
}

void push_right_column(EditorState& s, std::uint8_t kind) {
  const WindowLayout& l = s.layout;
  const float r = shown_size(l.right_panel_width, l.right_panel_shown);
  if (r <= 0) return;
  // With tabs present the rectangle starts 30 lower and is 30 shorter, so its bottom edge stays
  // where it was.
  const float tabs = s.tabs.empty() ? 0.0f : 30.0f;
  push_dirty_rect(s.dirty_rects, l.width - r, top_of(l) + tabs, r, central_height(l) - tabs, kind);
}

bool ai_panel_focused(const EditorState& s) {
  return s.ai.input_focused || (input_hooks().ai_panel_focused && input_hooks().ai_panel_focused(s));
}

// A nullopt takes the same path as text, so clearing reaches the field that has the focus now, not
// necessarily the one that was shown the composition.
void route_composition(EditorState& s, std::optional<std::string> text) {
  if (s.tree_inline_edit) {
    s.tree_inline_edit->composition = std::move(text);
    push_right_column(s, 3);
    return;
  }
  if (ai_panel_focused(s)) {
    s.ai.ime_text = std::move(text);
    push_central_damage(s);
    return;
  }
  if (input_hooks().new_tab_box_composition && input_hooks().new_tab_box_composition(s, text)) return;
  // A field before the document takes the committed text, so the document
  // must not show what is being composed for it.
  if (text && text_field_before_editor_focused(s, CharSource::Committed)) text.reset();
  s.document.ime_composition = std::move(text);
}

}  // namespace

void invalidate_content_area(EditorState& s) { push_right_column(s, 7); }

void set_ime_composition(EditorState& s, std::string composition) { route_composition(s, std::move(composition)); }

void clear_ime_composition(EditorState& s) { route_composition(s, std::nullopt); }

bool ime_composition_active(const EditorState& s) {
  // The optionals are tested, not their strings, so an empty composition still counts. While this
  // is true, key_down and on_char keep keys and characters from the fields.
  return s.document.ime_composition || (s.tree_inline_edit && s.tree_inline_edit->composition) || s.ai.ime_text;
}

void commit_ime_text(EditorState& s, const std::string& text) {
  // Dropped before a target is chosen, so the document shows no leftover composition even when
  // another field takes the text.
  s.document.ime_composition.reset();
  if (text.empty()) return;
  if (input_hooks().terminal) {
    TerminalSession* t = input_hooks().terminal(s);
    // Focus alone is not enough: a session that neither runs nor has a start time lets the text go
    // on to the fields below.
    if (t && t->focused && (t->running || t->start_time)) {
      for (char32_t c : utf8_to_chars(text)) terminal_send_char(*t, c);
      platform::win::ime_set_open_status(s.window, false);
      return;
    }
  }
  if (s.new_project.open) {
    s.new_project.name += text;
    // The error belonged to the previous name, so a changed name clears it.
    s.new_project.error.reset();
    return;
  }
  if (s.tree_inline_edit) {
    s.tree_inline_edit->name += text;
    s.tree_inline_edit->composition.reset();
    push_right_column(s, 3);
    return;
  }
  if (ai_panel_focused(s)) {
    insert_input_text(s.ai, text);
    s.ai.ime_text.reset();
    push_central_damage(s);
    return;
  }
  if (input_hooks().new_tab_box_commit && input_hooks().new_tab_box_commit(s, text)) return;
  // Control characters are left out here: a committed line break (0x0A) or DEL (0x7F) does not
  // reach route_typed_char.
  for (char32_t c : utf8_to_chars(text))
    if (c >= 0x20 && c != 0x7F) route_typed_char(s, c, CharSource::Committed);
}

}  // namespace kelvra
