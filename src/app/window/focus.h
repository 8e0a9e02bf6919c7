#pragma once
// The keyboard focus of the window: which one text field takes keys, or
// none (then the active document does). Each field keeps its own flag where
// its owner keeps it (the chat input, the find bar, the terminal …); this is
// the one place that decides between them. After every message the window
// handles, a field that took the focus since the last message keeps it and
// every other field gives it up, and a field that is no longer on screen
// loses it, so at most one field shows a caret and takes keys.
#include <cstdint>
#include <string_view>
#include <vector>

namespace kelvra {

struct EditorState;

// In the order a typed character tries them.
enum class FocusField : std::uint8_t {
  None,  // no field: the active document takes the keys
  BrowserAddress,
  NewTabBox,
  TreeNameBox,
  SettingsField,
  EvalField,
  WorkspaceSearch,
  CloneDialog,
  NewProjectName,
  Palette,
  FindField,
  ReplaceField,
  Terminal,
  HistoryField,  // the history window's search box or a conversation's rename box
  ChatInput,
};

// What the last settling left holding the focus.
struct FocusOwner {
  FocusField field = FocusField::None;
};

std::string_view focus_field_name(FocusField field);

// Every field whose flag says it has the focus, in the order above.
std::vector<FocusField> focused_fields(const EditorState& state);
// Whether the next frame draws the field where it takes keys.
bool focus_field_on_screen(const EditorState& state, FocusField field);
// No text field has the focus: edit keys act on the active document.
bool document_has_focus(const EditorState& state);

// The field gives up the focus (a name box or the search view closes, a
// dialog is cancelled) and is drawn again without it.
void drop_focus(EditorState& state, FocusField field);
// A press in the text: every field gives the focus up.
void take_document_focus(EditorState& state);
// See the top of this file.
void settle_focus(EditorState& state);

}  // namespace kelvra
