// Deleting to the trash and undoing from what was kept.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "app/editor/files.h"
#include "app/editor/tree_ops.h"
#include "app/editor/tree_view.h"
#include "platform/os/trash.h"
#include "workspace_fixture.h"

namespace kelvra::test {
namespace {

namespace fs = std::filesystem;

// Deletes files through the tree and undoes it, checking the disk, the trash folder and the status
// text. Each `remove` puts records on state.workspace.delete_undo, and undo_tree_delete takes the
// newest first. The tests expect a file already back at its path to be left alone, then the
// trash's copy to be used, and only without one the kept text or an open tab's text. Emptying the
// trash's files folder between delete and undo forces that last way.
class TrashTest : public WorkspaceTest {
 protected:
  void SetUp() override {
    root = tmp / "w";
    fs::create_directories(root / "dir");
    open(root);
  }
  std::uint32_t node(const fs::path& rel) { return find_node_by_path(state, root / rel).value_or(kNoNode); }
  void remove(const fs::path& rel) {
    // Tests write straight to disk, so the tree must be read again before `node` can find the
    // file; an unknown path would give kNoNode.
    refresh_file_tree(state);
    delete_tree_item(state, node(rel));
  }
  fs::path root;
};

TEST_F(TrashTest, DeletedFilesComeBackFromTheTrash) {
  // One file exactly at the cache limit and one a byte over it cover both sides of the boundary.
  write_file(root / "exact.txt", std::string(kDeleteCacheLimit, 'a'));
  write_file(root / "bigger.txt", std::string(kDeleteCacheLimit + 1, 'a'));
  write_file(root / "image.png", "\x89PNG\xff\xfe");
  // An unusual mode, so that a file restored with default permissions cannot match by chance.
  ASSERT_EQ(::chmod((root / "image.png").c_str(), 0604), 0);
  for (const char* name : {"exact.txt", "bigger.txt", "image.png"}) {
    remove(name);
    EXPECT_EQ(state.status_text, std::string("已删除: ") + name + " (Ctrl+Z 可撤销)");
    EXPECT_FALSE(fs::exists(root / name));
    // Trash items come in pairs, the data under files and a record of the same name plus
    // .trashinfo under info.
    EXPECT_TRUE(fs::exists(platform::os::trash_dir() / "files" / name));
    EXPECT_TRUE(fs::exists(platform::os::trash_dir() / "info" / (std::string(name) + ".trashinfo")));
  }
  // Uncached or not: each comes back whole, with its mode, and leaves the trash.
  undo_tree_delete(state);
  EXPECT_EQ(state.status_text, "已恢复: image.png");
  EXPECT_EQ(read_file(root / "image.png"), "\x89PNG\xff\xfe");
  EXPECT_EQ(fs::status(root / "image.png").permissions(), fs::perms(0604));
  EXPECT_FALSE(fs::exists(platform::os::trash_dir() / "files" / "image.png"));
  undo_tree_delete(state);
  EXPECT_EQ(state.status_text, "已恢复: bigger.txt");
  EXPECT_EQ(fs::file_size(root / "bigger.txt"), kDeleteCacheLimit + 1);
  undo_tree_delete(state);
  EXPECT_EQ(state.status_text, "已恢复: exact.txt");
  EXPECT_EQ(fs::file_size(root / "exact.txt"), kDeleteCacheLimit);
  undo_tree_delete(state);
  EXPECT_EQ(state.status_text, "没有可撤销的删除操作");
}

TEST_F(TrashTest, AnEmptiedTrashSaysWhyOrFallsBackToTheKeptText) {
  write_file(root / "small.txt", "kept text");
  write_file(root / "image.png", "\x89PNG\xff\xfe");
  remove("small.txt");
  remove("image.png");
  // Only the data goes; the info records stay behind, so the undo meets entries whose file is
  // missing.
  fs::remove_all(platform::os::trash_dir() / "files");
  undo_tree_delete(state);
  EXPECT_TRUE(state.status_text.starts_with("恢复失败: image.png (")) << state.status_text;
  EXPECT_FALSE(fs::exists(root / "image.png"));
  // This reaches small.txt, so the failed undo before it has used up its record and does not block
  // older ones.
  undo_tree_delete(state);
  EXPECT_EQ(state.status_text, "已恢复: small.txt");
  EXPECT_EQ(read_file(root / "small.txt"), "kept text");
}

// An image or unsupported file open in a tab shows a placeholder, not its
// text: the undo must bring the file back, never write the placeholder.
TEST_F(TrashTest, APreviewTabsPlaceholderIsNeverWrittenBack) {
  const std::string png = "\x89PNG\r\n\x1a\n not really decodable";
  write_file(root / "pic.png", png);
  // The length is given because the text starts with a zero byte, at which a plain C string would
  // end: 3 + 6 = 9 bytes.
  write_file(root / "blob.bin", std::string("\0\1\2binary", 9));
  for (const char* name : {"pic.png", "blob.bin"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(open_file_by_kind(state, root / name));
    ASSERT_TRUE(state.document.text_not_loaded);
    const std::string bytes = read_file(root / name);
    remove(name);
    EXPECT_TRUE(state.document.file_deleted);
    undo_tree_delete(state);
    EXPECT_EQ(state.status_text, std::string("已恢复: ") + name);
    EXPECT_EQ(read_file(root / name), bytes);
    EXPECT_FALSE(state.document.file_deleted);

    // With the trash emptied meanwhile, nothing at all is written.
    remove(name);
    // Leaves the tab as the only possible source. On the second pass the delete above also had to
    // cope with this folder being gone.
    fs::remove_all(platform::os::trash_dir() / "files");
    undo_tree_delete(state);
    EXPECT_TRUE(state.status_text.starts_with(std::string("恢复失败: ") + name + " (")) << state.status_text;
    EXPECT_FALSE(fs::exists(root / name));
  }
}

TEST_F(TrashTest, AnOpenFileComesBackFromTheTrashOrFromItsTab) {
  write_file(root / "one.txt", "one on disk");
  ASSERT_EQ(::chmod((root / "one.txt").c_str(), 0640), 0);
  ASSERT_TRUE(open_file_by_kind(state, root / "one.txt"));
  remove("one.txt");
  EXPECT_TRUE(state.document.file_deleted);
  // Edited after the delete: the file comes back as it was, with its mode;
  // the tab keeps the edit for the user (and the autosave) to write.
  piece_table_insert(state.document.buffer, 0, "edited: ");
  undo_tree_delete(state);
  EXPECT_EQ(state.status_text, "已恢复: one.txt");
  // The missing "edited: " prefix shows that the bytes came from the trash and not from the tab.
  EXPECT_EQ(read_file(root / "one.txt"), "one on disk");
  EXPECT_EQ(fs::status(root / "one.txt").permissions(), fs::perms(0640));
  EXPECT_EQ(document_text(state.document), "edited: one on disk");
  EXPECT_FALSE(state.document.file_deleted);

  // Without the trash's copy the tab's text is written back.
  remove("one.txt");
  fs::remove_all(platform::os::trash_dir() / "files");
  undo_tree_delete(state);
  EXPECT_EQ(state.status_text, "已恢复: one.txt");
  EXPECT_EQ(read_file(root / "one.txt"), "edited: one on disk");
  EXPECT_FALSE(state.document.file_deleted);
}

TEST_F(TrashTest, AFolderComesBackWholeAndItsTabsKeepTheirEdits) {
  write_file(root / "dir" / "one.txt", "one on disk");
  write_file(root / "dir" / "two.txt", "two on disk");
  ASSERT_TRUE(open_file_by_kind(state, root / "dir" / "one.txt"));
  ASSERT_TRUE(open_file_by_kind(state, root / "dir" / "two.txt"));
  piece_table_insert(state.document.buffer, 0, "edited ");
  state.document.modified = true;

  remove("dir");
  // One record for the folder and one for each of the two open files in it. The folder's is on
  // top, so the first undo brings everything back at once.
  ASSERT_EQ(state.workspace.delete_undo.size(), 3u);
  for (DocumentState* d : open_documents(state)) EXPECT_TRUE(!d->path || d->file_deleted);

  undo_tree_delete(state);
  EXPECT_EQ(state.status_text, "已恢复: dir");
  EXPECT_EQ(read_file(root / "dir" / "one.txt"), "one on disk");
  EXPECT_EQ(read_file(root / "dir" / "two.txt"), "two on disk");
  for (DocumentState* d : open_documents(state)) EXPECT_FALSE(d->file_deleted);
  // The tab's edit stays in the editor, unsaved, for the user to keep.
  EXPECT_EQ(document_text(state.document), "edited two on disk");
  EXPECT_TRUE(state.document.modified);
  // The open documents' records find their files back already.
  undo_tree_delete(state);
  // Nothing is left to move by now; these undos only use up the two remaining records, newest
  // first.
  EXPECT_EQ(state.status_text, "已恢复: one.txt");
  undo_tree_delete(state);
  EXPECT_EQ(state.status_text, "已恢复: two.txt");
  EXPECT_EQ(read_file(root / "dir" / "two.txt"), "two on disk");
}

TEST_F(TrashTest, StackLimitAgeAndRestoredElsewhere) {
  for (int i = 0; i < 21; ++i) {
    write_file(root / ("f" + std::to_string(i)), "x");
    remove("f" + std::to_string(i));
  }
  EXPECT_EQ(state.workspace.delete_undo.size(), kDeleteUndoLimit);
  // 21 deletes against a limit that drops the oldest: f0 is gone and f1 to f20 remain.
  EXPECT_EQ(state.workspace.delete_undo.front().path, root / "f1");

  // Put back by hand (from the trash): the undo only says so.
  fs::rename(platform::os::trash_dir() / "files" / "f20", root / "f20");
  // New content after the move back, so an undo that wrote the file again would be seen.
  write_file(root / "f20", "changed meanwhile");
  undo_tree_delete(state);
  EXPECT_EQ(state.status_text, "已恢复: f20");
  EXPECT_EQ(read_file(root / "f20"), "changed meanwhile");

  // Moves the test clock instead of waiting. The records of f1 to f19 are still on the stack but
  // now too old to be undone.
  clock_.advance(std::chrono::seconds(301));
  undo_tree_delete(state);
  EXPECT_EQ(state.status_text, "没有可撤销的删除操作");
  EXPECT_FALSE(fs::exists(root / "f19"));
}

TEST_F(TrashTest, TrashOnAnotherFileSystemDeletesNothing) {
  struct stat shm {}, here {};
  // Different device numbers matter because a rename cannot cross file systems; without a second
  // writable one the failure cannot be produced.
  if (::stat("/dev/shm", &shm) != 0 || ::stat(root.c_str(), &here) != 0 || shm.st_dev == here.st_dev ||
      ::access("/dev/shm", W_OK) != 0)
    GTEST_SKIP() << "no second writable file system";
  const std::string elsewhere = "/dev/shm/kelvra-trash-test-" + std::to_string(::getpid());
  // The trash lies under the user's data folder, so this moves it to the other file system.
  ScopedEnv data("XDG_DATA_HOME", elsewhere);
  write_file(root / "keep.txt", "x");
  remove("keep.txt");
  std::error_code ec;
  // Removed before the checks, as this folder is outside the fixture's temporary one. The error
  // code keeps a failed clean-up from throwing.
  fs::remove_all(elsewhere, ec);
  EXPECT_TRUE(state.status_text.starts_with("删除失败: ")) << state.status_text;
  EXPECT_TRUE(fs::exists(root / "keep.txt"));
  // A delete that failed must leave no record, or a later undo would claim to restore a file that
  // never left.
  EXPECT_TRUE(state.workspace.delete_undo.empty());
}

}  // namespace
}  // namespace kelvra::test
