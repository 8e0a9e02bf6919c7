/*
 * Keeps the in-memory file tree in step with the disk and maps it to rows on screen and back. A
 * rebuild records which folders are open, lists the disk again along those folders, and then finds
 * the held nodes again by path, since ids belong to one build of the tree. Drawing and hit testing
 * go through a flat list of visible rows, derived from the tree when it is stale. The row
 * positions, the hit test and the name box share the same geometry helpers, so a change to one has
 * to suit the others.
 */
#include "app/editor/tree_view.h"

#include <algorithm>
#include <cmath>

#include "app/editor_state.h"
#include "app/git/git_status.h"
#include "core/workspace/dir_listing.h"
#include "render/dirty_rects.h"

namespace kelvra {

namespace fs = std::filesystem;

namespace {

// Runs of separators collapse and the leading one is dropped, so "/a//b/" gives "a" and "b"; a
// backslash splits too. The views point into p's own text, so p must outlive them.
std::vector<std::string_view> components(const fs::path& p) {
  std::vector<std::string_view> out;
  const std::string& s = p.native();
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == '/' || s[i] == '\\')) ++i;
    const std::size_t start = i;
    while (i < s.size() && s[i] != '/' && s[i] != '\\') ++i;
    if (i > start) out.emplace_back(s.data() + start, i - start);
  }
  return out;
}

float scale_of(const EditorState& s) { return s.layout.scale > 0 ? s.layout.scale : 1.0f; }

}  // namespace

// The leading slash is compared apart because components() drops it: "/a/b" equals "/a//b/" but
// not "a/b". Nothing is resolved on disk, so "." and ".." are ordinary components.
bool path_eq(const fs::path& a, const fs::path& b) {
  const bool abs_a = !a.native().empty() && a.native()[0] == '/';
  const bool abs_b = !b.native().empty() && b.native()[0] == '/';
  return abs_a == abs_b && components(a) == components(b);
}

// Whole components are compared, so "/a/bc" does not lie under "/a/b".
bool path_has_prefix(const fs::path& p, const fs::path& prefix) {
  const auto a = components(p), b = components(prefix);
  if (b.size() > a.size()) return false;
  return std::equal(b.begin(), b.end(), a.begin());
}

std::optional<fs::path> tree_node_path(const EditorState& s, std::uint32_t id) {
  if (!s.workspace.root || !s.file_tree) return std::nullopt;
  return file_tree_node_fs_path(*s.file_tree, *s.workspace.root, id);
}

std::string tree_node_name(const FileTree& tree, std::uint32_t id) {
  if (id >= tree.nodes.size()) return {};
  const FileTreeNode& n = tree.nodes[id];
  return std::string(string_pool_get(tree.name_pool.data, n.name_offset, n.name_length));
}

std::uint8_t tree_node_kind(const FileTree& tree, std::uint32_t id) {
  return id < tree.nodes.size() ? tree.nodes[id].directory : kEntryFile;
}

std::optional<std::string> tree_node_relative_path(const FileTree& tree, std::uint32_t id) {
  auto chain = file_tree_ancestry(tree, id);
  if (!chain) return std::nullopt;
  std::string out;
  for (auto it = chain->rbegin(); it != chain->rend(); ++it) {
    if (!out.empty()) out += '/';
    out += tree_node_name(tree, *it);
  }
  return out;
}

// Appends ids in display order, a folder before its open contents. `start` itself is not appended:
// kNoNode lists the top level, a node lists its children. A closed folder hides its whole subtree,
// even folders inside it that are marked expanded.
void collect_visible_nodes(const FileTree& tree, std::uint32_t start, std::vector<std::uint32_t>& out) {
  std::uint32_t id = start == kNoNode ? tree.root_first
                                      : (start < tree.nodes.size() ? tree.nodes[start].first_child : kNoNode);
  while (id < tree.nodes.size()) {
    out.push_back(id);
    const FileTreeNode& n = tree.nodes[id];
    if (n.directory == kEntryFolder && n.expanded == 1) collect_visible_nodes(tree, id, out);
    id = n.next_sibling;
  }
}

