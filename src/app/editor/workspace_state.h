#pragma once
// What a window keeps about its workspace folder beside the tree itself:
// the root and its listing generation, the conversations of workspaces left
// behind, recent projects, the tree view's rows, selection, hover and drag,
// pending folder listings, deletions that can be undone, git state and the
// clone dialog.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "ai_panel/conversation_history.h"
#include "app/git/git_status.h"
#include "app/recent_projects.h"
#include "app/window_layout.h"
#include "base/clock.h"
#include "core/workspace/file_tree.h"
#include "platform/os/trash.h"

namespace kelvra {

enum class DropKind : std::uint8_t { Folder = 0, WorkspaceRoot = 1, None = 2 };

struct DropTarget {
  DropKind kind = DropKind::None;
  std::uint32_t node = kNoNode;  // Folder only
  friend bool operator==(const DropTarget&, const DropTarget&) = default;
};

struct TreeDrag {
  std::uint32_t pressed = 0;  // 1 while the left button is down on a row
  std::uint32_t pressed_node = kNoNode;
  bool active = false;  // moved far enough; the mouse is captured
  bool open_on_release = false;  // a file was pressed: released without a drag, it opens
  std::string label;
  float label_width = 0;
  float press_x = 0, press_y = 0;
  float current_x = 0, current_y = 0;
  float damage_x = 0, damage_y = 0;
  DropTarget target;
  std::optional<SteadyTime> last_update;
};

struct DeleteUndoRecord {
  std::filesystem::path path;
  std::optional<std::string> content;  // none: nothing could be kept
  SteadyTime pushed_at{};
  // Where the deleted item itself went in the trash (its own record only).
  std::optional<platform::os::TrashedItem> trashed;
};

inline constexpr std::size_t kDeleteUndoLimit = 20;

struct CloneDialog {
  std::string url;
  std::optional<std::string> error;
  bool open = false;
  bool hovered = false;
  std::uint64_t hovered_button = 0;  // 0 clone, 1 cancel
  std::optional<LayoutRect> clone_rect, cancel_rect;  // recorded by the drawing
};

struct WorkspaceState {
  std::optional<std::filesystem::path> root;
  std::uint64_t generation = 0;  // raised by every open; tags the root listing's batches
  bool root_listing = false;     // the root's final batch has not arrived
  // Said in place of the open message once that batch arrives (the start's
  // note on an earlier session's unsaved documents).
  std::string notice_after_listing;
  std::string path_text;         // the root as text, for the agent
  std::unordered_map<std::string, ConversationStash> stash;  // by workspace key
  RecentProjects recent;

  // The tree view.
  std::vector<std::uint32_t> visible_rows;
  std::uint64_t visible_count = 0;  // node count when the rows were collected
  bool rows_stale = true;
  std::optional<std::uint32_t> selection;
  std::optional<std::uint32_t> hover;
  bool header_hovered = false;  // the root row
  bool tree_focused = false;    // a press on a tree row; a press elsewhere clears it
  std::optional<std::pair<float, float>> pointer;  // in the tree panel (window DIPs), for the header buttons
  std::optional<LayoutRect> new_file_button, new_folder_button;  // recorded by the tree drawing
  std::unordered_set<std::uint32_t> pending_children;
  TreeDrag drag;
  // Folders already told about the 1000-entry cap in this workspace.
  std::set<std::filesystem::path> cap_reported;

  std::vector<DeleteUndoRecord> delete_undo;  // newest last
  GitStatus git;

  CloneDialog clone;
  bool clone_busy = false;
};

}  // namespace kelvra
