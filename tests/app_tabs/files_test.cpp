// Opening files: by kind (text, preview, placeholder), the large-document
// threshold, reuse of the empty document, one tab per file, and the
// background read of a file link.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "app/editor/editing.h"
#include "app/window/file_read.h"
#include "tabs_fixture.h"

namespace kelvra::test {
namespace {

namespace fs = std::filesystem;

// Each test builds this fixture afresh, so it starts with its own state and its own temporary
// directory. Two ways of opening are driven here: open_file_by_kind has the document in place when
// it returns, while open_path on a file that is not yet open only starts a read, and the tab
// appears once finish_reads has handed the result over.
class Opening : public ::testing::Test, public TabsTest {
 protected:
  // The unnamed stream is destroyed at the end of its statement, so the bytes are flushed and the
  // file closed before the path is returned. Binary mode and operator<< on a std::string keep NUL
  // and non-UTF-8 bytes as given.
  fs::path write(const std::string& name, const std::string& bytes) {
    const fs::path p = dir / name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // Runs the posted WM_APP+14 handler for every read that arrived.
  void finish_reads() {
    // Waits at most 200 rounds of 5 ms, about a second, and sleeps only while nothing has arrived.
    for (int i = 0; i < 200 && read_results.empty(); ++i) {
      platform::win::pump_messages();
      if (read_results.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // A failed ASSERT returns from this helper only; the calling test carries on with its next
    // line.
    ASSERT_FALSE(read_results.empty());
    // The list is cleared after the loop so that a second call cannot hand the same result
    // pointers over again.
    for (platform::win::LPARAM r : read_results) finish_open_ai_file_link(&state, state.window, r);
    read_results.clear();
  }

  TempDir dir;
};

TEST_F(Opening, FilesTakeTheirRoadByExtensionAndContent) {
  struct Case {
    std::string name, bytes;
    FileRoad road;
    std::string status;  // "" when the status is "已打开: {path}"
  };
  // The explicit length is needed: built from the pointer alone, the string would stop at the NUL
  // and hold just "ab".
  const std::string nul_bytes("ab\0cd", 5);
  std::string half_printable;
  // Even positions get 0x81 and odd ones 'a', so 50 of the 100 bytes are printable. A lone 0x81 is
  // not valid UTF-8 either.
  for (int i = 0; i < 100; ++i) half_printable += i % 2 ? 'a' : static_cast<char>(0x81);
  // README and dump.qqq hold the same bytes and differ only in the extension, which decides
  // between text and placeholder. TOOL.EXE is refused although its two bytes are plain letters,
  // and its message keeps the extension's case. In cut.qqq the three-byte character starts at byte
  // 8192, so a cut after 8192 bytes leaves one byte of it.
  const std::vector<Case> cases{
      {".gitignore", "build/\n*.o\n", FileRoad::Text, ""},
      {"data.qqq", nul_bytes, FileRoad::Unsupported, "不支持的文件格式: .qqq"},
      {"README", half_printable, FileRoad::Text, ""},  // no extension: text whatever the ratio
      {"notes.TXT", "x", FileRoad::Text, ""},
      {"TOOL.EXE", "MZ", FileRoad::Unsupported, "不支持的文件格式: .EXE"},
      {"dump.qqq", half_printable, FileRoad::Unsupported, "不支持的文件格式: .qqq"},
      {"cut.qqq", std::string(8191, 'a') + "\xe4\xb8\xad", FileRoad::Text, ""},  // split character, still printable
      {"pic.png", "not a png", FileRoad::Image, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path p = write(c.name, c.bytes);
    EXPECT_EQ(classify_file(p), c.road);
    // True is expected for unsupported files as well: they open as a placeholder document rather
    // than fail.
    ASSERT_TRUE(open_file_by_kind(state, p));
    const DocumentState& d = state.document;
    EXPECT_EQ(d.path, p);
    if (c.road == FileRoad::Text) {
      EXPECT_EQ(bytes_of(d.buffer), c.bytes);  // the file's own bytes
      EXPECT_EQ(state.status_text, "已打开: " + p.string());
      EXPECT_FALSE(d.text_not_loaded);
    } else if (c.road == FileRoad::Unsupported) {
      EXPECT_EQ(state.status_text, c.status);
      // The placeholder's text is the status message followed by a line with the path;
      // text_not_loaded marks that the buffer does not hold the file's content.
      EXPECT_EQ(piece_table_text(d.buffer), c.status + "\n文件: " + p.string());
      EXPECT_TRUE(d.text_not_loaded);
    } else {
      EXPECT_EQ(d.language, LanguageId::Image);
      EXPECT_FALSE(d.image_preview);  // undecodable: a tab without pixels
      EXPECT_TRUE(d.text_not_loaded);
    }
  }
}

TEST_F(Opening, LargeDocumentThreshold) {
  // 8000 lines and exactly 2 MiB.
  std::string exact;
  for (int i = 0; i < 7999; ++i) exact += std::string(261, 'x') + "\n";
  exact += std::string(2097152 - exact.size(), 'y');
  ASSERT_EQ(exact.size(), 2097152u);
  struct Case {
    std::string name, bytes;
    bool large;
  };
  std::string lines_8001;
  // 8000 newlines give 8001 lines, because the empty text after the last newline counts as a line.
  // At 16,000 bytes only the line limit is crossed.
  for (int i = 0; i < 8000; ++i) lines_8001 += "l\n";
  // exact.txt sits on both limits and is not large, so each limit must be exceeded, not just
  // reached. byte.txt goes one byte over with the line count unchanged.
  for (const Case& c : {Case{"exact.txt", exact, false}, Case{"byte.txt", exact + "z", true},
                        Case{"lines.txt", lines_8001, true}, Case{"empty.txt", "", false}}) {
    ASSERT_TRUE(open_file_by_kind(state, write(c.name, c.bytes)));
    EXPECT_EQ(state.document.large_document, c.large) << c.name;
  }
  // This reads the document left by the last case of the loop, so empty.txt has to stay last.
  EXPECT_EQ(state.document.buffer.line_count, 1u);  // an empty file is one line
}

TEST_F(Opening, AnEmptyUntitledDocumentIsReused) {
  new_empty_tab(state);
  ASSERT_TRUE(open_file_by_kind(state, write("a.txt", "A")));
  EXPECT_EQ(state.tabs.size(), 1u);
  new_empty_tab(state);
  // One typed character is enough to keep the untitled tab, so b.txt gets a third tab beside a.txt
  // and the untitled one.
  type_char(state, 'x');
  ASSERT_TRUE(open_file_by_kind(state, write("b.txt", "B")));
  EXPECT_EQ(state.tabs.size(), 3u);
}

TEST_F(Opening, OneTabPerFileWhateverTheRoad) {
  const fs::path p = write("same.txt", "one");
  // The link is a second name for the same file. Opening it must lead back to the first tab, which
  // keeps the title same.txt.
  fs::create_symlink(p, dir / "link.txt");
  ASSERT_TRUE(open_file_by_kind(state, p));
  ASSERT_TRUE(open_file_by_kind(state, write("other.txt", "two")));
  ASSERT_TRUE(open_file_by_kind(state, dir / "link.txt"));
  EXPECT_EQ(state.tabs.size(), 2u);
  EXPECT_EQ(tab_title(state, state.active_tab), "same.txt");
  // Moves to other.txt first; otherwise same.txt would already be active and the switch could not
  // be seen.
  activate_tab(state, 1);
  open_path(state, "  " + (dir / "." / "same.txt").string() + " ");
  EXPECT_EQ(state.tabs.size(), 2u);
  EXPECT_EQ(tab_title(state, state.active_tab), "same.txt");
  // same.txt is the active tab by now, which gives a message of its own instead of the usual
  // "opened" one.
  open_path(state, p.string());
  EXPECT_EQ(state.status_text, "已定位到当前文件: " + p.string());
  // A read that arrives for a file already open opens nothing more.
  activate_tab(state, 1);
  // The content differs from the file's "one" on purpose: it would show if the late result
  // replaced the open buffer. Tab 1 is other.txt, so finding "one" in the active document also
  // proves the switch to same.txt.
  auto* late = new ReadFileResult{p, "stale", "", true};
  finish_open_ai_file_link(&state, state.window, reinterpret_cast<platform::win::LPARAM>(late));
  EXPECT_EQ(state.tabs.size(), 2u);
  EXPECT_EQ(piece_table_text(state.document.buffer), "one");
}

TEST_F(Opening, UnreadableAndSpecialFilesOpenNothing) {
  push_tab(state, doc("a"));
  // A blocking open for reading on a pipe without a writer waits for one, so code that simply
  // opened the path would hang this test instead of failing it.
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  // The directory carries a text extension, so the name alone must not decide that it can be read.
  fs::create_directory(dir / "folder.txt");
  for (const fs::path& p : {dir / "missing.txt", dir / "pipe", dir / "folder.txt"}) {
    // Cleared on each pass so that the count of one below belongs to this path alone.
    errors.clear();
    EXPECT_FALSE(open_file_by_kind(state, p));
    EXPECT_TRUE(state.status_text.starts_with("打开文件失败: ")) << state.status_text;
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].caption, "打开文件");
    EXPECT_EQ(errors[0].text, state.status_text);
    EXPECT_EQ(titles(), std::vector<std::string>{"a"});
  }
}

TEST_F(Opening, FailedBackgroundReadOpensNothing) {
  push_tab(state, doc("a"));
  // The file went between the link's check and the worker's read.
  read_file_worker(dir / "vanished.txt", state.window);
  // Even a failed read has to post a result, since finish_reads asserts that one arrives; the
  // error is reported when that result is handled.
  finish_reads();
  EXPECT_TRUE(state.status_text.starts_with("打开文件失败: ")) << state.status_text;
  EXPECT_EQ(errors.size(), 1u);
  EXPECT_EQ(titles(), std::vector<std::string>{"a"});
}

TEST_F(Opening, NonUtf8FileLinkKeepsItsBytes) {
  // 0xE9 before a newline and 0xFF are both invalid in UTF-8, so any decoding and re-encoding on
  // the way would change them.
  const std::string bytes = "caf\xe9\nsecond \xff line\n";
  const fs::path p = write("latin.txt", bytes);
  open_path(state, p.string());
  finish_reads();
  ASSERT_EQ(state.document.path, p);
  set_caret(state, {0, 0});
  // Typing in front of the old content shows that an edit also leaves the invalid bytes behind it
  // alone.
  type_char(state, 'X');
  EXPECT_EQ(bytes_of(state.document.buffer), "X" + bytes);
}

TEST_F(Opening, BackgroundReadOpensANewTabAndShowsThePanel) {
  // Both values start out closed, so the shown panel and the width of 320 below can only come from
  // the opening.
  state.layout.right_panel_width = 0;
  state.layout.right_panel_shown = false;
  const fs::path p = write("new.txt", "fresh");
  open_path(state, p.string());
  // Must be checked before finish_reads, because the finished read replaces this text.
  EXPECT_EQ(state.status_text, "正在打开 " + p.string() + "…");
  finish_reads();
  ASSERT_EQ(state.tabs.size(), 1u);
  EXPECT_EQ(state.active_tab, 0u);
  EXPECT_EQ(piece_table_text(state.document.buffer), "fresh");
  EXPECT_TRUE(state.layout.right_panel_shown);
  EXPECT_EQ(state.layout.right_panel_width, 320);
  EXPECT_EQ(state.status_text, "已打开: " + p.string());
}

TEST_F(Opening, FileLinksNeedAWorkspaceOrAnExistingFile) {
  const std::size_t before = state.ai.messages->size();
  // A relative path needs a workspace to start from. The refusal shows the path trimmed and adds
  // nothing to the chat.
  open_path(state, "  src/main.rs ");
  EXPECT_EQ(state.status_text, "无法打开 src/main.rs：尚未打开工作区文件夹");
  EXPECT_EQ(state.ai.messages->size(), before);
  // Switched off first, so that finding it on at the end proves the new message did it.
  state.ai.follow_bottom = false;
  // An absolute path needs no workspace and gets as far as the check for existence.
  open_path(state, (dir / "nope.txt").string());
  EXPECT_EQ(state.status_text, "文件不存在: " + (dir / "nope.txt").string());
  EXPECT_TRUE(state.tabs.empty());
  // The chat that showed the link says why it led nowhere, and shows it.
  ASSERT_EQ(state.ai.messages->size(), before + 1);
  EXPECT_EQ(state.ai.messages->back().role, MessageRole::Assistant);
  EXPECT_EQ(state.ai.messages->back().content,
            "提示：文件不存在（可能已被删除或移动）：`" + (dir / "nope.txt").string() + "`");
  EXPECT_TRUE(state.ai.follow_bottom);
}

TEST_F(Opening, PreviewDocumentsRefuseEditing) {
  const fs::path png = write("pic.png", "\x89PNG garbage");
  const std::string before = read(png);
  ASSERT_TRUE(open_file_by_kind(state, png));
  // Taken before the edits, so the comparison covers typing, backspace and newline together.
  const std::string shown = piece_table_text(state.document.buffer);
  type_char(state, 'x');
  EXPECT_EQ(state.status_text, "此标签页为预览，不能编辑");
  backspace_at_caret(state);
  insert_newline_indent(state);
  EXPECT_EQ(piece_table_text(state.document.buffer), shown);
  EXPECT_FALSE(state.document.modified);
  // Runs the autosave check directly. The preview's buffer is not the picture, so writing it out
  // would destroy the file; the bytes on disk are compared for that reason.
  later_hooks().autosave_check(state);
  EXPECT_EQ(read(png), before);
}

}  // namespace
}  // namespace kelvra::test