void ensure_visible_rows(EditorState& s) {
  WorkspaceState& w = s.workspace;
  if (!s.file_tree) {
    w.visible_rows.clear();
    w.visible_count = 0;
    w.rows_stale = false;
    return;
  }
  // visible_count holds the size of the whole node list, not the number of rows. It reveals added
  // nodes, but opening or closing a loaded folder leaves it unchanged, so such changes must set
  // rows_stale.
  if (!w.rows_stale && w.visible_count == s.file_tree->nodes.size()) return;
  w.visible_rows.clear();
  collect_visible_nodes(*s.file_tree, kNoNode, w.visible_rows);
  w.visible_count = s.file_tree->nodes.size();
  w.rows_stale = false;
}

void mark_tree_rows_stale(EditorState& s) { s.workspace.rows_stale = true; }

// With root /w, an open /w/src/ui is recorded as "src/ui". build_tree_level builds its lookup key
// the same way, so the two must change together or folders close on refresh.
std::unordered_set<std::string> collect_expanded_dirs(const EditorState& s) {
  std::unordered_set<std::string> out;
  if (!s.file_tree || !s.workspace.root) return out;
  const auto root = components(*s.workspace.root);
  for (std::uint32_t id = 0; id < s.file_tree->nodes.size(); ++id) {
    const FileTreeNode& n = s.file_tree->nodes[id];
    if (n.directory != kEntryFolder || n.expanded != 1) continue;
    auto p = tree_node_path(s, id);
    if (!p) continue;
    const auto parts = components(*p);
    if (parts.size() <= root.size() || !std::equal(root.begin(), root.end(), parts.begin())) continue;
    std::string rel;
    for (std::size_t i = root.size(); i < parts.size(); ++i) {
      if (!rel.empty()) rel += '/';
      rel += parts[i];
    }
    out.insert(std::move(rel));
  }
  return out;
}

// Lists one folder and goes down only into folders found in `expanded`. The rest get loaded 0 and
// no children until something asks for them. An entry in `expanded` that lies under a closed
// folder is therefore never reached.
void build_tree_level(FileTree& tree, const fs::path& folder, std::uint32_t parent, std::uint8_t depth,
                      const fs::path& root, const std::unordered_set<std::string>& expanded) {
  const auto root_parts = components(root);
  for (DirEntryInfo& e : list_directory(folder)) {
    const std::string raw = e.path.filename().native();
    const std::uint32_t id = file_tree_add_node(tree, raw, e.kind, parent, depth);
    if (e.kind != kEntryFolder) continue;
    const auto parts = components(e.path);
    std::string rel;
    for (std::size_t i = root_parts.size(); i < parts.size(); ++i) {
      if (!rel.empty()) rel += '/';
      rel += parts[i];
    }
    const bool open = expanded.contains(rel);
    tree.nodes[id].expanded = open ? 1 : 0;
    tree.nodes[id].loaded = open ? 1 : 0;
    if (open) build_tree_level(tree, e.path, id, depth == 255 ? 255 : depth + 1, root, expanded);
  }
}

std::optional<std::uint32_t> find_node_by_path(const EditorState& s, const fs::path& path) {
  if (!s.file_tree) return std::nullopt;
  for (std::uint32_t id = 0; id < s.file_tree->nodes.size(); ++id)
    if (auto p = tree_node_path(s, id); p && path_eq(*p, path)) return id;
  return std::nullopt;
}

bool reveal_path_in_tree(EditorState& s, const fs::path& path) {
  if (!s.workspace.root || !s.file_tree) return false;
  const FileTree& tree = *s.file_tree;
  const auto root = components(*s.workspace.root), parts = components(path);
  // The path must be longer than the root's, so the loop runs at least once and `found` is a real
  // node.
  if (parts.size() <= root.size() || !path_has_prefix(path, *s.workspace.root)) return false;
  std::uint32_t found = kNoNode, child = tree.root_first;
  for (std::size_t i = root.size(); i < parts.size(); ++i) {
    while (child != kNoNode && child < tree.nodes.size() && file_tree_node_os_name(tree, child) != parts[i])
      child = tree.nodes[child].next_sibling;
    // A component that is not in the tree ends the walk before the selection is touched. Folders
    // are not opened on the way, so the node found may sit under a closed one and have no visible
    // row.
    if (child == kNoNode || child >= tree.nodes.size()) return false;
    found = child;
    child = tree.nodes[child].first_child;
  }
  s.workspace.selection = found;
  damage_tree_panel(s);
  return true;
}

