#pragma once
// The files view of the workbench and its file-tree row painter, with the
// classification of a file name into its kind icon.
#include <cstdint>
#include <string_view>

#include "app/window_layout.h"
#include "core/workspace/file_tree.h"
#include "platform/gfx/render_target.h"
#include "render/icons.h"

namespace kelvra {

struct EditorState;

// The kind icon of a file name: "Dockerfile" in any case, else the text after
// the last "." (the whole name without one), lower-cased. None for unknown.
IconId classify_file_kind(std::string_view name);

struct TreeRowPaint {
  const platform::gfx::TextFormat& format;
  platform::gfx::ColorF file, folder, selection, hover, guide;
};

// Draws the children of `parent` (kNoNode: the top level) and their expanded
// descendants from `y` down, leaving `y` below the last row accounted for.
// `x` is the depth-0 text left plus 10 s; highlights span x − 10 s .. + width.
void draw_tree_rows(EditorState& s, platform::gfx::RenderTarget& target, const FileTree& tree, std::uint32_t parent,
                    float x, float& y, float top, float height, float width, const TreeRowPaint& paint);
// Adds the height of the rows an expanded folder shows below itself.
void tree_subtree_height(const EditorState& s, const FileTree& tree, std::uint32_t node, float& y);

void draw_files_view(EditorState& s, platform::gfx::RenderTarget& target, LayoutRect content);

}  // namespace kelvra
