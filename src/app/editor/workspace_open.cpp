/*
 * Opens a folder as the workspace and fills its file tree from background listings. open_folder
 * swaps the per-workspace state (conversations, memory scope, recent list, tree, language server)
 * and queues a job on a small thread pool. The job lists the folder and posts heap records to the
 * window, where on_folder_listing and on_tree_listing add them to the tree. Workers get copies of
 * what they need and never touch EditorState. A generation number, or the folder's path for a
 * subfolder, lets the receiver drop answers that no longer fit the tree.
 */
#include "app/editor/workspace_open.h"

#include <fmt/format.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "ai_panel/conversation_history.h"
#include "app/editor/lsp.h"
#include "app/editor/tree_view.h"
#include "app/editor_state.h"
#include "app/editor/files.h"
#include "app/editor/new_project.h"
#include "app/editor/saving.h"
#include "app/editor/tabs.h"
#include "app/editor/workspace_open.h"
#include "app/terminal/terminal_window.h"
#include "app/window/app_messages.h"
#include "base/log.h"
#include "base/panic.h"
#include "base/text.h"
#include "platform/win/dialogs.h"
#include "platform/win/window.h"
#include "render/dirty_rects.h"
#include "settings/settings_store.h"

namespace kelvra {

namespace fs = std::filesystem;
namespace win = platform::win;

namespace {

constexpr const char* kTarget = "kelvra_win32::editor::files";

// The queue and counters of the listing threads; each read or write of them happens under m.
struct ListingPool {
  std::mutex m;
  std::condition_variable cv;
  std::deque<std::function<void()>> jobs;
  std::size_t threads = 0;
  std::size_t idle = 0;
  bool stopping = false;  // the process ends: the threads finish their job and go
};

ListingPool& pool() {
  static ListingPool* p = new ListingPool;  // lives as long as its detached threads
  return *p;
}

// Takes jobs one at a time until the pool stops. A thread that has not yet woken when a new job
// clears the stopping flag simply stays in the pool.
void pool_thread() {
  ListingPool& p = pool();
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock l(p.m);
      // Counted as idle until it has woken and holds the lock again, so run_listing_job can see an
      // idle thread that is already due for a queued job.
      ++p.idle;
      p.cv.wait(l, [&] { return !p.jobs.empty() || p.stopping; });
      --p.idle;
      if (p.stopping) {
        // Lowered under the lock, so a later run_listing_job sees the free place and can start a
        // new thread.
        --p.threads;
        return;
      }
      job = std::move(p.jobs.front());
      p.jobs.pop_front();
    }
    // Runs without the lock, so other threads can take jobs and the window can queue more during a
    // slow listing.
    job();
  }
}

template <class Record>
void post_record(win::Hwnd window, win::UINT msg, std::unique_ptr<Record> record) {
  // A successful post hands the record to the message's receiver; after a failed one the
  // unique_ptr still owns it and frees it here.
  if (win::post_message(window, msg, 0, reinterpret_cast<win::LPARAM>(record.get()))) (void)record.release();
}

// Shows the notice once per folder; reset_tree_view empties the set, so a newly opened workspace
// can report again.
void report_cap(EditorState& s, const fs::path& folder) {
  if (!s.workspace.cap_reported.insert(folder).second) return;
  s.status_text = fmt::format("{} 中条目过多，仅显示前 1000 项", utf8_lossy(folder.native()));
}

bool active_is_blank_untitled(const EditorState& s) {
  if (s.active_tab < s.tabs.size() && s.tabs[s.active_tab].kind == TabKind::NewTab) return false;
  const DocumentState& d = s.document;
  return !d.modified && !d.path && piece_table_text_length(d.buffer) == 0;
}