void refresh_file_tree(EditorState& s) {
  if (!s.workspace.root) return;
  WorkspaceState& w = s.workspace;
  // Ids change with the rebuild: remember what each held id points at.
  auto path_of = [&](std::optional<std::uint32_t> id) -> std::optional<fs::path> {
    return id ? tree_node_path(s, *id) : std::nullopt;
  };
  // These paths must be taken before s.file_tree is replaced, as the old ids mean nothing in the
  // new tree.
  const auto selected = path_of(w.selection);
  const auto hovered = path_of(w.hover);
  const auto pressed = w.drag.pressed ? path_of(w.drag.pressed_node) : std::nullopt;
  const auto drop = w.drag.target.kind == DropKind::Folder ? path_of(w.drag.target.node) : std::nullopt;
  const auto box_target =
      s.tree_inline_edit && s.tree_inline_edit->target_valid ? path_of(s.tree_inline_edit->target) : std::nullopt;

  const auto expanded = collect_expanded_dirs(s);
  FileTree tree;
  build_tree_level(tree, *w.root, kNoNode, 0, *w.root, expanded);
  s.file_tree = std::move(tree);
  w.pending_children.clear();
  // The flag is needed even when the node count stays the same, as after a rename; otherwise the
  // row list would keep ids from the old tree.
  w.rows_stale = true;

  auto refind = [&](const std::optional<fs::path>& p) -> std::optional<std::uint32_t> {
    return p ? find_node_by_path(s, *p) : std::nullopt;
  };
  if (w.selection) w.selection = refind(selected);
  if (w.hover) w.hover = refind(hovered);
  if (w.drag.pressed) {
    if (auto id = refind(pressed)) {
      w.drag.pressed_node = *id;
    } else {
      // When the pressed item is gone the whole drag is dropped. When just the drop folder is
      // gone, further down, the drag goes on without a target.
      w.drag.pressed = 0;
      w.drag.pressed_node = kNoNode;
      w.drag.active = false;
      w.drag.target = {};
      w.drag.label.clear();
    }
  }
  if (w.drag.target.kind == DropKind::Folder) {
    if (auto id = refind(drop)) w.drag.target.node = *id;
    else w.drag.target = {};
  }
  // A box for the root has no target node and stays open; one whose target has vanished is closed
  // along with its text.
  if (s.tree_inline_edit && s.tree_inline_edit->target_valid) {
    if (auto id = refind(box_target)) s.tree_inline_edit->target = *id;
    else s.tree_inline_edit.reset();
  }

  refresh_git_status(w.git, *w.root);
  set_full_repaint(s.dirty_rects);
}

std::optional<std::vector<ContextTreeNode>> workspace_context_tree(const EditorState& s) {
  if (!s.file_tree) return std::nullopt;
  std::vector<ContextTreeNode> out;
  const FileTree& tree = *s.file_tree;
  // Depth first, iteratively: (node, its relative path's prefix).
  std::vector<std::pair<std::uint32_t, std::string>> stack;
  auto push_siblings = [&](std::uint32_t first, const std::string& prefix) {
    std::vector<std::uint32_t> ids;
    // The size limit ends the loop even if the sibling links form a cycle.
    for (std::uint32_t id = first; id < tree.nodes.size() && ids.size() <= tree.nodes.size(); id = tree.nodes[id].next_sibling)
      ids.push_back(id);
    // Pushed in reverse, so the first sibling is popped first and the output keeps tree order.
    for (auto it = ids.rbegin(); it != ids.rend(); ++it) stack.emplace_back(*it, prefix);
  };
  push_siblings(tree.root_first, "");
  while (!stack.empty() && out.size() <= tree.nodes.size()) {
    auto [id, prefix] = std::move(stack.back());
    stack.pop_back();
    std::string rel = prefix.empty() ? tree_node_name(tree, id) : prefix + "/" + tree_node_name(tree, id);
    const bool folder = tree.nodes[id].directory == kEntryFolder;
    out.push_back(ContextTreeNode{rel, folder});
    if (folder) push_siblings(tree.nodes[id].first_child, rel);
  }
  return out;
}

// The column sits at the window's right edge. In a 1000 by 700 window with a 260 panel, a 30 title
// bar, a 24 menu bar, open tabs and a 22 status bar, all shown in full, top is 84 and the result
// is {740, 84, 260, 594}. A window too low for the bars gives height 0, not a negative one.
LayoutRect tree_panel_rect(const EditorState& s) {
  const WindowLayout& l = s.layout;
  const float right = shown_size(l.right_panel_width, l.right_panel_shown);
  float top = shown_size(l.title_bar_height, l.title_bar_shown) + shown_size(l.menu_bar_height, l.menu_bar_shown);
  if (!s.tabs.empty()) top += 30;
  const float bottom = l.height - shown_size(l.status_bar_height, l.status_bar_shown);
  return LayoutRect{l.width - right, top, right, std::max(bottom - top, 0.0f)};
}

