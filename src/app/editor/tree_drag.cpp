// Moving tree items by dragging them onto a folder or the workspace header,
// and the rows of the tree's background menu.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <system_error>

#include "app/editor/trust.h"
#include "app/editor/tree_ops.h"
#include "app/editor/tree_view.h"
#include "app/editor/workspace_open.h"
#include "app/editor_state.h"
#include "platform/os/shell_open.h"
#include "app/editor/files.h"
#include "app/editor/new_project.h"
#include "app/editor/saving.h"
#include "app/editor/tabs.h"
#include "app/editor/workspace_open.h"
#include "app/terminal/terminal_window.h"
#include "base/text.h"
#include "app/editor/clipboard.h"
#include "platform/win/window.h"
#include "render/brush_cache.h"

namespace kelvra {

namespace fs = std::filesystem;
namespace win = platform::win;

namespace {

// A scale that is zero or negative counts as 1, so the label is never measured at a size of zero.
float scale_of(const EditorState& s) { return s.layout.scale > 0 ? s.layout.scale : 1.0f; }

bool is_ancestor(const FileTree& tree, std::uint32_t ancestor, std::uint32_t node) {
  const auto chain = file_tree_ancestry(tree, node);
  return chain && std::find(chain->begin(), chain->end(), ancestor) != chain->end();
}

}  // namespace

// Only records the press; the drag starts once tree_drag_motion sees enough movement.
// open_on_release is cleared here, so a caller that wants a plain click to open the file has to
// set it after this call.
void arm_tree_drag(EditorState& s, std::uint32_t node, float window_x, float window_y) {
  TreeDrag& d = s.workspace.drag;
  d.pressed = 1;
  d.pressed_node = node;
  d.active = false;
  d.press_x = d.current_x = window_x;
  d.press_y = d.current_y = window_y;
  // Shown as the tree row shows the name: control characters as escapes.
  d.label = s.file_tree ? without_controls(tree_node_name(*s.file_tree, node)) : std::string();
  d.target = {};
  d.open_on_release = false;
}

// Moving /w/a to /w/b/a turns /w/a/x.txt into /w/b/a/x.txt. The equal path is handled first
// because its relative form is ".", which would be appended to the new path. None means the path
// lies outside the moved item and stays as it is.
std::optional<fs::path> remap_moved_path(const fs::path& old_path, const fs::path& new_path, const fs::path& p) {
  if (path_eq(p, old_path)) return new_path;
  if (!path_has_prefix(p, old_path)) return std::nullopt;
  return new_path / p.lexically_relative(old_path);
}

// Lets one update through per 8 ms. A refused call leaves last_update alone, so a steady stream of
// moves cannot hold updates back for good.
bool tree_drag_throttle(TreeDrag& drag) {
  const SteadyTime now = clock().steady_now();
  if (drag.last_update && (now < *drag.last_update || now - *drag.last_update < std::chrono::milliseconds(8)))
    return false;
  drag.last_update = now;
  return true;
}

// Narrows the point down from the panel to the header row and then to the tree rows. It returns an
// empty target wherever a drop is impossible or would leave the item in the folder it is already
// in.
DropTarget resolve_drop_target(EditorState& s, std::uint32_t dragged, float x, float y) {
  const LayoutRect panel = tree_panel_rect(s);
  if (x < panel.x || y < panel.y || x >= panel.x + panel.width || y >= panel.y + panel.height) return {};
  const float py = y - panel.y, px = x - panel.x;
  // The header scrolls with the rows, so its top moves up by the scroll offset.
  const float header = kTreeHeaderTop - s.tree_scroll;
  if (py < header || !s.file_tree) return {};
  const FileTree& tree = *s.file_tree;
  const bool dragged_top = dragged < tree.nodes.size() && tree.nodes[dragged].parent == kNoNode;
  DropTarget t;
  if (py < header + tree_row_height(s)) {
    t.kind = DropKind::WorkspaceRoot;
  } else {
    if (!s.explorer_expanded) return {};
    const TreeHit hit = tree_hit_test(s, px, py, tree_first_row_top(s), panel.width);
    if (hit.part == 2) {
      t.kind = DropKind::WorkspaceRoot;
    } else if (hit.kind == kEntryFolder) {
      t = {DropKind::Folder, hit.node};
    } else {
      // A row that is not a folder stands for the folder that holds it, or for the workspace root
      // when it sits at the top level.
      const std::uint32_t parent = tree.nodes[hit.node].parent;
      t = parent == kNoNode ? DropTarget{DropKind::WorkspaceRoot, kNoNode} : DropTarget{DropKind::Folder, parent};
    }
  }
  if (t.kind == DropKind::WorkspaceRoot && dragged_top) return {};
  // Refuses the folder that already holds the item, and a folder inside the dragged one, since a
  // folder cannot be moved into its own subtree.
  if (t.kind == DropKind::Folder && dragged < tree.nodes.size() &&
      (tree.nodes[dragged].parent == t.node || is_ancestor(tree, dragged, t.node)))
    return {};
  return t;
}

std::optional<fs::path> dragged_item_path(const EditorState& s) {
  if (s.workspace.drag.pressed != 1 || !s.workspace.root || !s.file_tree) return std::nullopt;
  return tree_node_path(s, s.workspace.drag.pressed_node);
}

// Returns true when the panel was marked for repaint. It does nothing unless a press is armed.
bool tree_drag_motion(EditorState& s, float x, float y) {
  TreeDrag& d = s.workspace.drag;
  if (d.pressed != 1) return false;
  if (!d.active) {
    const float dx = x - d.press_x, dy = y - d.press_y;
    // Compares squared distances, so the threshold is 4 units: a move of (3, 2) gives 13 and is
    // still a click, (3, 3) gives 18 and starts the drag. The distance is taken from the press
    // point, so slow movement adds up.
    if (dx * dx + dy * dy < 16) return false;
    d.active = true;
    d.label_width = 0;
    if (s.render.formats.factory)
      d.label_width = measure_text_width(*s.render.formats.factory, d.label, 9.5f * scale_of(s), 400).value_or(0);
    // Capture keeps mouse moves coming while the pointer is outside the window. It is taken only
    // when a drag becomes active, and both ways of ending one release it.
    win::set_capture(s.window);
  }
  d.current_x = x;
  d.current_y = y;
  const DropTarget target = resolve_drop_target(s, d.pressed_node, x, y);
  const bool changed = !(target == d.target);
  d.target = target;
  s.workspace.hover.reset();
  s.workspace.header_hovered = false;
  if (!changed) {
    // With the target unchanged, a move of less than one unit since the last repaint is not drawn.
    // damage_x and damage_y change only on a repaint, so tiny moves still add up to one.
    const float dx = x - d.damage_x, dy = y - d.damage_y;
    if (dx * dx + dy * dy < 1) return false;
  }
  d.damage_x = x;
  d.damage_y = y;
  damage_tree_panel(s);
  return true;
}

// Drops the drag without moving anything on disk. Capture is released only for an active drag,
// because a mere press never took it.
void end_tree_drag(EditorState& s) {
  TreeDrag& d = s.workspace.drag;
  d.pressed = 0;
  if (d.active) {
    d.active = false;
    win::release_capture();
  }
  d.target = {};
  d.label.clear();
  damage_tree_panel(s);
}

// Ends the press as a click, a cancelled drag or a move on disk. The flags are copied and cleared
// first, so whatever runs during the calls below finds no drag in progress. False means the
// release was neither a drag nor a click that opens a file.
bool finish_tree_drag_move(EditorState& s, float x, float y) {
  TreeDrag& d = s.workspace.drag;
  const std::uint32_t pressed = d.pressed;
  const bool active = d.active;
  const bool open_file = d.open_on_release;
  d.pressed = 0;
  d.active = false;
  d.open_on_release = false;
  if (!active) {
    d.target = {};
    // A press on a file that never became a drag was a click: it opens the file.
    if (!open_file || pressed != 1) return false;
    open_tree_file(s, d.pressed_node);
    return true;
  }
  win::release_capture();
  auto done = [&] {
    damage_tree_panel(s);
    return true;
  };
  // A drag that is active but no longer pressed counts as cancelled, wherever the pointer is.
  if (pressed == 0) {
    d.target = {};
    d.label.clear();
    s.status_text = "已取消移动";
    return done();
  }
  // Resolved again from the release point, since the stored target belongs to the last motion
  // handled.
  const DropTarget target = resolve_drop_target(s, d.pressed_node, x, y);
  d.target = {};
  d.label.clear();
  if (target.kind == DropKind::None) {
    s.status_text = "已取消移动";
    return done();
  }
  if (!s.workspace.root || !s.file_tree) return done();
  const auto source = tree_node_path(s, d.pressed_node);
  if (!source || !source->has_filename()) return done();
  const std::string moved_name = tree_node_name(*s.file_tree, d.pressed_node);
  fs::path dest_folder = *s.workspace.root;
  if (target.kind == DropKind::Folder) {
    auto p = tree_node_path(s, target.node);
    if (!p) return done();
    dest_folder = *p;
  }
  const fs::path dest = dest_folder / source->filename();
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link also counts as taking the name. A
  // status that cannot be read counts as absent and leaves the answer to the move, whose own
  // EEXIST gets the same message.
  int err = fs::exists(fs::symlink_status(dest, ec)) ? EEXIST : move_no_replace(*source, dest);
  if (err == EEXIST) {
    s.status_text = fmt::format("目标位置已存在: {}", moved_name);
    return done();
  }
  if (err != 0) {
    s.status_text = fmt::format("移动失败: {}", errno_text(err));
    return done();
  }
  // Runs only after the move succeeded, so a failed one leaves the open documents on their old
  // paths.
  remap_open_documents(s, *source, dest);
  s.workspace.selection.reset();
  s.workspace.hover.reset();
  std::string target_name = "工作区根目录";
  if (target.kind == DropKind::Folder) {
    // target.node is a number in the present tree, so it is used before refresh_file_tree runs.
    s.file_tree->nodes[target.node].expanded = 1;
    target_name = tree_node_name(*s.file_tree, target.node);
    if (target_name.empty()) target_name = "目标文件夹";
  }
  s.status_text = fmt::format("已移动 {} 到 {}", moved_name, target_name);
  refresh_file_tree(s);
  return done();
}

void run_tree_menu_action(EditorState& s, std::uint32_t item, std::uint32_t) {
  switch (item) {
    case 0:
    case 1: {
      // The new entry goes into the selected folder, or beside a selected file. With no usable
      // selection, or a file at the top level, valid stays false and target stays kNoNode.
      bool valid = false;
      std::uint32_t target = kNoNode;
      if (const auto& sel = s.workspace.selection; sel && s.file_tree && *sel < s.file_tree->nodes.size()) {
        const FileTreeNode& n = s.file_tree->nodes[*sel];
        if (n.directory == kEntryFolder) valid = true, target = *sel;
        else if (n.parent != kNoNode) valid = true, target = n.parent;
      }
      begin_tree_inline_edit(s, static_cast<std::uint8_t>(item), valid, target);
      return;
    }
    case 3:
      if (!s.workspace.root) return;
      // The folder is opened from the path the confirmation hands back; without one the workspace
      // stays as it is.
      if (auto trusted = confirm_workspace_trust(s.window, *s.workspace.root)) open_folder(s, std::move(*trusted));
      else s.status_text = "已取消打开不受信任的工作区";
      return;
    case 5:
      if (!s.workspace.root) {
        s.status_text = "请先打开文件夹";
        return;
      }
      if (auto opened = platform::os::open_with_default_handler(platform::os::file_uri_of(*s.workspace.root)))
        s.status_text = fmt::format("已在文件管理器中打开: {}", s.workspace.path_text);
      else
        s.status_text = fmt::format("打开文件管理器失败: {}", opened.error());
      return;
    case 7:
      if (!s.workspace.root) {
        s.status_text = "请先打开文件夹";
        return;
      }
      if (clipboard_backend().set_text(s.workspace.path_text)) s.status_text = fmt::format("已复制路径: {}", s.workspace.path_text);
      else s.status_text = "复制路径失败";
      return;
    default:
      return;
  }
}

// The first switch finishes the actions that need no path here; ids 6 to 8 go on below and share
// one check for a missing path.
void run_tree_item_menu_action(EditorState& s, std::uint32_t id, std::uint32_t node) {
  const auto path = tree_node_path(s, node);
  switch (id) {
    case 0:
    case 1:
      s.workspace.tree_focused = true;
      s.workspace.selection = node;
      begin_tree_inline_edit(s, static_cast<std::uint8_t>(id), true, node);
      return;
    case 3:
      s.workspace.tree_focused = true;
      s.workspace.selection = node;
      // The edit kind differs from the menu id here: id 3 starts inline edit 2, while ids 0 and 1
      // pass through unchanged.
      begin_tree_inline_edit(s, 2, true, node);
      return;
    case 4: delete_tree_item(s, node); return;
    case 6:
    case 7:
    case 8: break;
    default: return;
  }
  if (!path) {
    s.status_text = "无法获取文件路径";
    return;
  }
  if (id == 6) {
    // The file manager shows the folder that holds a file.
    const fs::path folder = tree_node_kind(*s.file_tree, node) == kEntryFolder ? *path : path->parent_path();
    if (auto opened = platform::os::open_with_default_handler(platform::os::file_uri_of(folder)))
      s.status_text = fmt::format("已在文件资源管理器中打开: {}", path->string());
    else
      s.status_text = fmt::format("打开文件资源管理器失败: {}", opened.error());
    return;
  }
  std::string text = path->string();
  // With the root /w, the item /w/src/a.cpp is copied as src/a.cpp.
  if (id == 8 && s.workspace.root && path_has_prefix(*path, *s.workspace.root))
    text = path->lexically_relative(*s.workspace.root).string();
  if (!clipboard_backend().set_text(text)) s.status_text = "复制路径失败";
  else s.status_text = std::string(id == 8 ? "已复制相对路径: " : "已复制路径: ") + text;
}

}  // namespace kelvra
