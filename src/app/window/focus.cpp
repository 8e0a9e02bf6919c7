/*
 * Reads the focus flags scattered over the state and reduces them to one holder. holds_focus
 * translates each field's flag and drop_focus clears it, so the two must agree on what a field's
 * focus is. settle_focus compares the fields that claim the focus now with s.focus.field, the
 * holder it left last time, and so tells a newcomer from the old holder. It then records the
 * result there for the next call.
 */
#include "app/window/focus.h"

#include <algorithm>

#include "ai_panel/conversation_history.h"
#include "app/browser/browser_tabs.h"
#include "app/command_palette.h"
#include "app/editor_state.h"
#include "app/keyboard_hook.h"
#include "app/render/damage.h"
#include "app/render/workbench.h"
#include "app/window/eval_press.h"
#include "app/window/input_hooks.h"
#include "app/window/keyboard/key_support.h"
#include "app/window/mouse/mouse_support.h"
#include "app/window/settings_press.h"
#include "app/window_timers.h"
#include "platform/win/window.h"
#include "settings/model_form.h"

namespace kelvra {

namespace win = platform::win;

namespace {

// The order decides between two newcomers, since settle_focus takes the first. A field missing
// from this list would never be found or dropped, and document_has_focus would report true while
// it takes keys.
constexpr FocusField kFields[] = {
    FocusField::BrowserAddress, FocusField::NewTabBox,      FocusField::TreeNameBox, FocusField::SettingsField,
    FocusField::EvalField,      FocusField::WorkspaceSearch, FocusField::CloneDialog, FocusField::NewProjectName,
    FocusField::Palette,        FocusField::FindField,       FocusField::ReplaceField, FocusField::Terminal,
    FocusField::HistoryField,   FocusField::ChatInput,
};

bool holds_focus(const EditorState& s, FocusField f) {
  switch (f) {
    case FocusField::None: return false;
    case FocusField::BrowserAddress: {
      // Only the active browser page counts; an address being edited in another one does not hold
      // the focus.
      const BrowserInstance* i = active_browser_instance(s);
      return i && i->address_editing;
    }
    case FocusField::NewTabBox: return s.browser.new_tab.focused;
    case FocusField::TreeNameBox: return s.tree_inline_edit.has_value();
    // A page's field keeps its place while its tab is in the background and
    // holds the focus again when the tab comes back.
    case FocusField::SettingsField: return settings_form_focused(s);
    case FocusField::EvalField: return eval_config_focused(s);
    case FocusField::WorkspaceSearch: return s.search_panel.shown;
    case FocusField::CloneDialog: return s.workspace.clone.open;
    case FocusField::NewProjectName: return s.new_project.open;
    case FocusField::Palette: return s.palette.open;
    // focused_field is 0 for neither box, 1 for find and above 1 for replace, so these two cases
    // never hold together.
    case FocusField::FindField: return s.find.shown && s.find.focused_field == 1;
    case FocusField::ReplaceField: return s.find.shown && s.find.focused_field > 1;
    case FocusField::Terminal: return s.terminal.focused;
    // The rename and search flags count only while the history window is open.
    case FocusField::HistoryField: return s.ai.history_open && (s.ai.rename_target || s.ai.history_search_focused);
    case FocusField::ChatInput: return s.ai.input_focused;
  }
  return false;
}

}  // namespace

std::string_view focus_field_name(FocusField f) {
  switch (f) {
    case FocusField::None: return "none";
    case FocusField::BrowserAddress: return "browser address";
    case FocusField::NewTabBox: return "new-tab address box";
    case FocusField::TreeNameBox: return "files view name box";
    case FocusField::SettingsField: return "settings field";
    case FocusField::EvalField: return "evaluation field";
    case FocusField::WorkspaceSearch: return "workspace search box";
    case FocusField::CloneDialog: return "clone dialog";
    case FocusField::NewProjectName: return "new-project name";
    case FocusField::Palette: return "command palette";
    case FocusField::FindField: return "find field";
    case FocusField::ReplaceField: return "replace field";
    case FocusField::Terminal: return "terminal";
    case FocusField::HistoryField: return "history field";
    case FocusField::ChatInput: return "chat input";
  }
  return "?";
}

// May return several fields: a newcomer and the old holder both claim the focus until settle_focus
// has run.
std::vector<FocusField> focused_fields(const EditorState& s) {
  std::vector<FocusField> out;
  for (FocusField f : kFields)
    if (holds_focus(s, f)) out.push_back(f);
  return out;
}

bool document_has_focus(const EditorState& s) {
  return std::ranges::none_of(kFields, [&](FocusField f) { return holds_focus(s, f); });
}

bool focus_field_on_screen(const EditorState& s, FocusField f) {
  const WindowLayout& l = s.layout;
  switch (f) {
    case FocusField::None: return true;
    case FocusField::BrowserAddress: return browser_address_edit(s).has_value();
    case FocusField::NewTabBox: return new_tab_input(s).has_value();
    // The name box needs both the files view and a right region at least one DIP wide.
    case FocusField::TreeNameBox: return files_view_shown(s) && frame_regions(s).right.width >= 1;
    case FocusField::SettingsField:
    case FocusField::EvalField: return true;  // focused only while their page shows
    case FocusField::WorkspaceSearch: return l.bottom_panel_shown && l.bottom_panel_height > 0;
    case FocusField::CloneDialog:
    case FocusField::NewProjectName:
    case FocusField::Palette:
    case FocusField::FindField:
    case FocusField::ReplaceField: return true;  // overlays, drawn whenever open
    case FocusField::Terminal:
      // The terminal shows in the bottom panel unless the workspace search has taken that place,
      // or as the active tab, where the bottom panel does not matter.
      return (l.bottom_panel_shown && l.bottom_panel_height > 0 && !s.search_panel.shown) ||
             active_kind(s) == TabKind::Terminal;
    case FocusField::HistoryField: return s.ai.history_open;
    case FocusField::ChatInput: {
      // The chat draws nothing in a column narrower or lower than 20 DIPs.
      const FrameRegions r = frame_regions(s);
      // What the bottom panel leaves of the height: 400 available with 385 taken leaves 15, so the
      // chat input counts as off screen.
      const float height = r.available - shown_size(l.bottom_panel_height, l.bottom_panel_shown);
      return r.central.width >= 20 && height >= 20;
    }
  }
  return false;
}

// Afterwards holds_focus must be false for the field, or it would claim the focus again at the
// next settling. For the clone dialog, the new-project box, the palette and the workspace search
// the flag is their being open, so losing the focus closes them; the find bar stays open.
void drop_focus(EditorState& s, FocusField f) {
  InputHooks& h = input_hooks();
  switch (f) {
    case FocusField::None: return;
    case FocusField::BrowserAddress:
      if (BrowserInstance* i = active_browser_instance(s)) {
        i->address_editing = false;
        // The unfinished address is given up and the page's own URL comes back.
        i->address = i->url;
      }
      break;
    case FocusField::NewTabBox: clear_new_tab_box(s.browser.new_tab); break;  // as when its page goes
    // The hook may not be installed; then the edit is simply forgotten.
    case FocusField::TreeNameBox:
      // Nothing on disk changes without Return in a drawn box.
      if (h.cancel_tree_inline_edit) h.cancel_tree_inline_edit(s);
      else s.tree_inline_edit.reset();
      break;
    case FocusField::SettingsField: s.settings_pages.form.focused_field = kNoFocusedField; break;
    case FocusField::EvalField: s.sandbox_eval.focused_input = 2; break;
    case FocusField::WorkspaceSearch: s.search_panel.shown = false; break;
    case FocusField::CloneDialog: s.workspace.clone.open = false; break;
    case FocusField::NewProjectName:
      s.new_project.open = false;
      // The blink timer belongs to a window, so there is nothing to stop without one.
      if (s.window != win::Hwnd::None) win::kill_timer(s.window, TIMER_CARET_BLINK);
      break;
    case FocusField::Palette: close_command_palette(s.palette); break;
    case FocusField::FindField:
    case FocusField::ReplaceField: s.find.focused_field = 0; break;
    case FocusField::Terminal:
      // The flag, the input mode and the keyboard hook each keep their own idea of the terminal's
      // focus and have to change together.
      s.terminal.focused = false;
      if (h.set_terminal_input_mode) h.set_terminal_input_mode(s, false);
      set_hook_terminal_focus(s.window, false);
      break;
    case FocusField::HistoryField:
      // The rename is cancelled, not committed: the conversation keeps its title.
      if (s.ai.rename_target) cancel_rename(s.ai);
      s.ai.history_search_focused = false;
      break;
    case FocusField::ChatInput: s.ai.input_focused = false; break;
  }
  // The field's outline and caret go with the focus: drawn again whole.
  set_full_repaint(s.dirty_rects);
  invalidate_window(s);
}

void take_document_focus(EditorState& s) {
  // Walks a list made before the first drop, so clearing flags does not disturb the loop.
  // Resetting the recorded holder lets the next field to take the focus count as a newcomer, even
  // if it held it before.
  for (FocusField f : focused_fields(s)) drop_focus(s, f);
  s.focus.field = FocusField::None;
}

void settle_focus(EditorState& s) {
  const std::vector<FocusField> now = focused_fields(s);
  // A field that took the focus since the last settling wins over the one that held it.
  FocusField keep = FocusField::None;
  // If the chat input held the focus and the palette has just opened, both are in the list; the
  // palette differs from the recorded holder, so it is kept and the chat input dropped.
  for (FocusField f : now)
    if (f != s.focus.field) {
      keep = f;
      break;
    }
  // Without a newcomer the old holder stays, provided its flag is still set.
  if (keep == FocusField::None && std::ranges::find(now, s.focus.field) != now.end()) keep = s.focus.field;
  for (FocusField f : now)
    if (f != keep) drop_focus(s, f);
  // Checked last, on the winner alone. A newcomer that is not drawn has already displaced the old
  // holder, so no field has the focus then.
  if (keep != FocusField::None && !focus_field_on_screen(s, keep)) {
    drop_focus(s, keep);
    keep = FocusField::None;
  }
  s.focus.field = keep;
}

}  // namespace kelvra
