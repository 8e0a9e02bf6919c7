#include "app/teardown.h"

#include <chrono>

#include "app/editor_state.h"
#include "app/sandbox_eval/run.h"
#include "app/window/later_hooks.h"

namespace kelvra {

void teardown_editor_state(EditorState& s) {
  // 1. Drawing.
  s.render = RenderContext{};
  s.editor_font = EditorFontMetrics{};
  // 2, 3. Documents, tabs, find state, file tree.
  s.document = DocumentState{};
  s.tabs.clear();
  s.tabs.shrink_to_fit();
  s.find = FindState{};
  s.file_tree.reset();
  // A running evaluation stops as its stop button does: its requests (and
  // their billing) end with the window; their threads get a bounded wait.
  end_sandbox_eval(s.sandbox_eval, std::chrono::seconds(2));
  // 4, 5. The chat panel and its memory worker (joined there).
  later_hooks().shutdown_ai_panel(s);
  // 6. The terminal: its shell ends, its reader is joined.
  later_hooks().shutdown_terminal(s);
  // 8. The language servers: the runtime's tasks end before the client goes.
  s.lsp.reset();
  shutdown_workspace_language(s.lsp_editor);
  shutdown_language_services(s.language);
  // 9. The rest goes with the value.
}

}  // namespace kelvra
