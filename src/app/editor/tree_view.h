#pragma once
// The file tree as the window shows it: rebuilding it from disk with the
// expanded folders kept, node paths, the visible rows, the panel rectangle,
// the row geometry and its hit test.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "ai_panel/editor_context.h"
#include "app/window_layout.h"
#include "core/workspace/file_tree.h"

namespace kelvra {

struct EditorState;

// Component-wise, case-sensitive ("/" separates).
bool path_eq(const std::filesystem::path& a, const std::filesystem::path& b);
// `p` is `prefix` or lies under it.
bool path_has_prefix(const std::filesystem::path& p, const std::filesystem::path& prefix);

std::optional<std::filesystem::path> tree_node_path(const EditorState& s, std::uint32_t id);
std::optional<std::string> tree_node_relative_path(const FileTree& tree, std::uint32_t id);
std::string tree_node_name(const FileTree& tree, std::uint32_t id);
std::uint8_t tree_node_kind(const FileTree& tree, std::uint32_t id);

void collect_visible_nodes(const FileTree& tree, std::uint32_t start, std::vector<std::uint32_t>& out);
// Rebuilds the visible-row list when stale or when the tree grew.
void ensure_visible_rows(EditorState& s);
void mark_tree_rows_stale(EditorState& s);

std::unordered_set<std::string> collect_expanded_dirs(const EditorState& s);
void build_tree_level(FileTree& tree, const std::filesystem::path& folder, std::uint32_t parent, std::uint8_t depth,
                      const std::filesystem::path& root, const std::unordered_set<std::string>& expanded);
// Rebuilds the tree from disk. Selection, hover, drag and name box follow
// their paths into the new tree; a path that is gone lets go of its node.
void refresh_file_tree(EditorState& s);
// Selects the node of `path` when each of its components below the workspace
// root is in the tree (names compared byte for byte); a path outside the root
// or not listed yet changes nothing. True when selected.
bool reveal_path_in_tree(EditorState& s, const std::filesystem::path& path);
// The first node (by id) whose path equals `path`.
std::optional<std::uint32_t> find_node_by_path(const EditorState& s, const std::filesystem::path& path);

// Every node in tree order with its relative path, for a chat request's
// context; none while there is no tree.
std::optional<std::vector<ContextTreeNode>> workspace_context_tree(const EditorState& s);

// Window coordinates of the tree panel (the right panel column under the
// tab strip row when tabs are open).
LayoutRect tree_panel_rect(const EditorState& s);
void damage_tree_panel(EditorState& s);

inline constexpr float kTreeHeaderTop = 36;
float tree_row_height(const EditorState& s);
float tree_first_row_top(const EditorState& s);
float tree_icon_left(const EditorState& s, std::uint8_t depth);

struct TreeHit {
  std::uint32_t node = kNoNode;
  std::uint8_t kind = 0;
  std::uint8_t part = 2;  // 0 chevron of a folder, 1 the row, 2 nothing
};

// x, y relative to the view; rows_top is the first row's top.
TreeHit tree_hit_test(EditorState& s, float x, float y, float rows_top, float view_width);

// Where the inline name box sits, relative to the content top: the row's
// offset, the icon's indentation and the name's left edge; none when its row
// is not listed.
struct TreeEditBox {
  float row_offset = 0;
  float indentation = 0;
  float name_left = 0;
};
std::optional<TreeEditBox> tree_edit_box_rect(const EditorState& s);

}  // namespace kelvra
