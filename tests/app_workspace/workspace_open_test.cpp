// Opening a folder: the probe, the root listing in batches, child listings,
// recent projects and the conversations of the workspaces left behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>

#include "ai_panel/ai_panel.h"
#include "ai_panel/conversation_history.h"
#include "app/editor/tree_view.h"
#include "app/render/chrome.h"
#include "platform/gfx/recording_target.h"
#include "app/window/app_messages.h"
#include "workspace_fixture.h"

namespace kelvra::test {
namespace {

namespace fs = std::filesystem;
namespace win = platform::win;

// Follows the sibling chain from the tree's first root node until kNoNode, so the result holds
// top-level names in tree order and never goes down into children.
std::vector<std::string> top_names(const EditorState& s) {
  std::vector<std::string> out;
  for (std::uint32_t id = s.file_tree->root_first; id != kNoNode; id = s.file_tree->nodes[id].next_sibling)
    out.push_back(tree_node_name(*s.file_tree, id));
  return out;
}

// Batch sizes a listing posts to a window.
std::vector<int> posted_batches(const fs::path& root) {
  std::vector<int> sizes;
  win::FakeWindowConfig config;
  config.proc = [&](win::Hwnd, win::UINT msg, win::WPARAM, win::LPARAM l) -> win::LRESULT {
    if (msg != WM_APP_FOLDER_LISTING) return 0;
    // The message carries a raw pointer to a heap batch. The handler takes ownership, so each
    // batch is freed once its size is noted.
    std::unique_ptr<DirListingBatch> b(reinterpret_cast<DirListingBatch*>(l));
    // The closing batch is recorded as -1 whatever it holds, which tells the end of a listing
    // apart from a batch of some size.
    sizes.push_back(b->done ? -1 : static_cast<int>(b->entries.size()));
    return 0;
  };
  const win::Hwnd hwnd = win::create_fake_window(config);
  // The worker runs on this thread, so everything it posts is queued by the time it returns. One
  // pump then delivers it all, and it has to come before the window is destroyed.
  root_listing_worker(root, 1, hwnd);
  win::pump_messages();
  win::destroy_window(hwnd);
  return sizes;
}

TEST_F(WorkspaceTest, RootListingArrivesInBatchesOfFifty) {
  // Starting at 1000 gives every name four digits, so text order and number order agree and f1000
  // comes first.
  for (int i = 0; i < 120; ++i) write_file(tmp / ("f" + std::to_string(1000 + i)), "");
  EXPECT_EQ(posted_batches(tmp.path()), (std::vector<int>{50, 50, 20, -1}));
  // A folder that does not exist still posts the closing batch. Without it, a caller waiting for
  // the listing to end would wait in vain.
  EXPECT_EQ(posted_batches(tmp / "missing"), (std::vector<int>{-1}));

  open(tmp.path());
  EXPECT_EQ(state.file_tree->nodes.size(), 120u);
  EXPECT_EQ(top_names(state).front(), "f1000");
  EXPECT_EQ(state.status_text, "已打开文件夹: " + tmp.path().string());
}

// Each open has its own generation number, and a batch tagged with an earlier one must be dropped.
// Otherwise a slow listing of the first folder would mix its names into the tree of the second.
TEST_F(WorkspaceTest, BatchOfAnEarlierOpenChangesNothing) {
  fs::create_directories(tmp / "a");
  fs::create_directories(tmp / "b");
  write_file(tmp / "b" / "only-b", "");
  open(tmp / "a");
  open(tmp / "b");
  DirListingBatch stale;
  stale.generation = state.workspace.generation - 1;
  stale.entries.push_back(DirEntryInfo{"from-a", tmp / "a" / "from-a", 0, 0});
  on_folder_listing(state, stale);
  EXPECT_EQ(top_names(state), (std::vector<std::string>{"only-b"}));
}

// Both bad paths pass the trust question and fail only inside open_folder. Root, tree and recent
// list are checked straight after the call, with no messages pumped, so the failure must be known
// before any of them is replaced.
TEST_F(WorkspaceTest, UnreadableFolderLeavesTheOldWorkspaceWhole) {
  fs::create_directories(tmp / "a");
  write_file(tmp / "a" / "one", "");
  write_file(tmp / "file", "");
  open(tmp / "a");
  const auto recent = state.workspace.recent.entries.size();
  for (const fs::path bad : {tmp / "file", tmp / "missing"}) {
    auto trusted = confirm_workspace_trust(window, bad);
    ASSERT_TRUE(trusted);
    open_folder(state, std::move(*trusted));
    EXPECT_TRUE(state.status_text.starts_with("打开文件夹失败: ")) << state.status_text;
    EXPECT_EQ(*state.workspace.root, tmp / "a");
    EXPECT_EQ(top_names(state), (std::vector<std::string>{"one"}));
    EXPECT_EQ(state.workspace.recent.entries.size(), recent);
    EXPECT_FALSE(state.workspace.root_listing);
  }
}

TEST_F(WorkspaceTest, SameFolderTwiceKeepsOneRecentEntry) {
  fs::create_directories(tmp / "a");
  fs::create_directories(tmp / "b");
  open(tmp / "a");
  open(tmp / "b");
  // The manual clock stands still unless advanced, so this gives the second opening of a a later
  // time than the opening of b.
  clock_.advance(std::chrono::seconds(10));
  open(tmp / "a");
  const auto& entries = state.workspace.recent.entries;
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].path, (tmp / "a").string());
  EXPECT_EQ(entries[0].name, "a");
  EXPECT_EQ(entries[1].path, (tmp / "b").string());
  EXPECT_EQ(state.settings.ui.last_workspace, tmp / "a");
  // Loads the list anew instead of looking at the one in the state, so the stored copy must have
  // two entries as well.
  EXPECT_EQ(load_recent_projects().entries.size(), 2u);
}

