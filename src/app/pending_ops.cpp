#include "app/pending_ops.h"

#include "app/window/later_hooks.h"

namespace kelvra {

void collect_visible_nodes(const FileTree&, std::uint32_t, std::vector<std::uint32_t>&) {
  later_slot_skipped("collect_visible_nodes");
}

std::optional<TreeEditBox> tree_edit_box_rect(const EditorState&) {
  later_slot_skipped("tree_edit_box_rect");
  return std::nullopt;
}

}  // namespace kelvra
