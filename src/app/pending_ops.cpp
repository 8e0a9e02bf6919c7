#include "app/pending_ops.h"

#include "app/window/later_hooks.h"

namespace kelvra {

std::optional<TerminalImeCaret> terminal_caret_position(const EditorState&) {
  later_slot_skipped("terminal_caret_position");
  return std::nullopt;
}

std::optional<TreeEditBoxRect> tree_edit_box_rect(const EditorState&) {
  later_slot_skipped("tree_edit_box_rect");
  return std::nullopt;
}

void collect_visible_nodes(const FileTree&, std::uint32_t, std::vector<std::uint32_t>&) {
  later_slot_skipped("collect_visible_nodes");
}

void draw_browser_address_bar(EditorState&, platform::gfx::RenderTarget&, float, float, float, float) {
  later_slot_skipped("draw_browser_address_bar");
}

std::optional<BrowserAddressEdit> browser_address_edit(const EditorState&) {
  later_slot_skipped("browser_address_edit");
  return std::nullopt;
}

std::optional<NewTabInput> new_tab_input(const EditorState&) {
  later_slot_skipped("new_tab_input");
  return std::nullopt;
}

void draw_sandbox_eval_panel(EditorState&, platform::gfx::RenderTarget&, float, float, float, float) {
  later_slot_skipped("draw_sandbox_eval_panel");
}

}  // namespace kelvra
