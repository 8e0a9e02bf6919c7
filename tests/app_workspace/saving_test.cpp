// Saving through a temporary file, and the autosave's outside-change rule.
#include <gtest/gtest.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "app/editor/editing.h"
#include "app/editor/files.h"
#include "app/editor/recovery.h"
#include "app/editor/saving.h"
#include "app/window_timers.h"
#include "base/text.h"
#include "core/buffer/file_view.h"
#include "workspace_fixture.h"

namespace kelvra::test {
namespace {

namespace fs = std::filesystem;

// Drives manual saves, the autosave and session-end keeping on real files in a temporary folder,
// then checks the bytes on disk, the status text and the document's flags. A test opens a file
// with open_doc, changes the buffer with edit and calls save_document or autosave_check, all on
// the fixture's one `state`. Looped cases therefore open the file afresh, so that no flag of the
// previous case leaks in. Autosave outcomes rest on a baseline of the file on disk, recorded when
// it is opened or saved. temp_files then looks for leftovers beside the target.
class SavingTest : public WorkspaceTest {
 protected:
  // `file` opened the way the window opens it, as the only tab.
  void open_doc(const fs::path& file) {
    state.tabs.clear();
    state.active_tab = 0;
    state.document = new_document_state();
    ASSERT_TRUE(open_file_by_kind(state, file));
    // A failed ASSERT leaves only this helper, not the calling test, so after a failed open the
    // first failure reported is the one to read.
    ASSERT_EQ(state.document.path, file);
  }
  // Appends at the buffer's current end, so "old" and " new" give "old new". The insert sees only
  // the buffer, hence the flag and the edit count are set here by hand. No timer is armed; that
  // takes after_edit.
  void edit(std::string_view text) {
    piece_table_insert(state.document.buffer, piece_table_text_length(state.document.buffer), text);
    state.document.modified = true;
    ++state.document.edit_count;
  }
  // Looks in `dir` itself and not below it, so a test must pass the folder its save writes into. A
  // missing folder throws instead of reading as empty.
  std::vector<fs::path> temp_files(const fs::path& dir) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir))
      if (e.path().filename().string().starts_with(".kelvra-save-")) out.push_back(e.path());
    return out;
  }
  // Sets the file's time and lets the baseline see the change.
  void set_mtime(const fs::path& p, fs::file_time_type t) { fs::last_write_time(p, t); }
};

TEST_F(SavingTest, WritesTheExactBytesOfThePieces) {
  write_file(tmp / "a.txt", "line1\r\nline2\r\n");
  open_doc(tmp / "a.txt");
  piece_table_insert(state.document.buffer, 0, "\xef\xbb\xbf");  // a BOM the user typed stays
  piece_table_delete(state.document.buffer, 0, 3);
  // Offsets count bytes: the delete above took out exactly the three bytes of the mark, and 7 is
  // just past "line1\r\n" (5 + 2). The new line thus splits the original text in two.
  piece_table_insert(state.document.buffer, 7, "mid\r\n");
  state.document.modified = true;
  ASSERT_TRUE(save_document(state));
  EXPECT_EQ(read_file(tmp / "a.txt"), "line1\r\nmid\r\nline2\r\n");
  EXPECT_EQ(state.status_text, "已保存");
  EXPECT_FALSE(state.document.modified);

  // Nothing sets the modified flag again after the save above cleared it, so this also shows that
  // save_document writes without asking for the flag, and that an empty buffer gives an empty
  // file.
  piece_table_delete(state.document.buffer, 0, piece_table_text_length(state.document.buffer));
  ASSERT_TRUE(save_document(state));
  EXPECT_EQ(fs::file_size(tmp / "a.txt"), 0u);
  EXPECT_TRUE(temp_files(tmp.path()).empty());
}