// Opens the first of these names that is a regular file, and only over an untouched, empty,
// unnamed document, so work in progress is not covered. The workspace root must be set. A failed
// status lookup counts as no file.
void open_readme(EditorState& s) {
  if (!active_is_blank_untitled(s)) return;
  for (const char* name : {"README.md", "README.MD", "README", "readme.md", "Readme.md"}) {
    const fs::path p = *s.workspace.root / name;
    std::error_code ec;
    if (fs::is_regular_file(fs::status(p, ec))) {
      open_file_by_kind(s, p);
      return;
    }
  }
}

void add_children(EditorState& s, std::uint32_t node, std::vector<DirEntryInfo>& entries, std::uint8_t depth) {
  for (DirEntryInfo& e : entries)
    file_tree_add_node(*s.file_tree, e.path.filename().native(), e.kind, node, depth);
}

}  // namespace

void run_listing_job(std::function<void()> job) {
  ListingPool& p = pool();
  std::lock_guard l(p.m);
  p.stopping = false;  // work that comes after a stop starts the pool again
  p.jobs.push_back(std::move(job));
  // The new job is already in the queue here. With one idle thread and one job, 1 < 1 is false and
  // that thread takes it; a second job arriving before it wakes gives 1 < 2 and starts another
  // thread, up to the limit.
  if (p.idle < p.jobs.size() && p.threads < kListingPoolThreads) {
    ++p.threads;
    // Counted, so the exit waits for the pool like for every other worker.
    spawn_thread("kelvra-listing", pool_thread).detach();
  }
  p.cv.notify_one();
}

void stop_listing_pool() {
  ListingPool& p = pool();
  std::lock_guard l(p.m);
  p.stopping = true;
  p.jobs.clear();
  p.cv.notify_all();
}

// Moves the entries into slices and adds an empty closing batch that carries the truncated flag.
// 120 entries give batches of 50, 50 and 20 plus the closing one; an empty folder gives just the
// closing one, so the receiver still learns that the listing ended.
std::vector<DirListingBatch> listing_batches(std::vector<DirEntryInfo> entries, std::uint64_t generation,
                                             bool truncated) {
  std::vector<DirListingBatch> out;
  for (std::size_t i = 0; i < entries.size(); i += kListingBatchSize) {
    DirListingBatch b;
    b.generation = generation;
    const std::size_t end = std::min(entries.size(), i + kListingBatchSize);
    b.entries.assign(std::make_move_iterator(entries.begin() + static_cast<std::ptrdiff_t>(i)),
                     std::make_move_iterator(entries.begin() + static_cast<std::ptrdiff_t>(end)));
    out.push_back(std::move(b));
  }
  DirListingBatch last;
  last.generation = generation;
  last.done = true;
  last.truncated = truncated;
  out.push_back(std::move(last));
  return out;
}

void root_listing_worker(const fs::path& root, std::uint64_t generation, win::Hwnd window) {
  bool truncated = false;
  auto entries = list_directory(root, &truncated);
  for (DirListingBatch& b : listing_batches(std::move(entries), generation, truncated))
    post_record(window, WM_APP_FOLDER_LISTING, std::make_unique<DirListingBatch>(std::move(b)));
}

// Sends the folder's path back with its node id, because the id alone may mean another folder by
// the time the record arrives.
void dir_children_worker(const fs::path& folder, win::Hwnd window, std::uint32_t node, std::uint8_t depth) {
  auto record = std::make_unique<DirChildrenListing>();
  record->entries = list_directory(folder, &record->truncated);
  record->path = folder;
  record->node = node;
  record->depth = depth;
  post_record(window, WM_APP_TREE_LISTING, std::move(record));
}

namespace {

// The tree view forgets its rows, selection, hover, drag and name box.
void reset_tree_view(EditorState& s) {
  WorkspaceState& w = s.workspace;
  w.visible_rows.clear();
  w.visible_count = 0;
  w.rows_stale = true;
  s.tree_scroll = 0;
  w.hover.reset();
  w.selection.reset();
  w.header_hovered = false;
  w.tree_focused = false;
  w.pointer.reset();
  w.drag = TreeDrag{};
  // Node ids index the tree's node array, so marks kept from an old tree would block requests for
  // unrelated folders in the new one.
  w.pending_children.clear();
  w.cap_reported.clear();
  s.tree_inline_edit.reset();
}

}  // namespace

