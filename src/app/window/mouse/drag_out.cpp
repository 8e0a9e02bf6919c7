/*
 * Frees the window's state cell while a nested message loop runs, so its handlers can borrow the
 * state, and runs the system drag that way.
 */
#include "app/window/mouse/drag_out.h"

#include "app/editor_state.h"
#include "app/state_cell.h"
#include "base/log.h"

namespace kelvra {

namespace win = platform::win;

void with_state_lent(EditorState& s, const std::function<void()>& fn) {
  StateCell* cell = window_state_cell(s.window);
  // Lends only when the cell holds this very state with borrow at -1. A nested call finds 0 and
  // leaves the restoring to the outer one.
  const bool lend = cell && cell->state.get() == &s && cell->borrow == -1;
  if (lend) cell->borrow = 0;
  fn();
  // Every handler the loop ran has ended its borrow by now.
  if (lend && cell->borrow == 0) cell->borrow = -1;
}

win::DragResult start_drag_out(EditorState& s, std::vector<std::filesystem::path> paths) {
  win::DragResult result = win::DragResult::Failed;
  const win::Hwnd hwnd = s.window;
  with_state_lent(s, [&] { result = win::start_drag_out(hwnd, paths); });
  KLOG_DEBUG("kelvra_win32::window::drag_out", "拖出文件结束",
             {{"count", paths.size()}, {"dropped", result == win::DragResult::Dropped}});
  return result;
}

}  // namespace kelvra