TEST_F(SavingTest, ModeAndLinksAreKept) {
  write_file(tmp / "run.sh", "echo 1\n");
  // A newly created file normally has no execute bits, so 0755 can survive the save only if the
  // mode is carried over.
  fs::permissions(tmp / "run.sh", fs::perms(0755));
  fs::create_symlink(tmp / "run.sh", tmp / "link.sh");
  open_doc(tmp / "link.sh");
  edit("echo 2\n");
  ASSERT_TRUE(save_document(state));
  // A rename onto the link's own name would turn it into a plain file and leave run.sh with its
  // old text. This check and the next together show that the save went through to the link's
  // target.
  EXPECT_TRUE(fs::is_symlink(tmp / "link.sh"));
  EXPECT_EQ(read_file(tmp / "run.sh"), "echo 1\necho 2\n");
  EXPECT_EQ(static_cast<unsigned>(fs::status(tmp / "run.sh").permissions()) & 0777u, 0755u);
}

TEST_F(SavingTest, FailedSaveLeavesTargetAndNoTemporaryFile) {
  // The rename fails (the target is a folder): the folder stays, the temporary file goes.
  write_file(tmp / "a.txt", "old");
  open_doc(tmp / "a.txt");
  edit(" new");
  fs::create_directories(tmp / "dir.txt");
  // Only the path is switched: the buffer still holds "old new" from a.txt, and the folder at the
  // new path is what a rename of a plain file cannot replace.
  state.document.path = tmp / "dir.txt";
  EXPECT_FALSE(save_document(state));
  EXPECT_TRUE(state.status_text.starts_with("保存失败: ")) << state.status_text;
  EXPECT_TRUE(state.document.modified);
  EXPECT_TRUE(fs::is_directory(tmp / "dir.txt"));
  EXPECT_TRUE(temp_files(tmp.path()).empty());
}

TEST_F(SavingTest, ASaveIntoAReadOnlyFolderFailsAndLeavesNoTemporaryFile) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  write_file(tmp / "a.txt", "old");
  open_doc(tmp / "a.txt");
  edit(" new");
  fs::create_directories(tmp / "ro");
  write_file(tmp / "ro" / "a.txt", "old");
  state.document.path = tmp / "ro" / "a.txt";
  // Done last, since 0555 takes away the right to create or rename entries and the file inside had
  // to be written first.
  fs::permissions(tmp / "ro", fs::perms(0555));
  EXPECT_FALSE(save_document(state));
  EXPECT_TRUE(state.status_text.starts_with("保存失败: ")) << state.status_text;
  EXPECT_EQ(read_file(tmp / "ro" / "a.txt"), "old");
  EXPECT_TRUE(temp_files(tmp / "ro").empty());
  // Deleting ro/a.txt needs write permission on its folder, so clean-up depends on this line. The
  // checks above are EXPECTs, which let the test get here even when one fails.
  fs::permissions(tmp / "ro", fs::perms(0755));
}

TEST_F(SavingTest, OwnerAndGroupAreKeptWhereAllowed) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root may give a file away";
  write_file(tmp / "theirs.txt", "x");
  // A file root creates belongs to root, so these ids are found again below only if the save hands
  // its new file over.
  ASSERT_EQ(::chown((tmp / "theirs.txt").c_str(), 65534, 65534), 0);
  open_doc(tmp / "theirs.txt");
  edit("y");
  ASSERT_TRUE(save_document(state));
  struct stat st {};
  ASSERT_EQ(::stat((tmp / "theirs.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_gid, 65534u);
  EXPECT_EQ(read_file(tmp / "theirs.txt"), "xy");
}

// Root's world-writable file, edited by another user who is not in its
// group: a save would make it that user's file, group included. Both saves
// refuse, say why, and keep the text.
TEST_F(SavingTest, AnotherUsersFileThatWouldChangeHandsIsNotSaved) {
  if (::geteuid() != 0) GTEST_SKIP() << "making a second user's process needs root";
  // With the folder open to all, and the file too below, the child has every right it needs to
  // write. The refusal must then come from the ownership rule and not from a permission error.
  ASSERT_EQ(::chmod(tmp.path().c_str(), 0777), 0);
  const fs::path file = tmp / "shared.txt";
  write_file(file, "root's");
  ASSERT_EQ(::chmod(file.c_str(), 0666), 0);
  open_doc(file);
  edit(" and mine");
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child has its own copy of `state`, already opened and edited, and nothing it changes there
  // reaches the parent; hence the pipe. It leaves by _exit so that the test framework and the
  // fixture's clean-up do not run twice.
  if (child == 0) {
    ::close(out[0]);
    // Groups and group id go first: once the user id is given up, the process may no longer change
    // them.
    if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)
      ::_exit(1);
    autosave_check(state);
    std::string said = state.status_text + "\n";
    // Cleared so that a silent second autosave shows up as the empty line in the expected text.
    state.status_text.clear();
    autosave_check(state);  // said once
    said += state.status_text + "\n";
    const bool saved = save_document(state);
    said += state.status_text + "\n" + (saved ? "saved" : "kept") + (state.document.modified ? " modified" : "");
    const bool whole = ::write(out[1], said.data(), said.size()) == static_cast<ssize_t>(said.size());
    ::_exit(whole ? 0 : 1);
  }
  ::close(out[1]);
  std::string said;
  char buf[512];
  // The read returns 0 only when no write end is open, which is why the parent closed its own
  // before this loop; otherwise it would wait forever.
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) said.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(said, "shared.txt 属于其他用户，自动保存已跳过（修改保留在编辑器中）\n\n"
                  "保存失败: shared.txt 属于其他用户，且无法保留其所有者和组，不能覆盖（" + file.string() + "）\n"
                  "kept modified");
  EXPECT_EQ(read_file(file), "root's");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_gid, 0u);
  EXPECT_TRUE(temp_files(tmp.path()).empty());
}