void reset_ai_panel_for_no_workspace(EditorState& s) {
  restore_conversations(s.ai, ConversationStash{});  // an empty stash leaves one new conversation
  if (s.ai.warm_data && s.ai.warm_data->shared) set_memory_workspace(*s.ai.warm_data->shared, {});
}

void clear_workspace_root(EditorState& s) {
  WorkspaceState& w = s.workspace;
  w.root.reset();
  ++w.generation;  // batches of the old listing still on their way are dropped
  w.root_listing = false;
  w.path_text.clear();
  reset_tree_view(s);
  w.git = GitStatus{};
  s.workbench.files.shown = false;
}

// Files the panel's conversations under the current root's key, so it has to run before the root
// is replaced or cleared.
void stash_workspace_conversations(EditorState& s) {
  if (!s.workspace.root) return;
  s.workspace.stash[workspace_key(*s.workspace.root)] = stash_conversations(s.ai);
}

// If the absolute path cannot be formed, the typed one is used.
fs::path workspace_root_of(const fs::path& typed) {
  std::error_code ec;
  fs::path root = typed.is_absolute() ? typed : fs::absolute(typed, ec);
  if (ec) root = typed;
  root = root.lexically_normal();
  // Normalizing "/x/proj/." leaves "/x/proj/", whose filename is empty, so the parent "/x/proj" is
  // taken. A bare "/" has no relative part and stays as it is.
  if (root.has_relative_path() && root.filename().empty()) root = root.parent_path();
  return root;
}

void open_folder(EditorState& s, TrustedFolder trusted) {
  const auto started = std::chrono::steady_clock::now();
  auto timing = [&](const char* message) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    KLOG_INFO(kTarget, message, {{"ms", static_cast<std::uint64_t>(ms.count())}});
  };
  // The name, the recent entry and the workspace key all come from the root:
  // one folder typed "proj/", "." or "/x/proj" must be one workspace.
  const fs::path path = workspace_root_of(trusted.path());

  // The folder must be listable before anything of the old workspace goes.
  {
    std::error_code ec;
    fs::directory_iterator probe(path, ec);
    if (ec) {
      s.status_text = fmt::format("打开文件夹失败: {}", ec.message());
      win::message_box(s.window, s.status_text, "打开文件夹", win::MB_OK | win::MB_ICONERROR);
      return;
    }
  }

  // Must come before w.root changes, since the stash key is made from the old root.
  stash_workspace_conversations(s);
  WorkspaceState& w = s.workspace;
  w.root_listing = true;
  // Batches still on their way for the previous root carry the old number, and on_folder_listing
  // drops them.
  ++w.generation;
  w.root = path;
  if (s.ai.warm_data && s.ai.warm_data->shared) set_memory_workspace(*s.ai.warm_data->shared, path);
  w.path_text = utf8_lossy(path.native());

  // The setting is written only when the folder changed; a failed save is reported on stderr and
  // the opening goes on.
  if (!(s.settings.ui.last_workspace && path_eq(*s.settings.ui.last_workspace, path))) {
    s.settings.ui.last_workspace = path;
    if (auto saved = save_last_workspace(path); !saved)
      std::fprintf(stderr, "警告: 保存 last_workspace 失败: %s\n", saved.error().message.c_str());
  }
  timing("启动耗时：open_folder 持久化 last_workspace");

  s.status_text = fmt::format("正在扫描: {}...", w.path_text);
  if (w.recent.folder.empty()) w.recent = load_recent_projects();
  remember_recent_project(w.recent, path, clock().wall_now());
  (void)write_recent_projects(w.recent);

  const std::string key = workspace_key(path);
  // Conversations stashed earlier in this process win over the tabs recorded in the settings. With
  // neither, the empty stash gives the panel one new conversation.
  if (auto it = w.stash.find(key); it != w.stash.end()) {
    restore_conversations(s.ai, it->second);
  } else {
    ConversationStash restored;
    const auto snap = s.settings.ui.ai_open_tabs.find(key);
    if (s.ai.warm_data && s.ai.warm_data->store && snap != s.settings.ui.ai_open_tabs.end())
      restored = load_recorded_conversations(*s.ai.warm_data->store, snap->second);
    restore_conversations(s.ai, restored);
  }
  timing("启动耗时：open_folder 加载工作区 AI 会话");

  // The tree has to exist before the listing is queued: on_folder_listing ignores entries when
  // there is none.
  s.file_tree = FileTree{};
  reset_tree_view(s);
  clear_dirty_rects(s.dirty_rects);
  set_full_repaint(s.dirty_rects);

  // The folder's files show on the new-tab page (the files view) until a tab opens.
  s.workbench.files.shown = true;
  // The automatic page: the first tab that opens replaces it.
  if (s.tabs.empty()) {
    add_auto_new_tab(s);
    mark_layout_regions_dirty(s.layout, s.dirty_rects);
    push_repaint_request(s.repaint_requests, RepaintRequest{RepaintKind::Layout});
  }

  // Problems and completions of the previous workspace go before the language server starts for
  // the new one.
  s.lsp_editor.diagnostics.clear();
  s.lsp_editor.problems_by_path.clear();
  s.lsp_editor.completion.items.clear();
  s.lsp_editor.completion.shown = false;
  lsp_start_for_workspace(s, path);
  timing("启动耗时：open_folder 初始化 LSP");

  // Copied out because the job runs on a pool thread, where s and w must not be read.
  const std::uint64_t generation = w.generation;
  const win::Hwnd window = s.window;
  run_listing_job([path, generation, window] { root_listing_worker(path, generation, window); });
}

