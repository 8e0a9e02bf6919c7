#pragma once
// What the workbench column keeps in the window state: the inputs the mouse
// handlers leave for the tab strip and the files view, the rectangles those
// renderers record for the handlers, the image preview's zoom, pan and
// bitmap, and the Markdown preview's parsed blocks.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/render/markdown_blocks.h"
#include "app/window_layout.h"
#include "core/workspace/file_tree.h"
#include "platform/gfx/image_decode.h"
#include "platform/gfx/render_target.h"

namespace kelvra {

struct TabStripState {
  std::vector<float> hover_fades;  // per tab, 0..1; missing counts as 0
  std::optional<std::uint64_t> hovered;
  std::optional<std::uint64_t> drag_tab;     // the tab being dragged
  std::optional<std::uint64_t> drop_target;  // insertion index 0..tab count
  bool plus_hovered = false;
  // Recorded by the drawing: present exactly when the "+" was drawn.
  std::optional<platform::gfx::RectF> plus_rect;
};

enum class TreeDropTarget : std::uint8_t { Node = 0, Root = 1, None = 2 };

struct FilesViewDrag {
  bool active = false;
  TreeDropTarget target = TreeDropTarget::None;
  std::uint32_t target_node = kNoNode;
  std::string label;  // the dragged item's name
  float label_width = 0;  // measured at 9.5 s, weight 400
  float mouse_x = 0, mouse_y = 0;
};

struct FilesViewState {
  bool shown = false;  // the new-tab page and a window without tabs show the files view
  float mouse_x = -1, mouse_y = -1;  // last mouse position (DIPs) for the header buttons' hover
  bool root_hovered = false;
  std::optional<std::uint32_t> hovered_node;
  std::optional<std::uint32_t> selected_node;
  bool tree_focused = false;
  FilesViewDrag drag;
  // The inline name box's parent (new entries), composition and caret.
  std::uint32_t edit_parent = kNoNode;
  std::optional<std::string> edit_composition;
  bool edit_caret_visible = true;
  // Display-order node ids below the root, rebuilt when stale or when the
  // tree's node count changed.
  std::vector<std::uint32_t> visible_nodes;
  bool visible_stale = true;
  std::size_t visible_node_count = 0;
  // Recorded by the drawing.
  std::optional<LayoutRect> new_file_button, new_folder_button;
};

struct ImagePreviewState {
  float zoom = 1.0f;
  float pan_x = 0, pan_y = 0;
  std::shared_ptr<platform::gfx::Bitmap> bitmap;
  std::weak_ptr<const platform::gfx::DecodedImage> bitmap_image;  // what the bitmap was made from
  std::weak_ptr<const platform::gfx::DecodedImage> failure_logged;  // a failure is logged once per image
};

struct WorkbenchState {
  TabStripState tabs;
  FilesViewState files;
  ImagePreviewState image;
  MarkdownParseCache markdown;
};

}  // namespace kelvra
