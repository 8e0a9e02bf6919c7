/*
 * Runs batches of file blocks against a temporary workspace and checks the files, the trash and
 * what the host was told. The fixture pairs a fake host, which answers the question and records
 * the calls, with a sandboxed trash and a workspace holding old.txt. Most failure checks compare a
 * snapshot of the tree from before the call with one from after it, so leftovers show as well as
 * lost bytes. Replaceable write and trash operations bring about failures in the middle of a
 * batch, and the last test exercises snippet replacement on plain strings.
 */
#include "agent/batch_edit.h"

#include "platform/os/atomic_file.h"

#include <gtest/gtest.h>

#include <map>

#include "agent_test_support.h"
#include "support/test_support.h"

namespace kelvra {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;

// Adds the batch calls to the recording editor. A test fills `documents` and `answer` before the
// call, and the other members collect what the batch reported, in call order.
struct FakeBatchHost final : test::FakeEditorOf<BatchEditHost> {
  std::map<fs::path, std::string> documents;
  std::vector<std::string> pending;
  std::vector<std::pair<std::string, std::string>> asked;
  bool answer = true;
  std::vector<std::pair<fs::path, std::string>> shown;
  std::vector<std::pair<fs::path, std::optional<std::string>>> deleted;

  std::optional<std::string> open_document_text(const fs::path& file) const override {
    // The lookup needs the very path the batch asks with, so tests key `documents` with at(),
    // which is canonical.
    auto it = documents.find(file);
    if (it == documents.end()) return std::nullopt;
    return it->second;
  }
  void post_pending_confirmation(const std::string& text) override { pending.push_back(text); }
  bool confirm_yes_no(const std::string& caption, const std::string& text) override {
    asked.emplace_back(caption, text);
    return answer;
  }
  void show_written_text(const fs::path& file, const std::string& text) override { shown.emplace_back(file, text); }
  void mark_deleted(const fs::path& entry, std::optional<std::string> cached) override {
    deleted.emplace_back(entry, std::move(cached));
  }
};

// The two texts tell the kinds of block apart: an empty snippet writes the whole file, a snippet
// with content replaces, and a snippet with empty content deletes. The "x" of delete_block only
// has to be non-empty.
FileBlock write_block(std::string path, std::string content) { return {std::move(path), 0, "", std::move(content)}; }
FileBlock replace_block(std::string path, std::string snippet, std::string content) {
  return {std::move(path), 0, std::move(snippet), std::move(content)};
}
FileBlock delete_block(std::string path) { return {std::move(path), 0, "x", ""}; }

// A listing of every entry below a folder with file contents, to show that nothing changed.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string rel = fs::relative(e.path(), dir).string();
    // The link test comes first because is_regular_file follows links. Folder links are not
    // entered either, so a folder outside the workspace needs a snapshot of its own.
    out[rel] = e.is_symlink() ? "->" : e.is_regular_file() ? read_file(e.path()) : "/";
  }
  return out;
}

class BatchEdit : public ::testing::Test {
 protected:
  BatchEdit() {
    host.root = ws.path();
    write_file(ws / "old.txt", "old\n");
  }
  // Only the workspace folder is made canonical, since `rel` may name a file that does not exist
  // yet.
  fs::path at(const std::string& rel) const { return fs::canonical(ws.path()) / rel; }
  test::UserDirsSandbox user;  // the trash lives here
  TempDir ws;
  FakeBatchHost host;
};

TEST_F(BatchEdit, OnePathRunsWithoutAskingEachBlockOnTheTextBefore) {
  // The second block can match only if it sees the first one's result, as a.txt does not exist
  // beforehand.
  const auto r = apply_batch_edit(host, {write_block("a.txt", "one\ntwo\n"), replace_block("a.txt", "two", "2")});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_TRUE(host.asked.empty());
  EXPECT_TRUE(host.pending.empty());
  EXPECT_EQ(read_file(ws / "a.txt"), "one\n2\n");
  ASSERT_EQ(host.changes.size(), 2u);
  EXPECT_EQ(host.changes[1], (FakeBatchHost::Change{"a.txt", "one\ntwo\n", "one\n2\n"}));
  // One path is listed per block, so a file edited twice appears twice.
  EXPECT_EQ(r->paths, (std::vector<fs::path>{at("a.txt"), at("a.txt")}));
  EXPECT_EQ(host.status.back(), "已写入文件: " + at("a.txt").string());
}

TEST_F(BatchEdit, OpenDocumentTextIsTheBaseOfAReplacement) {
  // The file on disk says "old", so the snippet is found only if the open document's text is used.
  host.documents[at("old.txt")] = "unsaved\n";
  ASSERT_TRUE(apply_batch_edit(host, {replace_block("old.txt", "unsaved", "saved")}));
  EXPECT_EQ(read_file(ws / "old.txt"), "saved\n");
}