TEST_F(WorkspaceTest, SwitchingBackRestoresTheConversations) {
  fs::create_directories(tmp / "a");
  fs::create_directories(tmp / "b");
  open(tmp / "a");
  ASSERT_FALSE(state.ai.tabs.empty());
  // The title is set only in memory. Opening b must put a's tabs away before replacing them, or
  // the new title would be lost.
  state.ai.tabs[state.ai.active].title = "A 的对话";
  const std::string a_id = state.ai.tabs[state.ai.active].id;
  open(tmp / "b");
  ASSERT_FALSE(state.ai.tabs.empty());
  EXPECT_NE(state.ai.tabs[state.ai.active].id, a_id);
  open(tmp / "a");
  // Exactly one tab: the restored conversation comes back without a fresh empty one beside it.
  ASSERT_EQ(state.ai.tabs.size(), 1u);
  EXPECT_EQ(state.ai.tabs[0].id, a_id);
  EXPECT_EQ(state.ai.tabs[0].title, "A 的对话");
}

TEST_F(WorkspaceTest, ChildListingOfAFolderThatMovedIsDropped) {
  fs::create_directories(tmp / "w" / "outer" / "src");
  write_file(tmp / "w" / "outer" / "src" / "main.cpp", "");
  open(tmp / "w");
  ASSERT_EQ(state.file_tree->nodes.size(), 2u);  // the top folder is listed at once, its subfolder not
  const std::uint32_t src = state.file_tree->nodes[state.file_tree->root_first].first_child;
  ASSERT_EQ(tree_node_name(*state.file_tree, src), "src");
  // The listing names the right node but another folder, as happens when a node id has come to
  // stand for something else. The path has to match too before entries are added.
  DirChildrenListing stale{{DirEntryInfo{"x", tmp / "other" / "x", 0, 2}}, tmp / "other", src, 2, false};
  state.workspace.pending_children.insert(src);
  on_tree_listing(state, stale);
  // The pending mark goes even though the entries are dropped; the node no longer counts as
  // waiting for an answer.
  EXPECT_FALSE(state.workspace.pending_children.contains(src));
  EXPECT_EQ(state.file_tree->nodes.size(), 2u);
  // Node 99 lies past the two nodes of the tree, so the id must be checked against the node count
  // before it is used as an index.
  DirChildrenListing beyond{{}, tmp / "w" / "outer" / "src", 99, 2, false};
  on_tree_listing(state, beyond);
  EXPECT_EQ(state.file_tree->nodes.size(), 2u);

  // The real listing fills it.
  request_dir_children(state, src);
  ASSERT_TRUE(pump_until([&] { return state.file_tree->nodes[src].loaded == 1; }));
  EXPECT_EQ(tree_node_name(*state.file_tree, state.file_tree->nodes[src].first_child), "main.cpp");
}

TEST_F(WorkspaceTest, ChildListingThatLandsAfterATreeRebuildAddsNothing) {
  fs::create_directories(tmp / "w" / "top" / "sub");
  write_file(tmp / "w" / "top" / "sub" / "a.txt", "");
  write_file(tmp / "w" / "top" / "sub" / "b.txt", "");
  open(tmp / "w");
  // Looks the node up on every call, because an id or reference taken before the rebuild need not
  // fit the new tree.
  const auto sub_of = [&] { return state.file_tree->nodes[state.file_tree->root_first].first_child; };
  ASSERT_EQ(tree_node_name(*state.file_tree, sub_of()), "sub");
  // The folder is expanded and its listing asked for; the tree is rebuilt
  // (it loads the expanded folder itself) before the listing lands.
  state.file_tree->nodes[sub_of()].expanded = 1;
  request_dir_children(state, sub_of());
  refresh_file_tree(state);
  const auto children = [&] {
    std::vector<std::string> names;
    for (std::uint32_t id = state.file_tree->nodes[sub_of()].first_child; id != kNoNode;
         id = state.file_tree->nodes[id].next_sibling)
      names.push_back(tree_node_name(*state.file_tree, id));
    return names;
  };
  ASSERT_EQ(children(), (std::vector<std::string>{"a.txt", "b.txt"}));
  // The worker's listing reaches the window's handler.
  dir_children_worker(tmp / "w" / "top" / "sub", window, sub_of(), 2);
  // Delivers the worker's batch, and the one requested earlier if it has arrived. The folder is
  // already loaded, so either would list its files twice.
  win::pump_messages();
  EXPECT_EQ(children(), (std::vector<std::string>{"a.txt", "b.txt"}));
  // Four nodes are top, sub and the two files; a listing added again would make six.
  EXPECT_EQ(state.file_tree->nodes.size(), 4u);
}