TEST_F(SavingTest, NeverLoadedTextIsNeverWrittenOverItsFile) {
  write_file(tmp / "pic.bin", "\x89PNG real bytes");
  state.document = new_document_state();
  state.document.path = tmp / "pic.bin";
  // The buffer is empty, so a save that went ahead would wipe the file. The modified flag and edit
  // count make the document look due for saving, so a refusal cannot mean that there was nothing
  // to do.
  state.document.text_not_loaded = true;
  state.document.modified = true;
  state.document.edit_count = 1;
  EXPECT_FALSE(save_document(state));
  EXPECT_EQ(state.status_text, kNotLoadedSaveError);
  // The same file under another spelling: comparing the path strings as they stand would miss it.
  save_document_as(state, tmp / "." / "pic.bin");
  EXPECT_EQ(state.status_text, kNotLoadedSaveError);
  autosave_check(state);
  EXPECT_EQ(read_file(tmp / "pic.bin"), "\x89PNG real bytes");
  // Elsewhere it may go.
  save_document_as(state, tmp / "copy.bin");
  EXPECT_EQ(state.status_text, "已保存: " + (tmp / "copy.bin").string());
  EXPECT_EQ(state.document.path, tmp / "copy.bin");
}

TEST_F(SavingTest, AutosavePausesOnAnyOutsideChange) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> change;
  };
  // Asking only whether the disk is newer would miss the second case, and comparing times alone
  // the third, where 23 bytes replace the 9 of "base mine" under the old time.
  const std::vector<Case> cases = {
      {"newer", [](const fs::path& p) { fs::last_write_time(p, fs::last_write_time(p) + std::chrono::seconds(5)); }},
      {"older", [](const fs::path& p) { fs::last_write_time(p, fs::last_write_time(p) - std::chrono::hours(24)); }},
      {"same time, other size",
       [](const fs::path& p) {
         const auto t = fs::last_write_time(p);
         write_file(p, "someone else wrote more");
         fs::last_write_time(p, t);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = tmp / "auto.txt";
    write_file(file, "base");
    open_doc(file);
    edit(" mine");
    // Saving first moves the baseline from the opened file to the one just written, so each change
    // is measured against the editor's own save.
    ASSERT_TRUE(save_document(state));
    const std::string before_change = read_file(file);
    c.change(file);
    const std::string outside = read_file(file);
    edit(" more");
    autosave_check(state);
    EXPECT_EQ(state.status_text, kOutsideChangeNotice);
    EXPECT_TRUE(state.document.autosave_paused);
    state.status_text.clear();
    autosave_check(state);
    EXPECT_EQ(state.status_text, "");  // told once
    EXPECT_EQ(read_file(file), outside);
    // A manual save overwrites and resumes.
    ASSERT_TRUE(save_document(state));
    EXPECT_FALSE(state.document.autosave_paused);
    edit("!");
    autosave_check(state);
    EXPECT_EQ(state.status_text, "已自动保存");
    (void)before_change;
  }
}

// Another program acts while the autosave writes: after the checks and
// before the rename, or just after the rename.
TEST_F(SavingTest, AutosaveSeesChangesMadeWhileItWrites) {
  struct Case {
    const char* name;
    // Picks the hook call at which the change is made: false for the one before the rename, true
    // for the one after it.
    bool after_rename;
    std::function<void(const fs::path&)> change;
    std::string notice;
  };
  const std::vector<Case> cases = {
      {"outside write", false, [](const fs::path& p) { write_file(p, "someone else's longer text"); },
       std::string(kOutsideChangeNotice)},
      {"made read-only", false, [](const fs::path& p) { fs::permissions(p, fs::perms(0444)); },
       "auto.txt 是只读文件，自动保存已跳过（修改保留在编辑器中）"},
      {"replaced, same size and time", false,
       [](const fs::path& p) {
         // Written aside and renamed into place, so size (4 bytes) and time equal the original's,
         // and only the file's identity, change time or content can give it away.
         const fs::path other = p.parent_path() / "other.txt";
         write_file(other, "BASE");
         fs::last_write_time(other, fs::last_write_time(p));
         fs::rename(other, p);
       },
       std::string(kOutsideChangeNotice)},
      {"written just after the rename", true, [](const fs::path& p) { write_file(p, "someone else's longer text"); },
       "已自动保存"},
  };
  // The hook captures locals of the loop by reference, so it must be gone even if the loop is left
  // early by an exception.
  struct HookReset {
    ~HookReset() { platform::os::set_rename_hook_for_tests(nullptr); }
  } reset;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = tmp / "auto.txt";
    // The read-only case leaves the file at 0444, which would stop the next case's write for
    // anyone but root.
    if (fs::exists(file)) fs::permissions(file, fs::perms(0644));
    write_file(file, "base");
    open_doc(file);
    edit(" mine");
    std::string outside;
    platform::os::set_rename_hook_for_tests([&](const fs::path& target, bool renamed) {
      // Lets the change happen once: `outside` is filled by the first matching call, and no case
      // leaves the file empty.
      if (renamed != c.after_rename || !outside.empty()) return;
      c.change(target);
      outside = read_file(target);
    });
    autosave_check(state);
    platform::os::set_rename_hook_for_tests(nullptr);
    EXPECT_EQ(state.status_text, c.notice);
    EXPECT_EQ(read_file(file), outside);
    EXPECT_TRUE(temp_files(tmp.path()).empty());
    // Whatever the other program left is never taken for this editor's own
    // save: the next autosave does not write over it.
    if (c.after_rename) {
      // The autosave reported success because its rename went through. Had it then taken its
      // baseline from whatever lay at the path, the other program's text would count as its own
      // and be overwritten here.
      edit(" more");
      autosave_check(state);
      EXPECT_EQ(state.status_text, kOutsideChangeNotice);
      EXPECT_EQ(read_file(file), outside);
    }
    EXPECT_TRUE(state.document.modified);
  }
}

