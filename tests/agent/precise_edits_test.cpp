/*
 * Runs apply_precise_edits on real files in a temporary workspace, and rename_identifier on plain
 * strings. An edit joins a path, a locator that picks the region and an operation on it; a call
 * takes a list of them and gives back the changed paths or an error. The tests compare that
 * result, the bytes on disk and what the fake editor recorded: change cards, reloads, status texts
 * and activated tabs. Those records pile up over calls, so a test that counts them again clears
 * them first. Error texts are compared in full, so new wording in the edit code has to be matched
 * here.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "agent_test_support.h"
#include "agent/ai_agent.h"
#include "support/test_support.h"

using namespace kelvra;
namespace fs = std::filesystem;
using locator::Fn;
using locator::Keyword;
using locator::Lines;
using locator::Snippet;

namespace {

// GoogleTest builds a new fixture object for each TEST_F, so files and editor records never carry
// over from one test to the next.
class PreciseEdits : public ::testing::Test {
 protected:
  void SetUp() override {
    // The workspace is a folder below the temporary one, so "../outside.txt" leaves the workspace
    // but still points inside the temporary directory.
    fs::create_directories(dir.path() / "ws");
    // canonical needs an existing path, hence the folder is made first. It also resolves links in
    // the temporary path; without that, the returned paths could differ from root / "f.txt"
    // although they name the same file.
    root = fs::canonical(dir.path() / "ws");
    editor.root = root;
  }
  test::TempDir dir;
  fs::path root;
  test::FakeEditor editor;
};

std::string numbered_lines(int n) {
  std::string s;
  for (int i = 1; i <= n; ++i) s += "line" + std::to_string(i) + "\n";
  return s;
}

}  // namespace

TEST_F(PreciseEdits, LocatorsAndOperations) {
  const std::string py = "def f(x):\n    a = 1\n\n\n    return a\n\n\nx = 2\n";
  // Every row is one edit on a fresh f.txt. Rows that should succeed leave out the last field and
  // get false.
  const struct {
    const char* name;
    std::string before;
    EditLocator where;
    // For line regions the content takes on the file's line breaks: "x\ny" over the middle line of
    // a CR LF file becomes "x\r\ny\r\n". Snippet regions take the content byte for byte. The flag
    // of Insert is true for after the region and false for before it.
    EditOp op;
    std::string after;  // or the error text
    bool fails = false;
  } cases[] = {
      // Lines, with and without a final line break, and with CR LF.
      {"replace keeps the line break", "a\nb\nc\n", Lines{2, 2}, edit_op::Replace{"B"}, "a\nB\nc\n"},
      {"replace of a last line without a break", "a\nb", Lines{2, 2}, edit_op::Replace{"B"}, "a\nB"},
      {"content ending in a break gets no second one", "a\nb\nc\n", Lines{1, 2}, edit_op::Replace{"X\n"}, "X\nc\n"},
      {"empty content removes the lines", "a\nb\nc\n", Lines{1, 2}, edit_op::Replace{""}, "c\n"},
      {"CR LF region of a middle line", "a\r\nb\r\nc\r\n", Lines{2, 2}, edit_op::Replace{"x\ny"}, "a\r\nx\r\ny\r\nc\r\n"},
      {"CR LF insert after", "a\r\nb\r\n", Lines{1, 1}, edit_op::Insert{"n", true}, "a\r\nn\r\nb\r\n"},
      {"insert before", "a\nb\n", Lines{2, 2}, edit_op::Insert{"n", false}, "a\nn\nb\n"},
      {"insert after", "a\nb\n", Lines{1, 1}, edit_op::Insert{"n1\nn2", true}, "a\nn1\nn2\nb\n"},
      {"insert after a last line without a break", "a\nb", Lines{2, 2}, edit_op::Insert{"n", true}, "a\nb\nn"},
      {"delete lines", "a\nb\nc", Lines{2, 3}, edit_op::Delete{}, "a\n"},
      {"start after end", "a\nb\n", Lines{3, 2}, edit_op::Delete{}, "行号范围无效: 3-2", true},
      {"start 0", "a\nb\n", Lines{0, 1}, edit_op::Delete{}, "行号范围无效: 0-1", true},
      {"past the last line", "a\nb\n", Lines{2, 3}, edit_op::Delete{}, "行号范围无效: 2-3", true},
      // Snippets are byte ranges: no line breaks added.
      {"snippet replace", "x = foo(1);\n", Snippet{"foo(1)"}, edit_op::Replace{"bar(2)"}, "x = bar(2);\n"},
      {"snippet insert after", "ab\ncd\n", Snippet{"b\nc"}, edit_op::Insert{"X", true}, "ab\ncXd\n"},
      {"snippet replace in a CR LF file keeps the content's bytes", "a\r\nb\r\n", Snippet{"a"},
       edit_op::Replace{"x\ny"}, "x\ny\r\nb\r\n"},
      {"snippet missing", "abc", Snippet{"zzz"}, edit_op::Delete{}, "未找到代码片段: zzz", true},
      // Functions.
      {"fn with modifiers", "pub async fn run(x: u8) {\n    go();\n}\nfn other() {}\n", Fn{"run"},
       edit_op::Replace{"fn run() {}"}, "fn run() {}\nfn other() {}\n"},
      {"fn with a blank before the parenthesis", "x\nfunction go (a) {\n}\n", Fn{"go"}, edit_op::Delete{}, "x\n"},
      {"export function", "export function go<T>(a) { return a; }\nz\n", Fn{"go"}, edit_op::Delete{}, "z\n"},
      {"longer name is another function", "fn runner() {}\n", Fn{"run"}, edit_op::Delete{}, "未找到函数定义: run", true},
      {"line ending at the name", "fn run\n{\n}\n", Fn{"run"}, edit_op::Delete{}, "未找到函数定义: run", true},
      {"python ends at its last indented line", py, Fn{"f"}, edit_op::Delete{}, "\n\nx = 2\n"},
      {"async def", "async def g():\n  pass\nh = 1\n", Fn{"g"}, edit_op::Replace{"async def g(): ..."},
       "async def g(): ...\nh = 1\n"},
      {"unclosed brace is its first line only", "fn a() {\n  b();\n", Fn{"a"}, edit_op::Replace{"X"}, "X\n  b();\n"},
      {"nested braces", "fn a() {\n if x {\n }\n}\nrest\n", Fn{"a"}, edit_op::Delete{}, "rest\n"},
      // Keywords.
      {"keyword context", numbered_lines(20), Keyword{"line2", 5, false, true}, edit_op::Replace{"R"},
       "R\n" + numbered_lines(20).substr(numbered_lines(7).size())},
      {"whole word skips longer identifiers", "foo_bar\n$foo\nx foo+1\n", Keyword{"foo", 0, false, true},
       edit_op::Replace{"!"}, "foo_bar\n$foo\n!\n"},
      {"any occurrence without whole word", "foo_bar\nfoo\n", Keyword{"foo", 0, false, false}, edit_op::Delete{},
       "foo\n"},
      {"case-insensitive", "a\nTITLE = 1\n", Keyword{"Title", 0, true, false}, edit_op::Insert{"# t", false},
       "a\n# t\nTITLE = 1\n"},
      {"case matters by default", "TITLE\n", Keyword{"title", 0, false, false}, edit_op::Delete{},
       "未找到关键词: title", true},
      {"letters of other scripts are word characters", "名foo\nfoo。\n", Keyword{"foo", 0, false, true}, edit_op::Delete{},
       "名foo\n"},
      {"empty keyword never matches", "x\n", Keyword{"", 0, false, false}, edit_op::Delete{}, "未找到关键词: ", true},
  };
  for (const auto& c : cases) {
    // Written again for every row, since the edit of the row before is still on disk.
    test::write_file(root / "f.txt", c.before);
    editor.changes.clear();
    const auto r = apply_precise_edits(editor, {PreciseEdit{"f.txt", c.where, c.op}});
    if (c.fails) {
      // A failed ASSERT leaves the whole test, so the rows after it do not run; the name in the
      // message tells which row stopped it.
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().message, c.after) << c.name;
      // A failed edit must leave no trace: the file keeps its bytes and no change card appears.
      EXPECT_EQ(test::read_file(root / "f.txt"), c.before) << c.name;
      EXPECT_TRUE(editor.changes.empty()) << c.name;
    } else {
      // The streamed text is only evaluated when the assertion fails, so error() is not called on
      // a successful result.
      ASSERT_TRUE(r) << c.name << ": " << r.error().message;
      // The result holds the full path, while the change card below keeps the relative path from
      // the edit.
      EXPECT_EQ(*r, std::vector<fs::path>{root / "f.txt"}) << c.name;
      EXPECT_EQ(test::read_file(root / "f.txt"), c.after) << c.name;
      EXPECT_EQ(editor.changes, (std::vector<test::FakeEditor::Change>{{"f.txt", c.before, c.after}})) << c.name;
    }
  }
}

TEST_F(PreciseEdits, SequenceFailuresAndTheActiveTab) {
  test::write_file(root / "a.txt", "one\ntwo\n");
  // An unusual mode, so that a file rewritten with default permissions would be noticed.
  ASSERT_EQ(::chmod((root / "a.txt").c_str(), 0750), 0);
  // Index 2 is the last valid one of three tabs.
  editor.active = 2;
  editor.tabs = 3;
  // The second edit sees the first one's text.
  auto r = apply_precise_edits(editor, {{"a.txt", Lines{1, 1}, edit_op::Replace{"ONE"}},
                                        {"./a.txt", Snippet{"ONE"}, edit_op::Insert{"!", true}}});
  ASSERT_TRUE(r) << r.error().message;
  // "ONE" is not in the original text, so the snippet is found only if the second edit reads what
  // the first one wrote. "./a.txt" must lead to the same file as "a.txt".
  EXPECT_EQ(test::read_file(root / "a.txt"), "ONE!\ntwo\n");
  // Two edits give one activation: it happens once per successful call, not once per edit. The
  // braces make a list holding the value 2, not two elements.
  EXPECT_EQ(editor.activated, std::vector<std::size_t>{2});
  struct stat st{};
  ASSERT_EQ(::stat((root / "a.txt").c_str(), &st), 0);
  // The mask drops the file type bits, leaving the permissions and the set-id and sticky bits.
  EXPECT_EQ(st.st_mode & 07777, 0750u);

  // The first failure ends the call; earlier edits stay, no tab is activated.
  editor.activated.clear();
  // Without this the two cards from the first call would be counted below.
  editor.changes.clear();
  r = apply_precise_edits(editor, {{"a.txt", Lines{2, 2}, edit_op::Replace{"TWO"}},
                                   {"a.txt", Fn{"nope"}, edit_op::Delete{}},
                                   {"a.txt", Lines{1, 1}, edit_op::Delete{}}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "未找到函数定义: nope");
  // "TWO" shows that the edit before the failure was kept, and "ONE!" that the delete after it
  // never ran.
  EXPECT_EQ(test::read_file(root / "a.txt"), "ONE!\nTWO\n");
  EXPECT_EQ(editor.changes.size(), 1u);
  EXPECT_TRUE(editor.activated.empty());

  // A tab index past the list is not activated.
  editor.active = 5;
  ASSERT_TRUE(apply_precise_edits(editor, {{"a.txt", Lines{1, 1}, edit_op::Insert{"0", false}}}));
  EXPECT_TRUE(editor.activated.empty());
}

TEST_F(PreciseEdits, MissingFilesUnreadableFilesAndNoWorkspace) {
  // A missing target reads as empty: nothing is found, nothing created.
  auto r = apply_precise_edits(editor, {{"new/x.rs", Lines{1, 1}, edit_op::Replace{"x"}}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "行号范围无效: 1-1");
  r = apply_precise_edits(editor, {{"new/x.rs", Keyword{"k"}, edit_op::Replace{"x"}}});
  EXPECT_EQ(r.error().message, "未找到关键词: k");
  // The parent folder is not made either, so a failed edit leaves no empty directory behind.
  EXPECT_FALSE(fs::exists(root / "new"));

  // The length is given explicitly: three bytes of text and two that cannot occur in UTF-8.
  test::write_file(root / "bin.dat", std::string("ok\n\xff\xfe", 5));
  r = apply_precise_edits(editor, {{"bin.dat", Lines{1, 1}, edit_op::Delete{}}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "读取文件 " + (root / "bin.dat").string() + " 失败: stream did not contain valid UTF-8");

  fs::create_directories(root / "dir");
  r = apply_precise_edits(editor, {{"dir", Lines{1, 1}, edit_op::Delete{}}});
  ASSERT_FALSE(r);
  // 21 is the Linux error number for reading a directory.
  EXPECT_EQ(r.error().message, "读取文件 " + (root / "dir").string() + " 失败: Is a directory (os error 21)");

  // The file does not exist, yet the error is not the range error a missing file gives. The path
  // is therefore checked before anything is read.
  r = apply_precise_edits(editor, {{"../outside.txt", Lines{1, 1}, edit_op::Delete{}}});
  EXPECT_EQ(r.error().message, "禁止访问工作区之外的路径");
  r = apply_precise_edits(editor, {{"/etc/hosts", Lines{1, 1}, edit_op::Delete{}}});
  EXPECT_EQ(r.error().message, "路径必须相对于工作区根目录");
  // Comes last because every edit after it fails for want of a workspace.
  editor.root.reset();
  r = apply_precise_edits(editor, {{"a.txt", Lines{1, 1}, edit_op::Delete{}}});
  EXPECT_EQ(r.error().message, "未打开工作区文件夹");
}

// The edit must write through the link. Replacing the path by a new regular file would turn the
// link into a copy and leave the real file stale.
TEST_F(PreciseEdits, EditsThroughALinkChangeTheLinkedFile) {
  fs::create_directories(root / "real");
  test::write_file(root / "real" / "m.py", "a = 1\n");
  // A relative link target is resolved from the folder of the link, here the workspace root.
  fs::create_symlink("real/m.py", root / "alias.py");
  const auto r = apply_precise_edits(editor, {{"alias.py", Lines{1, 1}, edit_op::Replace{"a = 2"}}});
  ASSERT_TRUE(r) << r.error().message;
  // The result names the resolved file, not the link that the edit was given.
  EXPECT_EQ(*r, std::vector<fs::path>{root / "real" / "m.py"});
  EXPECT_TRUE(fs::is_symlink(root / "alias.py"));
  EXPECT_EQ(test::read_file(root / "real" / "m.py"), "a = 2\n");
}

TEST(RenameIdentifier, WholeWordsOnly) {
  // A match counts only with no word character on either side, and "$" and letters such as "é" or
  // "名" are word characters: "$old" stays, while "old。" changes. In "aaa aa aa" the first word is
  // left alone, giving "aaa b b" and 2.
  const struct {
    std::string text, old_name, new_name, want;
    // The number of replacements. An empty old name, or a new name equal to the old one, gives 0
    // and the unchanged text.
    std::size_t count;
  } cases[] = {
      {"old,old_x,xold,old", "old", "new", "new,old_x,xold,new", 2},
      {"a.old(old)+old$+$old", "old", "n", "a.n(n)+old$+$old", 2},
      {"éold old9 名old old。", "old", "n", "éold old9 名old n。", 1},
      {"aaa aa aa", "aa", "b", "aaa b b", 2},
      {"same same", "same", "same", "same same", 0},
      {"text", "", "x", "text", 0},
      {"", "x", "y", "", 0},
  };
  for (const auto& c : cases) {
    const auto got = rename_identifier(c.text, c.old_name, c.new_name);
    EXPECT_EQ(got.text, c.want) << c.text;
    EXPECT_EQ(got.count, c.count) << c.text;
  }
}

// The name comes from the locator, and the rename then covers every whole-word use in the target
// and in other workspace files. The files set up here are either related files that must change or
// ones the walk must pass over.
TEST_F(PreciseEdits, RenameUpdatesRelatedFiles) {
  fs::create_directories(root / "src" / "node_modules");
  fs::create_directories(root / ".hidden");
  fs::create_directories(root / "build");
  fs::create_directories(root / "lib");
  test::write_file(root / "src" / "a.rs", "fn old() {}\nold();\n");
  test::write_file(root / "lib" / "b.rs", "use old; older(); x.old\n");
  test::write_file(root / "lib" / "c.txt", "old notes\n");
  test::write_file(root / "lib" / "none.rs", "nothing here\n");
  // Holds the name but is not valid UTF-8. Such a related file is passed over without failing the
  // rename.
  test::write_file(root / "lib" / "bad.rs", std::string("old \xff\n"));
  // Four bytes over the limit, with the name at the very start, so only the size can keep it from
  // being changed.
  test::write_file(root / "lib" / "big.rs", "old\n" + std::string(kRenameFileSizeLimit, 'x'));
  test::write_file(root / ".dot.rs", "old\n");  // only folders are skipped by their names
  for (const char* skipped : {"src/node_modules/m.js", ".hidden/h.rs", "build/gen.rs"})
    test::write_file(root / skipped, "old\n");
  // Points to a file that is itself in the walk; c.txt must be listed once and the link must stay
  // a link.
  fs::create_symlink(root / "lib" / "c.txt", root / "lib" / "link.txt");
  editor.tabs = 1;

  const auto r = apply_precise_edits(editor, {{"src/a.rs", Fn{"old"}, edit_op::Rename{"fresh"}}});
  ASSERT_TRUE(r) << r.error().message;
  // The target is the last element, after the related files. Those come in directory order, which
  // the system does not fix, so they are sorted before comparing.
  std::vector<fs::path> related(r->begin(), r->end() - 1);
  std::sort(related.begin(), related.end());
  EXPECT_EQ(related, (std::vector<fs::path>{root / ".dot.rs", root / "lib" / "b.rs", root / "lib" / "c.txt"}));
  EXPECT_EQ(r->back(), root / "src" / "a.rs");
  EXPECT_EQ(test::read_file(root / "src" / "a.rs"), "fn fresh() {}\nfresh();\n");
  EXPECT_EQ(test::read_file(root / "lib" / "b.rs"), "use fresh; older(); x.fresh\n");
  EXPECT_EQ(test::read_file(root / "lib" / "c.txt"), "fresh notes\n");
  EXPECT_TRUE(fs::is_symlink(root / "lib" / "link.txt"));
  EXPECT_EQ(test::read_file(root / "lib" / "bad.rs"), "old \xff\n");
  for (const char* untouched : {"src/node_modules/m.js", ".hidden/h.rs", "build/gen.rs"})
    EXPECT_EQ(test::read_file(root / untouched), "old\n") << untouched;
  EXPECT_TRUE(test::read_file(root / "lib" / "big.rs").starts_with("old\n"));

  // The target's card carries the path as written; related files are
  // relative to the workspace root. Open documents of related files reload.
  ASSERT_EQ(editor.changes.size(), 4u);
  EXPECT_EQ(editor.changes[0], (test::FakeEditor::Change{"src/a.rs", "fn old() {}\nold();\n", "fn fresh() {}\nfresh();\n"}));
  std::vector<std::string> cards = {editor.changes[1].path, editor.changes[2].path, editor.changes[3].path};
  std::sort(cards.begin(), cards.end());
  EXPECT_EQ(cards, (std::vector<std::string>{".dot.rs", "lib/b.rs", "lib/c.txt"}));
  // Only the three related files are reloaded this way; the target is not among them.
  ASSERT_EQ(editor.reloaded.size(), 3u);
  for (const auto& [file, text] : editor.reloaded) EXPECT_EQ(test::read_file(file), text);
  // With related files changed, the status gives their number and not the number of replacements.
  EXPECT_EQ(editor.status, std::vector<std::string>{"已重命名 old → fresh（同步更新 3 个关联文件）"});
  EXPECT_EQ(editor.activated, std::vector<std::size_t>{0});
}

TEST_F(PreciseEdits, RenameFailuresAndTheTargetOnlyMessage) {
  test::write_file(root / "t.py", "def old():\n    return old\n");
  test::write_file(root / "other.py", "old\n");
  // A line range carries no name to rename, so this pair is refused.
  auto r = apply_precise_edits(editor, {{"t.py", Lines{1, 1}, edit_op::Rename{"x"}}});
  EXPECT_EQ(r.error().message, "重命名操作需配合函数名（fn）或关键词（keyword）定位使用");
  r = apply_precise_edits(editor, {{"t.py", Keyword{"old"}, edit_op::Rename{"old"}}});
  // Renaming to the same name counts 0 replacements, which is reported as not found.
  EXPECT_EQ(r.error().message, "未在 " + (root / "t.py").string() + " 中找到标识符 old");
  // No occurrence in the target: nothing is written, not even elsewhere.
  r = apply_precise_edits(editor, {{"t.py", Keyword{"ol"}, edit_op::Rename{"x"}}});
  // "ol" is found as a keyword inside "old", but it is no whole word there, so the rename has
  // nothing to replace.
  EXPECT_EQ(r.error().message, "未在 " + (root / "t.py").string() + " 中找到标识符 ol");
  // Now another file does hold "ol" as a whole word. It must still stay unchanged, because the
  // target has none.
  test::write_file(root / "other.py", "ol\n");
  r = apply_precise_edits(editor, {{"t.py", Keyword{"ol"}, edit_op::Rename{"x"}}});
  EXPECT_FALSE(r);
  EXPECT_EQ(test::read_file(root / "other.py"), "ol\n");
  EXPECT_TRUE(editor.changes.empty());

  test::write_file(root / "other.py", "nothing\n");
  // The locator asks for any case and partial words. That only affects finding the region; the
  // rename itself still replaces whole words.
  r = apply_precise_edits(editor, {{"t.py", Keyword{"old", 0, true, false}, edit_op::Rename{"new"}}});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r, std::vector<fs::path>{root / "t.py"});
  EXPECT_EQ(test::read_file(root / "t.py"), "def new():\n    return new\n");
  // With no related file changed, the status gives the replacements in the target instead, here
  // the definition and the return.
  EXPECT_EQ(editor.status, std::vector<std::string>{"已重命名 old → new（共 2 处）"});
}

TEST_F(PreciseEdits, RenameWalkStopsAfterTwoThousandFiles) {
  // Listing order within a folder is the system's, so the counted files sit
  // one folder above the ones that hold the name: root (the target), then
  // "sub" (1998 empty files), then "sub/deeper", where only the first file
  // met still fits under the limit.
  test::write_file(root / "t.rs", "fn old() {}\n");
  fs::create_directories(root / "sub" / "deeper");
  // The target and these 1998 files make 1999, which leaves room for one more under 2000. Empty
  // files count too, although they hold nothing to rename.
  for (int i = 0; i < 1998; ++i) test::write_file(root / "sub" / ("e" + std::to_string(i)), "");
  for (int i = 0; i < 4; ++i) test::write_file(root / "sub" / "deeper" / ("d" + std::to_string(i)), "old\n");
  const auto r = apply_precise_edits(editor, {{"t.rs", Fn{"old"}, edit_op::Rename{"new"}}});
  ASSERT_TRUE(r) << r.error().message;
  // The target and the one related file that was still reached.
  EXPECT_EQ(r->size(), 2u);
  int renamed = 0;
  // Which of the four is met first is not fixed, so the test adds up the renamed ones instead of
  // naming a file.
  for (int i = 0; i < 4; ++i) renamed += test::read_file(root / "sub" / "deeper" / ("d" + std::to_string(i))) == "new\n";
  EXPECT_EQ(renamed, 1);
}
