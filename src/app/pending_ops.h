#pragma once
// Operations one part of the window calls in a part that is still being
// built. Each stand-in answers as the idle feature would and says once, at
// debug level, what it skipped; the owner removes the stand-in when its own
// definition lands.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace kelvra {

struct EditorState;
struct FileTree;

// Appends, in display order, the ids below `parent` (kNoNode: the root).
void collect_visible_nodes(const FileTree& tree, std::uint32_t parent, std::vector<std::uint32_t>& out);

// Where the file tree's inline name box sits, relative to the content top.
struct TreeEditBox {
  float row_offset = 0;
  float indentation = 0;
  float name_left = 0;
};
std::optional<TreeEditBox> tree_edit_box_rect(const EditorState& s);

}  // namespace kelvra