// Entry batches only append top-level nodes. The closing batch does the rest: it loads expanded
// folders, refreshes git, settles the status text and may open a readme.
void on_folder_listing(EditorState& s, DirListingBatch& batch) {
  WorkspaceState& w = s.workspace;
  if (batch.generation != w.generation) return;
  if (!batch.done) {
    if (!s.file_tree) return;
    for (DirEntryInfo& e : batch.entries)
      file_tree_add_node(*s.file_tree, e.path.filename().native(), e.kind, kNoNode, e.depth);
    w.rows_stale = true;
    return;
  }
  w.root_listing = false;
  // Kept to detect whether load_dir_children reports a capped folder in the loop below.
  const std::string status_before = s.status_text;
  if (s.file_tree && w.root) {
    for (std::uint32_t id = s.file_tree->root_first; id < s.file_tree->nodes.size();
         id = s.file_tree->nodes[id].next_sibling) {
      FileTreeNode& n = s.file_tree->nodes[id];
      if (n.directory != kEntryFolder || n.expanded != 1 || n.loaded) continue;
      if (auto p = tree_node_path(s, id)) load_dir_children(s, *p, id, 1);
      // Looked up again instead of using n, because load_dir_children adds nodes and that can move
      // the array. It is set even when the read failed, so request_pending_dir_loads does not ask
      // for this folder again.
      s.file_tree->nodes[id].loaded = 1;
    }
  }
  w.rows_stale = true;
  request_pending_dir_loads(s);
  if (!w.root) return;
  refresh_git_status(w.git, *w.root);
  // A capped top folder listed just now keeps its notice over the open message.
  const std::string cap_note = s.status_text != status_before ? s.status_text : std::string();
  s.status_text = fmt::format("已打开文件夹: {}", w.path_text);
  // Later assignments win: the waiting notice replaces the open message, a cap notice replaces
  // both, and the root's own cap notice comes last. The exchange empties the notice, so it shows
  // once.
  if (!w.notice_after_listing.empty()) s.status_text = std::exchange(w.notice_after_listing, {});
  if (!cap_note.empty()) s.status_text = cap_note;
  if (batch.truncated) report_cap(s, *w.root);
  open_readme(s);
}