// A deletion needs consent even when it is the only block, unlike a write to a single path.
TEST_F(BatchEdit, LoneDeleteAsksAndNoChangesNothing) {
  host.answer = false;
  const auto before = snapshot(ws.path());
  const auto r = apply_batch_edit(host, {delete_block("old.txt")});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "用户取消了本次批量编辑");
  ASSERT_EQ(host.asked.size(), 1u);
  EXPECT_EQ(host.asked[0].first, "批量编辑确认");
  EXPECT_EQ(host.asked[0].second, "AI 即将执行以下批量编辑（1 个文件，含删除操作）：\n\n• 删除 `old.txt`\n\n确认执行？");
  EXPECT_EQ(host.pending,
            (std::vector<std::string>{"[批量编辑确认] AI 请求执行以下编辑，请在弹出的确认对话框中决定：\n\n• 删除 `old.txt`\n"}));
  EXPECT_EQ(snapshot(ws.path()), before);
  EXPECT_TRUE(host.deleted.empty());
}

TEST_F(BatchEdit, ListCountsDistinctPathsAndLines) {
  // Three blocks name two paths, hence 2 files in the text. A final line break adds no line:
  // "1\n2\n3\n" counts 3, "x\ny" counts 2 and empty content counts 0.
  const auto ask = batch_confirmation({write_block("a.txt", "1\n2\n3\n"), replace_block("./b.txt", "x\ny", "z"),
                                       write_block("a.txt", "")});
  ASSERT_TRUE(ask);
  EXPECT_EQ(ask->box_text,
            "AI 即将执行以下批量编辑（2 个文件）：\n\n• 新建 `a.txt`（3 行）\n• 修改 `./b.txt`（替换 2 行 → 1 行）\n"
            "• 新建 `a.txt`（0 行）\n\n确认执行？");
}

TEST_F(BatchEdit, AnyRefusalOrMissChangesNothing) {
  TempDir outside;
  fs::create_directory_symlink(outside.path(), ws / "link");
  // The explicit length keeps the zero byte, where a plain literal would end at "a". That byte
  // makes the file count as not text.
  write_file(ws / "bin.dat", std::string("a\0b", 3));
  struct Case { FileBlock bad; std::string error; };
  // Each row has one block that must fail. The two missing snippets differ in their errors:
  // old.txt has text without a match, while new.txt does not exist and the snippet is reported as
  // longer than the file.
  const Case cases[] = {
      {write_block("../x.md", "x"), "禁止访问工作区之外的路径"},
      {write_block("/tmp/x.md", "x"), "路径必须相对于工作区根目录"},
      {write_block("link/x.md", "x"), "禁止访问工作区之外的路径"},
      {replace_block("old.txt", "absent", "x"), at("old.txt").string() + ": 无法找到要替换的代码片段（忽略空白差异后仍无匹配）"},
      {replace_block("new.txt", "absent", "x"), at("new.txt").string() + ": 无法找到要替换的代码片段（search 比文件还长）"},
      {write_block("bin.dat", "x"), at("bin.dat").string() + ": 不是文本文件，未修改"},
      {delete_block("."), "不能删除工作区根目录"},
  };
  const auto inside = snapshot(ws.path());
  const auto out = snapshot(outside.path());
  for (const Case& c : cases) {
    // The failing block stands last, behind two valid ones, one of them in a new folder. Writing
    // block by block without checking all of them first would leave traces in the snapshot.
    const auto r = apply_batch_edit(host, {write_block("good.txt", "g"), write_block("sub/two.txt", "t"), c.bad});
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error().message, c.error);
    EXPECT_EQ(snapshot(ws.path()), inside) << c.error;
    EXPECT_EQ(snapshot(outside.path()), out) << c.error;
  }
  // Several paths would normally raise the question, so an empty list shows that the checks ran
  // before it.
  EXPECT_TRUE(host.asked.empty()) << "refused before the question";
  EXPECT_TRUE(host.changes.empty());
}

// Lets every file but second.txt through to the real write, so the blocks before it have truly
// changed the disk when the error comes.
Result<void> fail_on_second(const fs::path& file, std::string_view bytes) {
  if (file.filename() == "second.txt") return fail("No space left on device", 28);
  return platform::os::write_file_atomically(file, bytes);
}

Result<platform::os::TrashedItem> no_trash(const fs::path&) { return fail("rename 失败，错误码: 0x00000012（Invalid cross-device link）", 18); }