void damage_tree_panel(EditorState& s) {
  const LayoutRect r = tree_panel_rect(s);
  push_dirty_rect(s.dirty_rects, r.x, r.y, r.width, r.height, 3);
}

float tree_row_height(const EditorState& s) { return 15 * scale_of(s); }
// The header takes the row above: at scale 1, unscrolled, it starts at 36 and the first row at 51.
float tree_first_row_top(const EditorState& s) { return kTreeHeaderTop - s.tree_scroll + tree_row_height(s); }
float tree_icon_left(const EditorState& s, std::uint8_t depth) {
  const float sc = scale_of(s);
  // At scale 1, depth 0 gives 22 and depth 2 gives 46.
  return 10 * sc + 12 * sc * (static_cast<float>(depth) + 1);
}

TreeHit tree_hit_test(EditorState& s, float x, float y, float rows_top, float view_width) {
  ensure_visible_rows(s);
  TreeHit none;
  if (y < rows_top || !s.file_tree) return none;
  const float h = tree_row_height(s);
  if (!(h > 0)) return none;
  // At scale 1 with rows_top 51, y 80 gives floor(29 / 15) = 1, the second row.
  const double index = std::floor((y - rows_top) / h);
  if (!(index >= 0) || index >= static_cast<double>(s.workspace.visible_rows.size())) return none;
  const std::uint32_t id = s.workspace.visible_rows[static_cast<std::size_t>(index)];
  if (id >= s.file_tree->nodes.size() || x > view_width - 10 * scale_of(s)) return none;
  const FileTreeNode& n = s.file_tree->nodes[id];
  const float f = tree_icon_left(s, n.depth);
  if (x < f - 4 * scale_of(s)) return none;
  // At scale 1 and depth 0 the chevron takes x from 18 up to 34. On a file or link the same strip
  // counts as the row.
  const std::uint8_t part = n.directory == kEntryFolder && x < f + 12 * scale_of(s) ? 0 : 1;
  return TreeHit{id, n.directory, part};
}

std::optional<TreeEditBox> tree_edit_box_rect(const EditorState& s) {
  if (!s.tree_inline_edit || !s.file_tree) return std::nullopt;
  const TreeInlineEdit& e = *s.tree_inline_edit;
  const auto& rows = s.workspace.visible_rows;
  // The state is const here, so the row list cannot be rebuilt, only checked. While it is stale a
  // rename box has no position, and a create box stands at row 0, depth 0, as it does without a
  // target.
  const bool valid = !s.workspace.rows_stale && s.workspace.visible_count == s.file_tree->nodes.size();
  std::size_t row = 0;
  std::uint8_t depth = 0;
  auto position = [&](std::uint32_t id) -> std::optional<std::size_t> {
    if (!e.target_valid || id >= s.file_tree->nodes.size()) return std::nullopt;
    auto it = std::find(rows.begin(), rows.end(), id);
    if (it == rows.end()) return std::nullopt;
    return static_cast<std::size_t>(it - rows.begin());
  };
  if (e.mode == TreeInlineEdit::Mode::Rename) {
    if (!valid || rows.empty()) return std::nullopt;
    auto pos = position(e.target);
    if (!pos) return std::nullopt;
    row = *pos;
    depth = s.file_tree->nodes[e.target].depth;
  } else if (valid && e.target_valid) {
    if (rows.empty()) return std::nullopt;
    auto pos = position(e.target);
    if (!pos) return std::nullopt;
    // A new item goes right below its folder, one level deeper. For a folder in row 2 at depth 1,
    // unscrolled at scale 1, row 3 gives offset 36 + 15 * 4 = 96, indentation 46 and name edge 62.
    row = *pos + 1;
    const std::uint8_t d = s.file_tree->nodes[e.target].depth;
    depth = d == 255 ? 255 : d + 1;
  }
  const float sc = scale_of(s);
  TreeEditBox box;
  box.row_offset = kTreeHeaderTop - s.tree_scroll + 15 * sc * (static_cast<float>(row) + 1);
  box.indentation = tree_icon_left(s, depth);
  box.name_left = box.indentation + 16 * sc;
  return box;
}

}  // namespace kelvra
