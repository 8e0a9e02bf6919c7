// Deleting to the trash and undoing from what was kept.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "app/editor/tree_ops.h"
#include "app/editor/tree_view.h"
#include "platform/os/trash.h"
#include "workspace_fixture.h"

namespace kelvra::test {
namespace {

namespace fs = std::filesystem;

class TrashTest : public WorkspaceTest {
 protected:
  void SetUp() override {
    root = tmp / "w";
    fs::create_directories(root / "dir");
    open(root);
  }
  std::uint32_t node(const fs::path& rel) { return find_node_by_path(state, root / rel).value_or(kNoNode); }
  void remove(const fs::path& rel) {
    refresh_file_tree(state);
    delete_tree_item(state, node(rel));
  }
  fs::path root;
};

TEST_F(TrashTest, SmallTextFilesAreKeptForUndo) {
  write_file(root / "exact.txt", std::string(kDeleteCacheLimit, 'a'));
  write_file(root / "bigger.txt", std::string(kDeleteCacheLimit + 1, 'a'));
  write_file(root / "image.png", "\x89PNG\xff\xfe");
  for (const char* name : {"exact.txt", "bigger.txt", "image.png"}) {
    remove(name);
    EXPECT_EQ(state.status_text, std::string("已删除: ") + name + " (Ctrl+Z 可撤销)");
    EXPECT_FALSE(fs::exists(root / name));
    EXPECT_TRUE(fs::exists(platform::os::trash_dir() / "files" / name));
    EXPECT_TRUE(fs::exists(platform::os::trash_dir() / "info" / (std::string(name) + ".trashinfo")));
  }
  undo_tree_delete(state);
  EXPECT_EQ(state.status_text, "已撤销删除: image.png (内容无缓存，请从回收站还原)");
  undo_tree_delete(state);
  EXPECT_EQ(state.status_text, "已撤销删除: bigger.txt (内容无缓存，请从回收站还原)");
  undo_tree_delete(state);
  EXPECT_EQ(state.status_text, "已恢复: exact.txt");
  EXPECT_EQ(fs::file_size(root / "exact.txt"), kDeleteCacheLimit);
  undo_tree_delete(state);
  EXPECT_EQ(state.status_text, "没有可撤销的删除操作");
}

TEST_F(TrashTest, OpenDocumentsInsideAFolderComeBackWithLaterEdits) {
  write_file(root / "dir" / "one.txt", "one on disk");
  write_file(root / "dir" / "two.txt", "two on disk");
  state.document.path = root / "dir" / "one.txt";
  state.document.buffer = piece_table_from_text("one edited");
  state.tabs.clear();  // the new-tab page the open put there
  state.tabs.push_back(TabRecord{TabKind::Document, new_document_state()});
  TabRecord two{TabKind::Document, new_document_state()};
  two.document.path = root / "dir" / "two.txt";
  two.document.buffer = piece_table_from_text("two edited");
  state.tabs.push_back(std::move(two));
  state.active_tab = 0;

  remove("dir");
  ASSERT_EQ(state.workspace.delete_undo.size(), 3u);
  EXPECT_TRUE(state.document.file_deleted);
  EXPECT_TRUE(state.tabs[1].document.file_deleted);
  // Edited after the delete: the undo writes what the tab holds now.
  state.document.buffer = piece_table_from_text("one edited later");

  undo_tree_delete(state);
  EXPECT_EQ(state.status_text, "已撤销删除: dir (内容无缓存，请从回收站还原)");
  undo_tree_delete(state);
  EXPECT_EQ(read_file(root / "dir" / "two.txt"), "two edited");
  EXPECT_FALSE(state.tabs[1].document.file_deleted);
  undo_tree_delete(state);
  EXPECT_EQ(read_file(root / "dir" / "one.txt"), "one edited later");
  EXPECT_FALSE(state.document.file_deleted);
}

TEST_F(TrashTest, StackLimitAgeAndRestoredElsewhere) {
  for (int i = 0; i < 21; ++i) {
    write_file(root / ("f" + std::to_string(i)), "x");
    remove("f" + std::to_string(i));
  }
  EXPECT_EQ(state.workspace.delete_undo.size(), kDeleteUndoLimit);
  EXPECT_EQ(state.workspace.delete_undo.front().path, root / "f1");

  // Put back by hand (from the trash): the undo only says so.
  fs::rename(platform::os::trash_dir() / "files" / "f20", root / "f20");
  write_file(root / "f20", "changed meanwhile");
  undo_tree_delete(state);
  EXPECT_EQ(state.status_text, "已恢复: f20");
  EXPECT_EQ(read_file(root / "f20"), "changed meanwhile");

  clock_.advance(std::chrono::seconds(301));
  undo_tree_delete(state);
  EXPECT_EQ(state.status_text, "没有可撤销的删除操作");
  EXPECT_FALSE(fs::exists(root / "f19"));
}

TEST_F(TrashTest, TrashOnAnotherFileSystemDeletesNothing) {
  struct stat shm {}, here {};
  if (::stat("/dev/shm", &shm) != 0 || ::stat(root.c_str(), &here) != 0 || shm.st_dev == here.st_dev ||
      ::access("/dev/shm", W_OK) != 0)
    GTEST_SKIP() << "no second writable file system";
  const std::string elsewhere = "/dev/shm/kelvra-trash-test-" + std::to_string(::getpid());
  ScopedEnv data("XDG_DATA_HOME", elsewhere);
  write_file(root / "keep.txt", "x");
  remove("keep.txt");
  std::error_code ec;
  fs::remove_all(elsewhere, ec);
  EXPECT_TRUE(state.status_text.starts_with("删除失败: ")) << state.status_text;
  EXPECT_TRUE(fs::exists(root / "keep.txt"));
  EXPECT_TRUE(state.workspace.delete_undo.empty());
}

}  // namespace
}  // namespace kelvra::test