TEST_F(SavingTest, OpenedDocumentChangedOutsideBeforeAnySaveIsPaused) {
  write_file(tmp / "a.txt", "disk");
  open_doc(tmp / "a.txt");
  // 13 bytes replace 4, so the change shows even if both writes get the same time. With no save
  // before it, the baseline can come only from the open.
  write_file(tmp / "a.txt", "other program");
  edit("mine");
  autosave_check(state);
  EXPECT_EQ(state.status_text, kOutsideChangeNotice);
  EXPECT_EQ(read_file(tmp / "a.txt"), "other program");
}

TEST_F(SavingTest, DeletedFileIsNotRecreatedByTheAutosave) {
  write_file(tmp / "a.txt", "disk");
  open_doc(tmp / "a.txt");
  TabRecord other{TabKind::Document, new_document_state()};
  write_file(tmp / "b.txt", "b");
  other.document.path = tmp / "b.txt";
  // This record was built by hand instead of being opened, so it needs its baseline set before the
  // file disappears.
  record_disk_baseline(other.document);
  state.tabs.clear();
  state.tabs.push_back(TabRecord{TabKind::Document, new_document_state()});
  state.tabs.push_back(std::move(other));
  edit(" edit");
  fs::remove(tmp / "a.txt");
  fs::remove(tmp / "b.txt");
  autosave_check(state);
  // The message names the active document only; the background tab is flagged without a word of
  // its own.
  EXPECT_EQ(state.status_text, "a.txt 已被外部删除，内容已缓存在内存中（Ctrl+S 可重建）");
  EXPECT_TRUE(state.document.file_deleted);
  EXPECT_TRUE(state.tabs[1].document.file_deleted);
  EXPECT_FALSE(fs::exists(tmp / "a.txt"));
  // Ctrl+S rebuilds it.
  ASSERT_TRUE(save_document(state));
  EXPECT_EQ(read_file(tmp / "a.txt"), "disk edit");
  EXPECT_FALSE(state.document.file_deleted);
}

