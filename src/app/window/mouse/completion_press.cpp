/*
 * Tests the pointer against geometry worked out from the current state, then accepts, moves or
 * drops the selection. Presses on an open list and wheel turns over it both push damage and
 * invalidate the window.
 */
#include "app/window/mouse/completion_press.h"

#include <algorithm>
#include <cmath>

#include "app/editor/lsp.h"
#include "app/editor_state.h"
#include "app/render/completion_popup.h"
#include "app/window/keyboard/key_support.h"
#include "app/window/mouse/regions.h"

namespace kelvra {

void close_completion_popup(EditorState& s) {
  CompletionPopup& c = s.lsp_editor.completion;
  c.shown = false;
  c.items.clear();
  c.selected = 0;
}

bool press_completion_popup(EditorState& s, float x, float y) {
  CompletionPopup& c = s.lsp_editor.completion;
  if (!c.shown) return false;
  const auto geometry = completion_popup_geometry(s);
  const bool inside = geometry && in_rect(geometry->box, x, y);
  if (inside) {
    // The row under the pointer is added to the first visible one: with first_row 4, a press on
    // the third row picks item 6. Space below the last item picks the last.
    const auto row = static_cast<std::uint64_t>((y - geometry->box.y) / kCompletionRowHeight);
    c.selected = std::min<std::uint64_t>(geometry->first_row + row, c.items.size() - 1);
    // Has to run before the popup closes, which clears the items.
    accept_completion(s);
  }
  close_completion_popup(s);
  push_language_damage(s);
  invalidate_window(s);
  return inside;
}

bool wheel_completion_popup(EditorState& s, float x, float y, float delta) {
  CompletionPopup& c = s.lsp_editor.completion;
  const auto geometry = completion_popup_geometry(s);
  if (!geometry || !in_rect(geometry->box, x, y)) return false;
  const auto last = static_cast<std::int64_t>(c.items.size()) - 1;
  // Upwards (positive) towards the first item.
  const auto step = static_cast<std::int64_t>(std::lround(-delta / 120.0f * 3.0f));
  c.selected = static_cast<std::uint64_t>(std::clamp<std::int64_t>(static_cast<std::int64_t>(c.selected) + step, 0, last));
  push_language_damage(s);
  invalidate_window(s);
  return true;
}

}  // namespace kelvra