// Runs in `dir` for its lifetime: relative folders are typed from there.
class InDirectory {
 public:
  // The old directory is saved before the change. It belongs to the whole process, so the
  // destructor must put it back before the next case runs.
  explicit InDirectory(const fs::path& dir) : before_(fs::current_path()) { fs::current_path(dir); }
  ~InDirectory() { fs::current_path(before_); }

 private:
  fs::path before_;
};

TEST_F(WorkspaceTest, EverySpellingOfOneFolderIsOneWorkspace) {
  const fs::path proj = tmp / "proj";
  fs::create_directories(proj / "src");
  fs::create_directory_symlink(proj, tmp / "link");
  struct Case {
    fs::path typed, cwd, root;
  };
  const Case cases[] = {
      {"proj/", tmp.path(), proj},
      {".", proj, proj},
      {"src/..", proj, proj},
      {proj.string() + "/", tmp.path(), proj},
      {tmp / "." / "proj" / "src" / ".." / "", tmp.path(), proj},
      {"link", tmp.path(), tmp / "link"},  // a link is a root of its own, not resolved
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed.string());
    InDirectory here(c.cwd);
    open(c.typed);
    ASSERT_TRUE(state.workspace.root);
    // Compares the stored text, since path equality would overlook a doubled separator.
    EXPECT_EQ(state.workspace.root->native(), c.root.native());
    EXPECT_EQ(state.workspace.path_text, c.root.string());
    EXPECT_EQ(workspace_key(*state.workspace.root), workspace_key(c.root));
    ASSERT_FALSE(state.workspace.recent.entries.empty());
    // A root kept with its trailing slash would have an empty filename, and the recent entry would
    // have no name.
    EXPECT_EQ(state.workspace.recent.entries.front().name, c.root.filename().string());
    EXPECT_EQ(state.workspace.recent.entries.front().path, c.root.string());
  }
  // The five spellings of proj left one recent entry, beside the link's.
  EXPECT_EQ(state.workspace.recent.entries.size(), 2u);
}

TEST_F(WorkspaceTest, TitleBarNamesTheOpenWorkspace) {
  auto factory = platform::gfx::create_text_factory();
  ASSERT_TRUE(factory);
  state.render = new_render_context(*factory);
  // Draws the title bar into a recording target and keeps the text of its draw_text calls, so the
  // name can be counted before and after the open.
  const auto names_drawn = [&] {
    platform::gfx::RecordingRenderTarget t;
    t.begin_draw();
    draw_title_bar(state, t);
    t.end_draw();
    std::vector<std::string> texts;
    for (const auto& c : t.calls())
      if (c.op == "draw_text") texts.push_back(c.text);
    return texts;
  };
  const auto without = names_drawn();
  fs::create_directories(tmp / "项目 proj");
  open(tmp / "项目 proj");
  const auto with = names_drawn();
  EXPECT_EQ(std::ranges::count(without, "项目 proj"), 0);
  EXPECT_EQ(std::ranges::count(with, "项目 proj"), 1);
  EXPECT_GT(state.chrome.title.back_button_x, 16.0f);  // the buttons moved right of the name
}

TEST_F(WorkspaceTest, TopFoldersExpandAndTheCapIsReported) {
  fs::create_directories(tmp / "w" / "big");
  for (int i = 0; i < 1001; ++i) write_file(tmp / "w" / "big" / ("f" + std::to_string(i)), "");
  open(tmp / "w");
  const FileTreeNode& big = state.file_tree->nodes[state.file_tree->root_first];
  EXPECT_EQ(big.loaded, 1);
  // The 1001 nodes are the folder big itself and the first 1000 of its 1001 files; the last file
  // is cut off and reported in the status text.
  EXPECT_EQ(state.file_tree->nodes.size(), 1001u);
  EXPECT_EQ(state.status_text, (tmp / "w" / "big").string() + " 中条目过多，仅显示前 1000 项");
}

}  // namespace
}  // namespace kelvra::test
