#pragma once
// What the user does in the file tree: clicks, hover, folder expansion, the
// inline name box (new file, new folder, rename), delete to the trash with
// undo, drag-move and the tree menu's rows.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/editor/workspace_state.h"

namespace kelvra {

struct EditorState;
struct TabRecord;
struct DocumentState;

// x, y relative to the tree panel (tree_panel_rect).
void click_tree_row(EditorState& s, float x, float y, std::uint8_t mode = 0);
// Opens the file of tree node `node`, or activates its tab.
void open_tree_file(EditorState& s, std::uint32_t node);
// x, y relative to the tree panel; true when a repaint is due.
bool tree_hover(EditorState& s, float x, float y);

std::optional<std::uint64_t> find_tab_by_path(const std::vector<TabRecord>& tabs, std::uint64_t active,
                                              const std::optional<std::filesystem::path>& active_path,
                                              const std::filesystem::path& path);
void select_node_by_path(EditorState& s, const std::filesystem::path& path);

void begin_tree_inline_edit(EditorState& s, std::uint8_t mode, bool target_valid, std::uint32_t target);
void commit_tree_inline_edit(EditorState& s);
void cancel_tree_inline_edit(EditorState& s);

// The forbidden characters of `name`, in order, repeats included.
std::string forbidden_name_chars(std::string_view name);

// Every open document: the active one first, then the tab records.
std::vector<DocumentState*> open_documents(EditorState& s);

void delete_tree_item(EditorState& s, std::uint32_t node);
void undo_tree_delete(EditorState& s);
void clear_missing_flag_for_path(EditorState& s, const std::filesystem::path& path);
inline constexpr std::uint64_t kDeleteCacheLimit = 2 * 1024 * 1024;

// Drag-move.
void arm_tree_drag(EditorState& s, std::uint32_t node, float window_x, float window_y);
bool tree_drag_motion(EditorState& s, float x, float y);
bool tree_drag_throttle(TreeDrag& drag);
DropTarget resolve_drop_target(EditorState& s, std::uint32_t dragged, float x, float y);
std::optional<std::filesystem::path> dragged_item_path(const EditorState& s);
void end_tree_drag(EditorState& s);
bool finish_tree_drag_move(EditorState& s, float x, float y);
std::optional<std::filesystem::path> remap_moved_path(const std::filesystem::path& old_path,
                                                      const std::filesystem::path& new_path,
                                                      const std::filesystem::path& p);
// Re-points every open document under `from` to `to`.
void remap_open_documents(EditorState& s, const std::filesystem::path& from, const std::filesystem::path& to);

void run_tree_menu_action(EditorState& s, std::uint32_t item, std::uint32_t node);
// A row of the item menu opened on `node`: new file or folder in it, rename,
// delete, reveal, copy the path or the path relative to the workspace.
void run_tree_item_menu_action(EditorState& s, std::uint32_t id, std::uint32_t node);

// Moves `from` to `to`, never replacing anything there: 0, or the errno
// (EEXIST when something took the name).
int move_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace kelvra
