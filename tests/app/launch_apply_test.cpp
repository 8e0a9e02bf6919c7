// Applying a launch request: folders behind the trust question, files into
// tabs, the caret to the requested line and column, and the scroll that
// brings it into view.
#include <gtest/gtest.h>

#include "app/editor/viewport.h"
#include "launch_fixture.h"

namespace kelvra {
namespace {

namespace fs = std::filesystem;
using test::LaunchRecorder;

LaunchArgs open(std::vector<std::string> paths, std::optional<GotoPosition> go_to = std::nullopt) {
  LaunchArgs a;
  a.paths = std::move(paths);
  a.go_to = go_to;
  return a;
}

TEST(LaunchApply, GotoTable) {
  test::TempDir dir;
  const fs::path file = dir / "a.txt";
  test::write_file(file, "第一行\n中文字符串abc\nshort\nlast");
  struct Case {
    GotoPosition go_to;
    TextPosition caret;
  } cases[] = {
      {{2, 3}, {1, 6}},      // after two Chinese characters
      {{0, 0}, {0, 0}},      // 0 acts as 1
      {{1, 1}, {0, 0}},
      {{2, 7}, {1, 16}},     // five Chinese characters and one letter
      {{2, 99}, {1, 18}},    // past the end of the line: its end
      {{999, 2}, {3, 1}},    // past the last line: the last line
      {{3, 6}, {2, 5}},
  };
  for (const auto& c : cases) {
    LaunchRecorder r;
    r.state.document.selection = Selection{true, {0, 0}, true, {0, 1}};
    apply_launch_args(r.state, open({file.string()}, c.go_to));
    EXPECT_EQ(r.state.document.caret, c.caret) << c.go_to.line << ":" << c.go_to.column;
    EXPECT_FALSE(r.state.document.selection.present);
    EXPECT_FALSE(r.state.document.selection.active);
    ASSERT_EQ(r.state.tabs.size(), 1u);
    EXPECT_EQ(r.state.tabs[0].document.caret, c.caret) << "the active tab's record follows";
    EXPECT_EQ(r.state.document.carets.carets.at(0), c.caret);
  }
}

TEST(LaunchApply, FoldersAndFilesInRequestOrder) {
  test::TempDir dir;
  fs::create_directories(dir / "project");
  fs::create_directories(dir / "other");
  const fs::path file = dir / "other" / "b.txt";
  test::write_file(file, "x\n");
  fs::create_symlink(file, dir / "link.txt");

  {
    // A folder plus a file elsewhere: two questions, the file's folder ends as the workspace.
    LaunchRecorder r;
    clear_dirty_rects(r.state.dirty_rects);
    apply_launch_args(r.state, open({(dir / "project").string(), (dir / "missing").string(), file.string()}, GotoPosition{1, 2}));
    EXPECT_EQ(r.prompts, (std::vector<fs::path>{dir / "project", dir / "other"}));
    EXPECT_EQ(r.folders, (std::vector<fs::path>{dir / "project", dir / "other"}));
    EXPECT_EQ(r.files, (std::vector<fs::path>{file}));
    EXPECT_EQ(r.state.document.caret, (TextPosition{0, 1}));
    EXPECT_TRUE(r.state.dirty_rects.full_repaint);
  }
  {
    // The files of one folder open it once however many they are; the last
    // file's folder is the workspace at the end.
    fs::create_directories(dir / "many");
    std::vector<std::string> paths;
    for (const char* name : {"many/1", "many/2", "other/b.txt", "many/3", "many/4"}) {
      if (!fs::exists(dir / name)) test::write_file(dir / name, "x\n");
      paths.push_back((dir / name).string());
    }
    LaunchRecorder r;
    apply_launch_args(r.state, open(paths));
    EXPECT_EQ(r.prompts, (std::vector<fs::path>{dir / "many", dir / "other"}));
    EXPECT_EQ(r.folders, (std::vector<fs::path>{dir / "many", dir / "other", dir / "many"}));
    EXPECT_EQ(r.files.size(), 5u);
  }
  {
    // Refused trust: the status says so and the file still opens; a link is followed.
    LaunchRecorder r;
    r.trust = false;
    apply_launch_args(r.state, open({(dir / "link.txt").string()}));
    EXPECT_EQ(r.state.status_text, kUntrustedWorkspaceStatus);
    EXPECT_TRUE(r.folders.empty());
    EXPECT_EQ(r.files, (std::vector<fs::path>{dir / "link.txt"}));
  }
  {
    // A goto with only a folder moves nothing; the empty request only repaints.
    LaunchRecorder r;
    r.state.document.buffer = piece_table_from_text("a\nb\nc");
    r.state.document.caret = {2, 1};
    apply_launch_args(r.state, open({(dir / "project").string()}, GotoPosition{1, 1}));
    EXPECT_EQ(r.state.document.caret, (TextPosition{2, 1}));
    clear_dirty_rects(r.state.dirty_rects);
    apply_launch_args(r.state, open({}, GotoPosition{1, 1}));
    EXPECT_EQ(r.state.document.caret, (TextPosition{2, 1}));
    EXPECT_TRUE(r.state.dirty_rects.full_repaint);
    EXPECT_EQ(r.prompts.size(), 1u);
  }
  {
    // A file that fails to open leaves the caret of whatever document is active alone.
    LaunchRecorder r;
    r.open_ok = false;
    r.state.document.buffer = piece_table_from_text("a\nb\nc");
    r.state.document.caret = {2, 0};
    apply_launch_args(r.state, open({file.string()}, GotoPosition{1, 1}));
    EXPECT_EQ(r.state.document.caret, (TextPosition{2, 0}));
  }
}

TEST(LaunchApply, GotoScrollsTheCaretIntoView) {
  test::TempDir dir;
  std::string text;
  for (int i = 0; i < 200; ++i) text += "line\n";
  text += std::string(300, 'a') + "\n" + "中" + std::string(100, 'b');
  const fs::path file = dir / "long.txt";
  test::write_file(file, text);

  LaunchRecorder r;
  EditorState& s = r.state;
  const float h = s.editor_font.line_height;
  const float w = s.editor_font.cell_width;

  apply_launch_args(s, open({file.string()}, GotoPosition{150, 1}));
  const float view = editor_view_height(s);
  EXPECT_FLOAT_EQ(s.document.scroll_y, 150 * h - view) << "a line below the view becomes the last visible one";
  apply_launch_args(s, open({file.string()}, GotoPosition{5, 1}));
  EXPECT_FLOAT_EQ(s.document.scroll_y, 4 * h) << "a line above the view becomes the first";

  // The caret's column lands inside the text area the editor draws.
  const auto column_shown = [&](float columns) {
    const float x = w * columns - s.document.scroll_x;
    return x >= 0 && x + 2 <= editor_text_width(s);
  };
  ASSERT_GT(editor_text_width(s), 10 * w);
  apply_launch_args(s, open({file.string()}, GotoPosition{201, 250}));
  EXPECT_GT(s.document.scroll_x, 0);
  EXPECT_TRUE(column_shown(249)) << s.document.scroll_x;
  apply_launch_args(s, open({file.string()}, GotoPosition{201, 1}));
  EXPECT_FLOAT_EQ(s.document.scroll_x, 0);
  // A wide character counts two columns.
  apply_launch_args(s, open({file.string()}, GotoPosition{202, 101}));
  EXPECT_EQ(s.document.caret, (TextPosition{201, 3 + 99}));
  EXPECT_TRUE(column_shown(2 + 99)) << s.document.scroll_x;
}

TEST(LaunchApply, ParseLaunchRequest) {
  using platform::win::CopyDataRecord;
  const std::string good = R"({"paths":["/a"],"new_window":false,"wait":false})";
  struct Case {
    const char* name;
    CopyDataRecord record;
    bool reads;
  } cases[] = {
      {"good", {0, good}, true},
      {"script kind", {1, good}, false},
      {"empty", {0, ""}, false},
      {"NUL after a complete request", {0, good + std::string("\0junk", 5)}, true},
      {"NUL inside the request", {0, good.substr(0, 10) + std::string("\0", 1) + good.substr(10)}, false},
      {"not UTF-8", {0, R"({"paths":["\xff"],"new_window":false,"wait":false})"}, false},
  };
  for (const auto& c : cases) {
    const auto r = parse_launch_request(c.record);
    EXPECT_EQ(r.has_value(), c.reads) << c.name;
    if (r) EXPECT_EQ(r->paths, std::vector<std::string>{"/a"});
  }
}

}  // namespace
}  // namespace kelvra