TEST_F(SavingTest, LargeDocumentWaitsForTheLongDebounce) {
  // Drops timers armed earlier for this window, so the period read below is the one after_edit
  // sets.
  platform::win::fake_timers().kill_all(window);
  write_file(tmp / "big.txt", std::string(3 * 1024 * 1024, 'x'));
  open_doc(tmp / "big.txt");
  edit("y");
  after_edit(state);
  EXPECT_EQ(platform::win::fake_timers().period(window, TIMER_EDIT_DEBOUNCE), 5000u);
  ASSERT_TRUE(save_document(state));
  EXPECT_FALSE(platform::win::fake_timers().armed(window, TIMER_EDIT_DEBOUNCE));
  EXPECT_FALSE(platform::win::fake_timers().armed(window, TIMER_ACTIVITY));
}

// An untitled document counts once it holds text; an emptied one leaves nothing.
TEST_F(SavingTest, AnUntitledTextIsKeptInARecoveryFileAndAnEmptyOneIsNot) {
  state.tabs.clear();
  state.document = new_document_state();
  edit("draft");
  ASSERT_EQ(keep_unsaved_documents(state), 1u);
  std::vector<fs::path> kept;
  for (const auto& e : fs::directory_iterator(recovery_dir()))
    if (!e.path().filename().string().starts_with(".")) kept.push_back(e.path());
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_NE(kept[0].filename().string().find("_未命名-"), std::string::npos) << kept[0];
  EXPECT_EQ(read_file(kept[0]), "draft");

  // Emptied, yet the edit count still goes up, so the 0 below comes from the missing text and not
  // from a lack of changes.
  piece_table_delete(state.document.buffer, 0, piece_table_text_length(state.document.buffer));
  ++state.document.edit_count;
  EXPECT_EQ(keep_unsaved_documents(state), 0u);
}

// A recovery file's name says which document it holds, fits a file name and
// stays one line of the note the next start reads.
TEST(RecoveryFileName, NamesTheDocumentWithinAFileNameOfOneLine) {
  const std::string prefix = "20250102-030405_42_";
  // A fixed stamp and number make the prefix predictable, leaving only the document's part to
  // compare.
  auto name = [](std::optional<fs::path> p, std::size_t n = 0) {
    return recovery_file_name(p, n, "20250102-030405", 42);
  };
  EXPECT_EQ(name(fs::path("/home/u/proj/main.cpp")), prefix + "%home%u%proj%main.cpp");
  EXPECT_EQ(name(std::nullopt, 3), prefix + "未命名-3");
  EXPECT_EQ(name(fs::path("/tmp/a\nb\x7f")), prefix + "%tmp%a_b_");
  EXPECT_EQ(name(fs::path("remote:host:/srv/a.txt")), prefix + "remote:host:%srv%a.txt");

  std::string deep;
  // Each round adds 7 bytes (a slash and two 3-byte characters), so with the 14-byte file name the
  // path has 434 bytes and must be shortened. The cut comes off the front, as the end tells
  // documents apart best.
  for (int i = 0; i < 60; ++i) deep += "/目录";
  deep += "/文件名.txt";
  const std::string cut = name(fs::path(deep));
  EXPECT_LE(cut.size() + 3, 255u) << "room for a \"~N\"";
  EXPECT_TRUE(cut.starts_with(prefix + "…")) << cut;
  EXPECT_TRUE(cut.ends_with("%目录%文件名.txt")) << cut;
  EXPECT_TRUE(utf8_valid(cut)) << "cut inside a character";
}

}  // namespace
}  // namespace kelvra::test