TEST_F(BatchEdit, FailureMidwayPutsEverythingBack) {
  BatchFileOps ops;
  ops.write = fail_on_second;
  const auto before = snapshot(ws.path());
  // By the time second.txt fails, old.txt has been overwritten and made/ created with a file in
  // it. Undoing must therefore restore bytes and also remove a file and its folder.
  const auto r = apply_batch_edit(host, {write_block("old.txt", "new\n"), write_block("made/first.txt", "1"),
                                         write_block("second.txt", "2")},
                                  ops);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "写入文件 " + at("second.txt").string() + " 失败: No space left on device");
  EXPECT_EQ(snapshot(ws.path()), before) << "old bytes back, the created file and folder gone";
  // Changes are reported only for a batch that succeeds; a record here would describe an edit that
  // was undone.
  EXPECT_TRUE(host.changes.empty());
  EXPECT_TRUE(host.shown.empty());

  // A folder the trash cannot take is not deleted for good: the trashed file comes back too.
  fs::create_directory(ws / "dir");
  write_file(ws / "dir" / "in.txt", "in");
  write_file(ws / "gone.txt", "g");
  const auto with_dir = snapshot(ws.path());
  BatchFileOps trash_fails_for_folder;
  trash_fails_for_folder.trash = [](const fs::path& p) -> Result<platform::os::TrashedItem> {
    // Only the folder is refused. gone.txt goes to the real trash first and has to be brought back
    // from there.
    if (p.filename() == "dir") return no_trash(p);
    return platform::os::move_to_recycle_bin_item(p);
  };
  const auto d = apply_batch_edit(host, {write_block("old.txt", "x"), delete_block("gone.txt"), delete_block("dir")},
                                  trash_fails_for_folder);
  ASSERT_FALSE(d);
  // Finding the text at position 0 checks the start of the message only.
  EXPECT_EQ(d.error().message.rfind("删除文件 " + at("dir").string() + " 失败: rename 失败", 0), 0u) << d.error().message;
  EXPECT_EQ(snapshot(ws.path()), with_dir);
}

TEST_F(BatchEdit, DeletesGoToTheTrashOrForOneFileForGood) {
  fs::create_directory(ws / "dir");
  write_file(ws / "dir" / "in.txt", "in");
  host.documents[at("old.txt")] = "doc text\n";
  // Covers a folder, a file open in the editor and a file that does not exist, all in one batch.
  const auto r = apply_batch_edit(host, {delete_block("dir"), delete_block("old.txt"), delete_block("never.txt")});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_FALSE(fs::exists(ws / "dir"));
  EXPECT_EQ(read_file(user.data() / "Trash" / "files" / "dir" / "in.txt"), "in");
  EXPECT_TRUE(r->permanently_deleted.empty());
  ASSERT_EQ(host.deleted.size(), 3u);
  EXPECT_EQ(host.deleted[0].second, std::nullopt) << "a folder caches nothing";
  // The cached text is the open document's, not the "old\n" that was on disk.
  EXPECT_EQ(host.deleted[1].second, "doc text\n");
  EXPECT_EQ(r->paths.back(), at("never.txt")) << "a missing file counts as deleted";

  write_file(ws / "f.txt", "f");
  BatchFileOps ops;
  // With no trash available, a single file is removed for good and listed as such, whereas the
  // folder in the test before made the batch fail.
  ops.trash = no_trash;
  const auto p = apply_batch_edit(host, {delete_block("f.txt")}, ops);
  ASSERT_TRUE(p) << p.error().message;
  EXPECT_FALSE(fs::exists(ws / "f.txt"));
  EXPECT_EQ(p->permanently_deleted, (std::vector<fs::path>{at("f.txt")}));
  EXPECT_EQ(permanent_delete_note(at("f.txt")), "已永久删除（回收站不可用）：`" + at("f.txt").string() + "`");
  // The names are relative to the workspace, so this finds leftovers directly in its root, where
  // f.txt was.
  for (const auto& [name, bytes] : snapshot(ws.path()))
    EXPECT_FALSE(name.starts_with(".kelvra-save")) << "left aside: " << name;
}

TEST(ReplaceSnippet, ExactThenWhiteSpaceInsensitiveWithReindent) {
  struct Case { const char* name; std::string text, snippet, content, want, error; };
  // An exact match takes the first of several, but a match that ignores white space must be
  // unique. Such a match also shifts the new lines to the file's indentation: in the CRLF row the
  // snippet starts at 8 spaces and the file at 4, so content at 8 and 10 lands at 4 and 6, joined
  // with the file's own line ends. Empty lines gain no indentation.
  const Case cases[] = {
      {"exact, first of two", "a\nb\na\n", "a", "A", "A\nb\na\n", ""},
      {"trimmed match twice", "  x\n\ty\n  x\n\ty\n", "x\ny", "z", "", "search 片段命中 2 处，请补充上下文使其唯一"},
      {"tab indent one level deeper",
       "fn f() {\n\t\tif a {\n\t\t\tb();\n\t\t}\n}\n", "\tif a {\n\t\tb();\n\t}", "\tif c {\n\t\td();\n\n\t}",
       "fn f() {\n\t\tif c {\n\t\t\td();\n\n\t\t}\n}\n", ""},
      {"crlf join and dedent", "a\r\n    b  \r\n    c\r\nd\r\n", "        b\n        c", "        x\n          y",
       "a\r\n    x\r\n      y\r\nd\r\n", ""},
      {"snippet longer than file", "one\n", "one\ntwo", "x", "", "无法找到要替换的代码片段（search 比文件还长）"},
  };
  for (const Case& c : cases) {
    const auto r = replace_snippet(c.text, c.snippet, c.content);
    // An empty `error` marks a row that must succeed; otherwise `want` is not looked at.
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.name << ": " << r.error().message;
      EXPECT_EQ(*r, c.want) << c.name;
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().message, c.error) << c.name;
    }
  }
}

}  // namespace
}  // namespace kelvra
