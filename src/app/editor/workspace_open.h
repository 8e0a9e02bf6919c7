#pragma once
// Opening a folder as the window's workspace, and the background listings
// that fill its tree: the root in batches of 50 (WM_APP+7), one folder's
// children (WM_APP+12). Listing jobs share a pool of at most four threads.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <vector>

#include "app/editor/trust.h"
#include "core/workspace/dir_listing.h"
#include "platform/win/messages.h"

namespace kelvra {

struct EditorState;

inline constexpr std::size_t kListingBatchSize = 50;

struct DirListingBatch {
  std::vector<DirEntryInfo> entries;  // at most 50; none in the final batch
  std::uint64_t generation = 0;
  bool done = false;
  bool truncated = false;  // final batch: the root held more than 1000 entries
};

struct DirChildrenListing {
  std::vector<DirEntryInfo> entries;
  std::filesystem::path path;
  std::uint32_t node = 0;
  std::uint8_t depth = 0;
  bool truncated = false;
};

// Runs `job` on the listing pool (at most four threads, started on demand).
void run_listing_job(std::function<void()> job);
// At the process's end: queued listings are dropped and the pool's threads
// end after the job they run (a later job starts the pool again).
void stop_listing_pool();
inline constexpr std::size_t kListingPoolThreads = 4;

// Lists `root` and posts its batches to `window` (each record freed by the
// receiver, or here when the post fails).
void root_listing_worker(const std::filesystem::path& root, std::uint64_t generation, platform::win::Hwnd window);
void dir_children_worker(const std::filesystem::path& folder, platform::win::Hwnd window, std::uint32_t node,
                         std::uint8_t depth);
// The batches a listing is cut into, final batch included.
std::vector<DirListingBatch> listing_batches(std::vector<DirEntryInfo> entries, std::uint64_t generation,
                                             bool truncated);

// The folder as a workspace root: absolute and lexically normal (no "." or
// ".." parts, no trailing separator). Links are kept, not resolved.
std::filesystem::path workspace_root_of(const std::filesystem::path& typed);
// Makes the folder the workspace, at its root as above. Takes only a folder
// the trust question let through.
void open_folder(EditorState& s, TrustedFolder folder);
void stash_workspace_conversations(EditorState& s);
// The chat panel without a workspace: one new conversation "新对话", the
// memory scope reset to no workspace.
void reset_ai_panel_for_no_workspace(EditorState& s);
// The window forgets its workspace folder: root, listing, tree view state
// and git record (no git runs: outside a workspace nothing is trusted).
void clear_workspace_root(EditorState& s);

// WM_APP+7 and WM_APP+12 for this window's state (the record is consumed).
void on_folder_listing(EditorState& s, DirListingBatch& batch);
void on_tree_listing(EditorState& s, DirChildrenListing& listing);

// The folder's children on this thread (first 1000, ordered, skip list).
bool load_dir_children(EditorState& s, const std::filesystem::path& folder, std::uint32_t node, std::uint8_t depth);
void request_dir_children(EditorState& s, std::uint32_t node);
// Asks for every expanded folder that is neither loaded nor loading.
void request_pending_dir_loads(EditorState& s);

}  // namespace kelvra