void on_tree_listing(EditorState& s, DirChildrenListing& listing) {
  WorkspaceState& w = s.workspace;
  // Erased before the checks, so an answer that is then discarded leaves no mark that would make
  // request_dir_children refuse this id.
  w.pending_children.erase(listing.node);
  if (!s.file_tree || listing.node >= s.file_tree->nodes.size()) return;
  if (s.file_tree->nodes[listing.node].directory != kEntryFolder) return;
  // The tree may have been replaced since the request, giving this id to another folder; children
  // are added only if the node still stands for the listed path.
  const auto now = tree_node_path(s, listing.node);
  if (!now || !path_eq(*now, listing.path)) return;
  // A rebuild in the meantime listed the folder itself.
  if (s.file_tree->nodes[listing.node].loaded) return;
  add_children(s, listing.node, listing.entries, listing.depth);
  FileTreeNode& n = s.file_tree->nodes[listing.node];
  n.loaded = 1;
  n.loading = 0;
  w.rows_stale = true;
  if (listing.truncated) report_cap(s, listing.path);
  // Children just added may themselves be expanded folders, so the loading goes down one level at
  // a time.
  request_pending_dir_loads(s);
  push_repaint_request(s.repaint_requests, RepaintRequest{RepaintKind::Sidebar});
}

// Reads and sorts on the calling thread, which waits for the disk. A read error returns false
// before any node is added. The limit applies to the raw entries, so names dropped by the skip
// list use up part of it.
bool load_dir_children(EditorState& s, const fs::path& folder, std::uint32_t node, std::uint8_t depth) {
  bool truncated = false;
  int error = 0;
  auto raw = read_dir_entries(folder, kListingLimit, &truncated, &error);
  if (error != 0) return false;
  std::stable_sort(raw.begin(), raw.end(), dir_entry_order);
  for (const RawDirEntry& e : raw) {
    const std::string name = e.path.filename().native();
    if (is_skipped_name(utf8_lossy(name))) continue;
    file_tree_add_node(*s.file_tree, name, e.kind, node, depth);
  }
  if (truncated) report_cap(s, folder);
  return true;
}

// Queues one background listing for a folder node. It does nothing if the node is gone, is not a
// folder, or is already loaded, loading or pending, so repeated calls are harmless.
void request_dir_children(EditorState& s, std::uint32_t node) {
  WorkspaceState& w = s.workspace;
  if (w.pending_children.contains(node) || !s.file_tree || node >= s.file_tree->nodes.size()) return;
  FileTreeNode& n = s.file_tree->nodes[node];
  if (n.directory != kEntryFolder || n.loaded || n.loading) return;
  auto path = tree_node_path(s, node);
  if (!path) return;
  n.loading = 1;
  w.pending_children.insert(node);
  // Held at 255, since adding one would wrap the 8-bit depth to 0 and make a deep child look like
  // a top-level entry.
  const std::uint8_t depth = n.depth == 255 ? 255 : n.depth + 1;
  const win::Hwnd window = s.window;
  run_listing_job([folder = *path, window, node, depth] { dir_children_worker(folder, window, node, depth); });
}

// Queuing only marks nodes and adds none, so the array keeps its size during this loop.
void request_pending_dir_loads(EditorState& s) {
  if (!s.file_tree) return;
  for (std::uint32_t id = 0; id < s.file_tree->nodes.size(); ++id) {
    const FileTreeNode& n = s.file_tree->nodes[id];
    if (n.directory == kEntryFolder && n.expanded && !n.loaded && !n.loading) request_dir_children(s, id);
  }
}

}  // namespace kelvra
