/*
 * Turns clicks, pointer moves and typed names in the file panel into changes of the tree's state
 * and of the disk. The header buttons open an inline name box, and a later commit turns its text
 * into a file, a folder or a rename. After such a change the tree is rebuilt and the new path
 * looked up in it, because node ids do not survive a rebuild. The selection, the open box and the
 * stale flag of the visible rows sit in EditorState, shared with the tree view code.
 */
#include "app/editor/tree_ops.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fmt/format.h>
#include <system_error>

#include "app/editor/tree_view.h"
#include "app/editor/workspace_open.h"
#include "app/editor_state.h"
#include "app/editor/files.h"
#include "app/editor/new_project.h"
#include "app/editor/saving.h"
#include "app/editor/tabs.h"
#include "app/editor/workspace_open.h"
#include "app/terminal/terminal_window.h"
#include "app/window/caret_blink.h"
#include "app/window_timers.h"
#include "base/text.h"
#include "core/workspace/dir_listing.h"
#include "platform/win/window.h"
#include "settings/file_io.h"

namespace kelvra {

namespace fs = std::filesystem;
namespace win = platform::win;

namespace {

constexpr std::string_view kForbidden = "\"*/:<>?\\|";

bool contains(const std::optional<LayoutRect>& r, float x, float y) {
  return r && x >= r->x && y >= r->y && x < r->x + r->width && y < r->y + r->height;
}

float scale_of(const EditorState& s) { return s.layout.scale > 0 ? s.layout.scale : 1.0f; }

// The selection as a create target: a folder itself, a file's parent.
std::pair<bool, std::uint32_t> create_target(const EditorState& s) {
  const auto& sel = s.workspace.selection;
  // An id past the end of the node list counts as no selection. The pair {false, kNoNode} later
  // makes the commit create in the workspace root, as it does for a top-level file.
  if (!sel || !s.file_tree || *sel >= s.file_tree->nodes.size()) return {false, kNoNode};
  const FileTreeNode& n = s.file_tree->nodes[*sel];
  if (n.directory == kEntryFolder) return {true, *sel};
  if (n.parent != kNoNode && n.parent < s.file_tree->nodes.size()) return {true, n.parent};
  return {false, kNoNode};
}

void open_create_box(EditorState& s, std::uint8_t mode) {
  // The commit comes first: begin_tree_inline_edit overwrites an open box, and a commit that
  // changes the disk renumbers the nodes, so a target taken earlier could name another one.
  commit_tree_inline_edit(s);
  const auto [valid, target] = create_target(s);
  begin_tree_inline_edit(s, mode, valid, target);
}

}  // namespace

int move_no_replace(const fs::path& from, const fs::path& to) {
  auto moved = rename_no_replace(from, to);
  // A failure carrying code 0 becomes EIO, since a plain 0 would read as success.
  return moved ? 0 : (moved.error().code != 0 ? moved.error().code : EIO);
}

std::vector<DocumentState*> open_documents(EditorState& s) {
  std::vector<DocumentState*> out{&s.document};
  for (TabRecord& t : s.tabs)
    if (t.kind == TabKind::Document) out.push_back(&t.document);
  return out;
}

std::optional<std::uint64_t> find_tab_by_path(const std::vector<TabRecord>& tabs, std::uint64_t active,
                                              const std::optional<fs::path>& active_path, const fs::path& path) {
  for (std::uint64_t i = 0; i < tabs.size(); ++i) {
    if (tabs[i].kind != TabKind::Document) continue;
    // The active tab is compared by active_path, not by its record: with active 2, index 2 uses
    // active_path and index 3 its own document. A tab without a path matches nothing.
    const std::optional<fs::path>& p = i == active ? active_path : tabs[i].document.path;
    if (p && path_eq(*p, path)) return i;
  }
  return std::nullopt;
}

void select_node_by_path(EditorState& s, const fs::path& path) {
  if (auto id = find_node_by_path(s, path)) s.workspace.selection = *id;
}

void click_tree_row(EditorState& s, float x, float y, std::uint8_t) {
  if (s.side_panel != SidePanel::Explorer) return;
  const LayoutRect panel = tree_panel_rect(s);
  // The button rectangles are in window coordinates, so the panel's corner is added: x 12 in a
  // panel that starts at 740 becomes 752.
  const float wx = x + panel.x, wy = y + panel.y;
  if (contains(s.workspace.new_file_button, wx, wy)) {
    s.mouse.press_taker = "files new file";
    return open_create_box(s, 0);
  }
  if (contains(s.workspace.new_folder_button, wx, wy)) {
    s.mouse.press_taker = "files new folder";
    return open_create_box(s, 1);
  }
  const float h = tree_row_height(s);
  if (s.tree_inline_edit) {
    // A click in the box's row, from 3 scaled pixels left of the name onwards, leaves the box
    // open. Any other click that gets this far commits it and is used up, so the row under the
    // pointer is neither selected nor toggled.
    if (auto box = tree_edit_box_rect(s); box && y >= box->row_offset && y < box->row_offset + h && x >= box->name_left - 3 * scale_of(s))
      return;
    commit_tree_inline_edit(s);
    return;
  }
  if (!s.file_tree) return;
  // The header scrolls with the rows: at scale 1 and scrolled by 10, it spans 26 up to 41.
  const float header = kTreeHeaderTop - s.tree_scroll;
  if (y >= header && y < header + h) {
    s.explorer_expanded = !s.explorer_expanded;
    push_repaint_request(s.repaint_requests, RepaintRequest{RepaintKind::Sidebar});
    return;
  }
  if (!s.explorer_expanded) return;
  const TreeHit hit = tree_hit_test(s, x, y, tree_first_row_top(s), panel.width);
  if (hit.part == 2) return;
  s.workspace.tree_focused = true;  // Delete and F2 now act on the tree
  if (hit.part == 1) arm_tree_drag(s, hit.node, wx, wy);
  if (hit.kind == kEntryFolder) {
    FileTreeNode& n = s.file_tree->nodes[hit.node];
    if (!n.expanded) {
      request_dir_children(s, hit.node);
      // Indexed afresh, because n would dangle if the request made the node list grow.
      s.file_tree->nodes[hit.node].expanded = 1;
    } else {
      n.expanded = 0;
    }
    s.workspace.rows_stale = true;
    if (hit.part == 1) s.workspace.selection = hit.node;
    push_repaint_request(s.repaint_requests, RepaintRequest{RepaintKind::Sidebar});
    return;
  }
  // A link can arm a drag above, but it is not selected and sets no opening on release.
  if (hit.kind == kEntryLink) return;
  s.workspace.selection = hit.node;
  push_repaint_request(s.repaint_requests, RepaintRequest{RepaintKind::Sidebar});
  // The file opens when the button comes up without a drag: opening it now
  // would put its tab over the files view before a drag could start.
  s.workspace.drag.open_on_release = true;
}

void open_tree_file(EditorState& s, std::uint32_t node) {
  const auto path = tree_node_path(s, node);
  if (!path) return;
  s.workspace.tree_focused = false;  // the file's tab takes the keys
  if (auto tab = find_tab_by_path(s.tabs, s.active_tab, s.document.path, *path)) activate_tab(s, *tab);
  else open_file_by_kind(s, *path);
}

bool tree_hover(EditorState& s, float x, float y) {
  WorkspaceState& w = s.workspace;
  const auto old_hover = w.hover;
  const bool old_header = w.header_hovered;
  const LayoutRect panel = tree_panel_rect(s);
  // The header buttons light up under the pointer; a move across them repaints.
  const auto on_button = [&](const std::optional<std::pair<float, float>>& p) {
    return p && (contains(w.new_file_button, p->first, p->second) || contains(w.new_folder_button, p->first, p->second));
  };
  const std::optional<std::pair<float, float>> old_pointer = w.pointer;
  w.pointer = std::pair{x + panel.x, y + panel.y};
  // True for a move that starts or ends on a button, even inside the same one, since the test does
  // not tell which button was hit.
  const bool buttons_changed = on_button(old_pointer) || on_button(w.pointer);
  if (s.side_panel != SidePanel::Explorer || !s.file_tree || s.tree_inline_edit) {
    w.hover.reset();
    w.header_hovered = false;
    return old_hover.has_value() || old_header || buttons_changed;
  }
  const float header = kTreeHeaderTop - s.tree_scroll;
  w.header_hovered = y >= header && y < header + tree_row_height(s);
  w.hover.reset();
  if (!w.header_hovered && s.explorer_expanded) {
    const TreeHit hit = tree_hit_test(s, x, y, tree_first_row_top(s), panel.width);
    if (hit.part != 2) w.hover = hit.node;
  }
  return w.hover != old_hover || w.header_hovered != old_header || buttons_changed;
}

// Modes 0 and 1 create a file or a folder in `target`, or in the root when target_valid is false.
// Mode 2, and anything above it, renames the selected node and ignores both target arguments. A
// box already open is replaced and its text lost, so commit it first to keep it.
void begin_tree_inline_edit(EditorState& s, std::uint8_t mode, bool target_valid, std::uint32_t target) {
  if (!s.workspace.root) {
    s.status_text = "请先打开文件夹";
    return;
  }
  TreeInlineEdit box;
  box.mode = static_cast<TreeInlineEdit::Mode>(mode > 2 ? 2 : mode);
  if (mode != 2) {
    s.explorer_expanded = true;
    if (target_valid && s.file_tree && target < s.file_tree->nodes.size()) {
      FileTreeNode& n = s.file_tree->nodes[target];
      if (n.directory == kEntryFolder && !n.loaded) {
        // Depth stops at 255, as one more would wrap to 0 in eight bits.
        const std::uint8_t depth = n.depth == 255 ? 255 : n.depth + 1;
        if (auto p = tree_node_path(s, target)) load_dir_children(s, *p, target, depth);
        s.file_tree->nodes[target].loaded = 1;
      }
      s.file_tree->nodes[target].expanded = 1;
    }
    s.workspace.rows_stale = true;
    box.target_valid = target_valid;
    box.target = target;
  } else {
    const auto& sel = s.workspace.selection;
    box.target_valid = sel.has_value();
    box.target = sel.value_or(kNoNode);
    if (sel && s.file_tree) box.name = tree_node_name(*s.file_tree, *sel);
  }
  box.caret_visible = true;
  s.tree_inline_edit = std::move(box);
  arm_caret_blink(s);
  damage_tree_panel(s);
}

void cancel_tree_inline_edit(EditorState& s) {
  if (!s.tree_inline_edit) return;
  s.tree_inline_edit.reset();
  damage_tree_panel(s);
}

std::string forbidden_name_chars(std::string_view name) {
  std::string out;
  for (char c : name)
    if (kForbidden.find(c) != std::string_view::npos) out += c;
  return out;
}

void remap_open_documents(EditorState& s, const fs::path& from, const fs::path& to) {
  for (DocumentState* d : open_documents(s))
    if (d->path)
      if (auto p = remap_moved_path(from, to, *d->path)) d->path = std::move(*p);
}

void commit_tree_inline_edit(EditorState& s) {
  if (!s.tree_inline_edit) return;
  // The box leaves the state first, so an early return closes it. Two cases put it back for
  // another try: forbidden characters, and a rename onto a taken name. It also means
  // refresh_file_tree finds no box to re-target.
  TreeInlineEdit box = std::move(*s.tree_inline_edit);
  s.tree_inline_edit.reset();
  if (!s.workspace.root) {
    s.status_text = "请先打开文件夹";
    damage_tree_panel(s);
    return;
  }
  const std::string name(trim_white_space(box.name));
  if (name.empty()) {
    damage_tree_panel(s);
    return;
  }
  if (const std::string bad = forbidden_name_chars(name); !bad.empty()) {
    s.status_text = fmt::format("文件名不能包含: {}", bad);
    s.tree_inline_edit = std::move(box);
    damage_tree_panel(s);
    return;
  }
  const fs::path& root = *s.workspace.root;
  if (box.mode == TreeInlineEdit::Mode::Rename) {
    if (!box.target_valid) return;
    const auto old_path = tree_node_path(s, box.target);
    if (!old_path) return;
    const FileTreeNode& n = s.file_tree->nodes[box.target];
    const fs::path parent = n.parent == kNoNode ? root : old_path->parent_path();
    const fs::path new_path = parent / name;
    // An unchanged name ends here; the existence check below would find the item itself and call
    // the name taken.
    if (path_eq(new_path, *old_path)) return;
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link also counts as taken. A name that
    // appears between this check and the move comes back from move_no_replace as EEXIST and gets
    // the same message.
    int err = fs::exists(fs::symlink_status(new_path, ec)) ? EEXIST : move_no_replace(*old_path, new_path);
    if (err == EEXIST) {
      s.status_text = fmt::format("{} 已存在", name);
      s.tree_inline_edit = std::move(box);
      damage_tree_panel(s);
      return;
    }
    if (err != 0) {
      s.status_text = fmt::format("重命名失败: {}", errno_text(err));
      return;
    }
    s.status_text = fmt::format("已重命名为: {}", name);
    // Documents are re-pointed only once the move has succeeded. The selection comes after the
    // rebuild, because the new path has no node before it.
    remap_open_documents(s, *old_path, new_path);
    refresh_file_tree(s);
    select_node_by_path(s, new_path);
    return;
  }
  fs::path base = root;
  // A target that is no longer a directory on disk falls back to the root.
  if (box.target_valid)
    if (auto p = tree_node_path(s, box.target); p && fs::is_directory(*p)) base = *p;
  const fs::path new_path = base / name;
  std::error_code ec;
  if (fs::exists(fs::symlink_status(new_path, ec))) {
    s.status_text = fmt::format("{} 已存在", name);
    damage_tree_panel(s);
    return;
  }
  if (box.mode == TreeInlineEdit::Mode::NewFolder) {
    if (::mkdir(new_path.c_str(), 0777) != 0) {
      // Copied at once, because the formatting calls may overwrite errno.
      const int err = errno;
      s.status_text = err == EEXIST ? fmt::format("{} 已存在", name) : fmt::format("创建文件夹失败: {}", errno_text(err));
      return;
    }
    s.status_text = fmt::format("已创建文件夹: {}", name);
    refresh_file_tree(s);
    select_node_by_path(s, new_path);
    return;
  }
  // O_EXCL makes the open fail with EEXIST instead of taking over a file created since the check
  // above. The process's umask narrows the 0666.
  const int fd = ::open(new_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    const int err = errno;
    s.status_text = err == EEXIST ? fmt::format("{} 已存在", name) : fmt::format("创建文件失败: {}", errno_text(err));
    return;
  }
  ::close(fd);
  s.status_text = fmt::format("已创建文件: {}", name);
  refresh_file_tree(s);
  select_node_by_path(s, new_path);
  open_file_by_kind(s, new_path);
}

}  // namespace kelvra
