// The tree: refresh, geometry and hit test, clicks, the inline name box,
// renames and drag-moves with the open documents following.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/editor/tree_ops.h"
#include "app/editor/tree_view.h"
#include "app/window/menu_input.h"
#include "support/recording_clipboard.h"
#include "workspace_fixture.h"

namespace kelvra::test {
namespace {

namespace fs = std::filesystem;

class TreeTest : public WorkspaceTest {
 protected:
  // w/ holds: docs/ (a.md, inner/ (b.md)), src/ (main.cpp), top.txt
  void SetUp() override {
    root = tmp / "w";
    fs::create_directories(root / "docs" / "inner");
    fs::create_directories(root / "src");
    write_file(root / "docs" / "a.md", "a");
    write_file(root / "docs" / "inner" / "b.md", "b");
    write_file(root / "src" / "main.cpp", "int main;");
    write_file(root / "top.txt", "top");
    open(root);
  }
  std::uint32_t node(const fs::path& rel) {
    auto id = find_node_by_path(state, root / rel);
    EXPECT_TRUE(id) << rel;
    return id.value_or(kNoNode);
  }
  void expand(const fs::path& rel) {
    const std::uint32_t id = node(rel);
    if (!state.file_tree->nodes[id].loaded) {
      request_dir_children(state, id);
      ASSERT_TRUE(pump_until([&] { return state.file_tree->nodes[id].loaded == 1; }));
    }
    state.file_tree->nodes[id].expanded = 1;
    mark_tree_rows_stale(state);
  }
  // Window point of the middle of visible row `row`, `x` from the panel's left.
  std::pair<float, float> row_point(std::size_t row, float x = 60) {
    const LayoutRect p = tree_panel_rect(state);
    return {p.x + x, p.y + tree_first_row_top(state) + 15 * static_cast<float>(row) + 7};
  }
  std::size_t row_of(const fs::path& rel) {
    ensure_visible_rows(state);
    const auto& rows = state.workspace.visible_rows;
    return static_cast<std::size_t>(std::find(rows.begin(), rows.end(), node(rel)) - rows.begin());
  }
  void drag(const fs::path& what, std::pair<float, float> to) {
    const auto from = row_point(row_of(what));
    arm_tree_drag(state, node(what), from.first, from.second);
    tree_drag_motion(state, to.first, to.second);
    finish_tree_drag_move(state, to.first, to.second);
  }
  fs::path root;
};

// Right press on a row opens the item menu for that node (and focuses the
// tree); its rows rename, copy the relative path and delete. Elsewhere the
// blank-area menu opens. Delete and F2 act only while the tree has the focus.
TEST_F(TreeTest, ItemMenuRowsAndTreeFocus) {
  RecordingClipboard clipboard;
  set_clipboard_backend_for_tests(&clipboard);
  const auto row_of_menu = [&](std::uint8_t id) {
    const TreeMenu& m = state.context_menus.tree_node;
    float y = m.y + 4;  // the menu's top margin
    for (std::uint8_t r : m.rows) {
      if (r == id) return std::pair{m.x + 20, y + 10};
      y += tree_menu_separator(r, true) ? 9 : 32;
    }
    ADD_FAILURE() << "no row " << int(id);
    return std::pair{0.0f, 0.0f};
  };

  const auto top = row_point(row_of("top.txt"));
  ASSERT_TRUE(open_tree_menu_at(state, top.first, top.second));
  ASSERT_TRUE(tree_menu_open(state, 2));
  EXPECT_EQ(state.context_menus.tree_node.rows.size(), 6u);  // a file: rows 3 to 8
  EXPECT_EQ(state.workspace.selection, node("top.txt"));
  EXPECT_TRUE(state.workspace.tree_focused);
  auto at = row_of_menu(8);
  EXPECT_TRUE(click_tree_menu(state, 2, at.first, at.second));
  EXPECT_FALSE(tree_menu_open(state, 2));
  EXPECT_EQ(clipboard.text, "top.txt");
  EXPECT_EQ(state.status_text, "已复制相对路径: top.txt");

  // Rename through the menu opens the name box on that node.
  ASSERT_TRUE(open_tree_menu_at(state, top.first, top.second));
  at = row_of_menu(3);
  click_tree_menu(state, 2, at.first, at.second);
  ASSERT_TRUE(state.tree_inline_edit);
  EXPECT_EQ(state.tree_inline_edit->name, "top.txt");
  cancel_tree_inline_edit(state);

  // Delete and F2 need the tree's focus.
  state.workspace.tree_focused = false;
  delete_tree_selection(state);
  start_tree_rename(state);
  EXPECT_TRUE(fs::exists(root / "top.txt"));
  EXPECT_FALSE(state.tree_inline_edit);
  ASSERT_TRUE(open_tree_menu_at(state, top.first, top.second));
  at = row_of_menu(4);
  click_tree_menu(state, 2, at.first, at.second);
  EXPECT_FALSE(fs::exists(root / "top.txt"));

  // Below the last row: the blank-area menu.
  const auto below = row_point(state.workspace.visible_rows.size() + 2);
  ASSERT_TRUE(open_tree_menu_at(state, below.first, below.second));
  EXPECT_TRUE(tree_menu_open(state, 1));
  EXPECT_FALSE(tree_menu_open(state, 2));
  set_clipboard_backend_for_tests(nullptr);
}

TEST_F(TreeTest, RefreshKeepsExpandedFoldersByPath) {
  expand("docs/inner");
  fs::rename(root / "src", root / "source");
  fs::create_directories(root / "source" / "deep");
  expand("src");
  refresh_file_tree(state);
  EXPECT_EQ(state.file_tree->nodes[node("docs/inner")].expanded, 1);
  EXPECT_TRUE(find_node_by_path(state, root / "docs/inner/b.md"));
  // A folder renamed on disk comes back collapsed under its new name.
  EXPECT_FALSE(find_node_by_path(state, root / "src"));
  EXPECT_EQ(state.file_tree->nodes[node("source")].expanded, 0);
  EXPECT_FALSE(find_node_by_path(state, root / "source/deep"));
}

TEST_F(TreeTest, SelectionFollowsItsPathAcrossARefresh) {
  state.workspace.selection = node("top.txt");
  // A new file sorts before the selected one and shifts every id after it.
  write_file(root / "abc.txt", "new");
  refresh_file_tree(state);
  ASSERT_TRUE(state.workspace.selection);
  EXPECT_EQ(tree_node_path(state, *state.workspace.selection), root / "top.txt");
  delete_tree_item(state, *state.workspace.selection);
  EXPECT_FALSE(fs::exists(root / "top.txt"));
  EXPECT_TRUE(fs::exists(root / "abc.txt"));

  // A name box whose target vanished closes.
  begin_tree_inline_edit(state, 0, true, node("src"));
  fs::remove_all(root / "src");
  refresh_file_tree(state);
  EXPECT_FALSE(state.tree_inline_edit);
}

TEST_F(TreeTest, HitTestGeometry) {
  ensure_visible_rows(state);
  const float width = tree_panel_rect(state).width;
  struct Case {
    float x, y;
    std::uint8_t part;
  };
  // Row 0 is the folder "docs" at depth 0: icon at 22, chevron 18..34.
  for (const Case c : {Case{22, 51, 0}, Case{18, 51, 0}, Case{33.9f, 65.9f, 0}, Case{34, 51, 1}, Case{17, 51, 2},
                       Case{22, 50.9f, 2}, Case{width - 10.5f, 51, 1}, Case{width - 9.5f, 51, 2}}) {
    const TreeHit hit = tree_hit_test(state, c.x, c.y, 51, width);
    EXPECT_EQ(hit.part, c.part) << c.x << "," << c.y;
    if (c.part != 2) EXPECT_EQ(hit.node, node("docs"));
  }
  // A file row reports the row even over the chevron zone.
  const std::size_t top = row_of("top.txt");
  EXPECT_EQ(tree_hit_test(state, 22, 51 + 15 * static_cast<float>(top), 51, width).part, 1);
  EXPECT_EQ(tree_hit_test(state, 22, 51 + 15 * static_cast<float>(state.workspace.visible_rows.size()), 51, width).part, 2);
  EXPECT_EQ(tree_node_relative_path(*state.file_tree, node("docs/inner")), "docs/inner");
}

TEST_F(TreeTest, ClicksExpandSelectAndOpen) {
  const LayoutRect panel = tree_panel_rect(state);
  const std::uint32_t docs = node("docs");
  // The chevron collapses without selecting; the row expands and selects.
  click_tree_row(state, 22, 51);
  EXPECT_EQ(state.file_tree->nodes[docs].expanded, 0);
  EXPECT_FALSE(state.workspace.selection);
  click_tree_row(state, 60, 51);
  EXPECT_EQ(state.file_tree->nodes[docs].expanded, 1);
  EXPECT_EQ(state.workspace.selection, docs);
  // The header row folds the section.
  click_tree_row(state, 60, 40);
  EXPECT_FALSE(state.explorer_expanded);
  EXPECT_TRUE(tree_hover(state, 60, 40));
  EXPECT_TRUE(state.workspace.header_hovered);
  (void)panel;
}

TEST_F(TreeTest, InlineNameBoxCreatesAndRefuses) {
  state.workspace.selection = node("top.txt");
  state.workspace.new_file_button = LayoutRect{tree_panel_rect(state).x + 100, tree_panel_rect(state).y + 36, 16, 15};
  click_tree_row(state, 104, 40);
  ASSERT_TRUE(state.tree_inline_edit);
  EXPECT_FALSE(state.tree_inline_edit->target_valid);  // a top-level file: the root
  state.tree_inline_edit->name = "a<b>?";
  commit_tree_inline_edit(state);
  EXPECT_EQ(state.status_text, "文件名不能包含: <>?");
  ASSERT_TRUE(state.tree_inline_edit);
  EXPECT_EQ(state.tree_inline_edit->name, "a<b>?");
  state.tree_inline_edit->name = "  new.txt ";
  commit_tree_inline_edit(state);
  EXPECT_TRUE(fs::is_regular_file(root / "new.txt"));
  // The new file opens in the editor, whose status line then names it.
  EXPECT_EQ(state.document.path, root / "new.txt");
  EXPECT_EQ(tree_node_path(state, *state.workspace.selection), root / "new.txt");

  begin_tree_inline_edit(state, 1, true, node("docs"));
  state.tree_inline_edit->name = "a.md";
  commit_tree_inline_edit(state);
  EXPECT_EQ(state.status_text, "a.md 已存在");
  begin_tree_inline_edit(state, 1, true, node("docs"));
  state.tree_inline_edit->name = "   ";
  commit_tree_inline_edit(state);
  EXPECT_FALSE(state.tree_inline_edit);
  begin_tree_inline_edit(state, 1, true, node("docs"));
  state.tree_inline_edit->name = "sub";
  commit_tree_inline_edit(state);
  EXPECT_TRUE(fs::is_directory(root / "docs" / "sub"));

  // Renaming onto an existing name keeps the box open; nothing is replaced.
  state.workspace.selection = node("docs/a.md");
  begin_tree_inline_edit(state, 2, false, kNoNode);
  EXPECT_EQ(state.tree_inline_edit->name, "a.md");
  state.tree_inline_edit->name = "sub";
  commit_tree_inline_edit(state);
  EXPECT_EQ(state.status_text, "sub 已存在");
  EXPECT_TRUE(state.tree_inline_edit);
  EXPECT_EQ(read_file(root / "docs" / "a.md"), "a");
}

TEST_F(TreeTest, FolderRenameAndMoveRepointOpenDocuments) {
  state.document.path = root / "docs" / "a.md";
  state.tabs.clear();  // the new-tab page the open put there
  state.tabs.push_back(TabRecord{TabKind::Document, new_document_state()});  // the active tab's record
  TabRecord other{TabKind::Document, new_document_state()};
  other.document.path = root / "docs" / "inner" / "b.md";
  state.tabs.push_back(std::move(other));
  TabRecord outside{TabKind::Document, new_document_state()};
  outside.document.path = root / "docs-other.md";
  state.tabs.push_back(std::move(outside));
  state.active_tab = 0;

  state.workspace.selection = node("docs");
  begin_tree_inline_edit(state, 2, false, kNoNode);
  state.tree_inline_edit->name = "notes";
  commit_tree_inline_edit(state);
  EXPECT_EQ(state.status_text, "已重命名为: notes");
  EXPECT_EQ(state.document.path, root / "notes" / "a.md");
  EXPECT_EQ(state.tabs[1].document.path, root / "notes" / "inner" / "b.md");
  EXPECT_EQ(state.tabs[2].document.path, root / "docs-other.md");

  // Drag the folder into src/: the documents follow again.
  drag("notes", row_point(row_of("src")));
  EXPECT_EQ(state.status_text, "已移动 notes 到 src");
  EXPECT_TRUE(fs::exists(root / "src" / "notes" / "inner" / "b.md"));
  EXPECT_EQ(state.document.path, root / "src" / "notes" / "a.md");
  EXPECT_EQ(state.tabs[1].document.path, root / "src" / "notes" / "inner" / "b.md");
}

TEST_F(TreeTest, DropTargetsAndRefusals) {
  ensure_visible_rows(state);
  const auto header = std::pair{tree_panel_rect(state).x + 60, tree_panel_rect(state).y + 40};
  // A top-level file onto the header: cancelled.
  drag("top.txt", header);
  EXPECT_EQ(state.status_text, "已取消移动");
  // A folder onto its own child: cancelled.
  expand("docs/inner");
  drag("docs", row_point(row_of("docs/inner")));
  EXPECT_EQ(state.status_text, "已取消移动");
  // A nested file onto a file row: into that file's folder.
  drag("docs/inner/b.md", row_point(row_of("docs/a.md")));
  EXPECT_TRUE(fs::exists(root / "docs" / "b.md"));
  // Below the last row: the root.
  ensure_visible_rows(state);
  drag("docs/b.md", row_point(state.workspace.visible_rows.size() + 3));
  EXPECT_EQ(state.status_text, "已移动 b.md 到 工作区根目录");
  EXPECT_TRUE(fs::exists(root / "b.md"));
  // Something of that name at the target: refused before touching the disk.
  write_file(root / "src" / "top.txt", "other");
  drag("top.txt", row_point(row_of("src")));
  EXPECT_EQ(state.status_text, "目标位置已存在: top.txt");
  EXPECT_EQ(read_file(root / "top.txt"), "top");
  // A 3 px wobble is no drag.
  arm_tree_drag(state, node("top.txt"), 1100, 100);
  EXPECT_FALSE(tree_drag_motion(state, 1103, 100));
  EXPECT_FALSE(state.workspace.drag.active);
  EXPECT_TRUE(tree_drag_motion(state, 1104, 100));
  EXPECT_TRUE(state.workspace.drag.active);
  end_tree_drag(state);
}

TEST_F(TreeTest, EditBoxSitsOnItsRow) {
  ensure_visible_rows(state);
  state.workspace.selection = node("src");
  begin_tree_inline_edit(state, 2, false, kNoNode);
  ensure_visible_rows(state);
  auto box = tree_edit_box_rect(state);
  ASSERT_TRUE(box);
  EXPECT_FLOAT_EQ(box->row_offset, 36 + 15 * static_cast<float>(row_of("src") + 1));
  EXPECT_FLOAT_EQ(box->indentation, 22);
  EXPECT_FLOAT_EQ(box->name_left, 38);
  begin_tree_inline_edit(state, 0, true, node("docs"));
  ensure_visible_rows(state);
  box = tree_edit_box_rect(state);
  ASSERT_TRUE(box);
  EXPECT_FLOAT_EQ(box->row_offset, 36 + 15 * 2.0f);  // the row under docs
  EXPECT_FLOAT_EQ(box->indentation, 34);
}

}  // namespace
}  // namespace kelvra::test
