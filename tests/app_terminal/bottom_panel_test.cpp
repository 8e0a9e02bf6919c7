// The bottom panel drawn into a recording target: the grid size handed to
// the terminal, rows and their colours, the caret, the history banner, the
// stopped terminal and the search results.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/editor_state.h"
#include "app/render/bottom_panel.h"
#include "platform/gfx/recording_target.h"

namespace kelvra::test {
namespace {

namespace gfx = platform::gfx;

// An EditorState filled in by hand is drawn into a recording target, and the tests look up the
// recorded calls by text, rectangle, colour and order. No shell process is started: running_with()
// sets the running flag, the lines and the cursor directly. draw() clears the recording first, so
// lookups see only the latest frame. Drawing also writes to the state: it stores the grid size in
// terminal.size and sets size_synced, and both carry over to later draws in the same test.
constexpr gfx::ColorF kWhite{1, 1, 1, 1};
constexpr gfx::ColorF kDimGrey{0.5f, 0.5f, 0.5f, 1};
constexpr gfx::ColorF kTextGrey{0.72f, 0.72f, 0.72f, 1};
constexpr gfx::ColorF kAccent{0.3f, 0.55f, 0.85f, 1};
constexpr gfx::ColorF kCaret{0.8f, 0.8f, 0.8f, 0.6f};

bool same_colour(gfx::ColorF a, gfx::ColorF b) { return brush_key(a) == brush_key(b); }

class BottomPanelTest : public ::testing::Test {
 protected:
  BottomPanelTest() {
    s = std::make_unique<EditorState>();
    s->render = std::move(*new_render_context());
    // In line-input mode this directory gives the prompt "/w$ ", whose four cells the tests count
    // on.
    s->terminal.cwd = "/w";
  }

  void draw(float height, float width = 600) {
    rec.clear_calls();
    draw_bottom_panel(*s, rec, kX, kY, width, height);
  }
  // A shell that has started and printed `lines`, the cursor on the last.
  void running_with(std::vector<std::string> lines) {
    TerminalSession& t = s->terminal;
    t.running = true;
    t.screen.lines.assign(lines.begin(), lines.end());
    // The empty case is handled apart because size() - 1 would wrap around. The column is counted
    // in cells, so a wide character at the end of the line moves the cursor by two.
    t.screen.cursor_row = lines.empty() ? 0 : lines.size() - 1;
    t.screen.cursor_col = lines.empty() ? 0 : terminal_line_cells(lines.back());
  }
  std::vector<gfx::RecordedCall> texts() const {
    std::vector<gfx::RecordedCall> out;
    for (const auto& c : rec.calls())
      if (c.op == "draw_text") out.push_back(c);
    return out;
  }
  // Returns the first call with exactly this text, or null. The pointer leads into the recording,
  // so use it before the next draw() clears that.
  const gfx::RecordedCall* text(std::string_view t) const {
    for (const auto& c : rec.calls())
      if (c.op == "draw_text" && c.text == t) return &c;
    return nullptr;
  }
  // A caret is recognised by its colour alone, as a filled or an outlined rectangle, so both forms
  // count here.
  std::vector<gfx::RecordedCall> caret_calls() const {
    std::vector<gfx::RecordedCall> out;
    for (const auto& c : rec.calls())
      if ((c.op == "fill_rectangle" || c.op == "draw_rectangle") && same_colour(c.color, kCaret)) out.push_back(c);
    return out;
  }
  // The width of one grid cell, measured from an M so that the expected positions follow the
  // actual font.
  float cell() const { return *measure_text_width(*s->render.formats.factory, "M", 11, 400); }

  static constexpr float kX = 40, kY = 300;
  std::unique_ptr<EditorState> s;
  gfx::RecordingRenderTarget rec;
};

TEST_F(BottomPanelTest, ASmallPanelShowsThreeRowsButGivesTheShellFive) {
  std::vector<std::string> lines;
  for (int i = 0; i < 10; ++i) lines.push_back("line " + std::to_string(i));
  running_with(lines);
  draw(100);
  EXPECT_TRUE(s->terminal.size_synced);
  // The grid never goes below five rows or 20 columns, even where the panel has room for fewer, so
  // the shell's size and the number of drawn rows can differ.
  EXPECT_EQ(s->terminal.size.rows, 5);
  EXPECT_EQ(s->terminal.size.cols, static_cast<std::uint16_t>(std::max(20.0f, (600 - 20) / cell())));
  std::vector<std::string> rows;
  for (const auto& c : texts())
    if (c.text.starts_with("line ")) rows.push_back(c.text);
  EXPECT_EQ(rows, (std::vector<std::string>{"line 7", "line 8", "line 9"}));
  // Each row is clipped to its own slot, below the tab strip.
  const gfx::RecordedCall* first = text("line 7");
  ASSERT_NE(first, nullptr);
  // Rows begin 32 below the top of the panel, are 16 high and keep a margin of 10 on both sides.
  EXPECT_EQ(first->rect, (gfx::RectF{kX + 10, kY + 32, kX + 600 - 10, kY + 48}));
}

TEST_F(BottomPanelTest, SmallResizesKeepTheGridAndThreeRowsOrColumnsChangeIt) {
  running_with({"$ "});
  draw(400);
  const TerminalSize first = s->terminal.size;
  struct Case {
    float height_change, width_change;
    bool changes;
  };
  // A change of two rows (32) or two columns is ignored, and three take effect. The extra 1 in the
  // last width keeps rounding down from turning three columns into two.
  const Case cases[] = {
      {2 * 16, 0, false}, {0, 2 * cell(), false}, {3 * 16, 0, true}, {0, 3 * cell() + 1, true}};
  for (const Case& c : cases) {
    // Put back before each case, since a draw that changes the grid would shift the starting point
    // of the next one.
    s->terminal.size = first;
    draw(400 + c.height_change, 600 + c.width_change);
    const bool changed = s->terminal.size.rows != first.rows || s->terminal.size.cols != first.cols;
    EXPECT_EQ(changed, c.changes) << c.height_change << " " << c.width_change;
  }
}

TEST_F(BottomPanelTest, WithATerminalTabOpenOnlyTheTabSizesTheShell) {
  running_with({"$ "});
  s->layout.bottom_panel_shown = true;
  s->layout.bottom_panel_height = 150;
  s->tabs.push_back(TabRecord{TabKind::Terminal, {}});
  const LayoutRect panel = bottom_panel_rect(s->layout);
  const LayoutRect tab = content_area_rect(s->layout, true);
  // Calls the drawing function directly, because draw() always uses the fixed origin and here the
  // rectangle tells the panel from the tab.
  rec.clear_calls();
  draw_bottom_panel(*s, rec, panel.x, panel.y, panel.width, panel.height);
  // While a terminal tab exists, the panel shows the lines but leaves the size alone. Otherwise
  // the two views would keep resizing the shell in turn.
  EXPECT_FALSE(s->terminal.size_synced);
  EXPECT_NE(text("$ "), nullptr);  // drawn all the same
  draw_bottom_panel(*s, rec, tab.x, tab.y, tab.width, tab.height);
  const TerminalSize from_tab = s->terminal.size;
  EXPECT_TRUE(s->terminal.size_synced);
  EXPECT_GT(from_tab.rows, 20);
  // The smaller panel is drawn after the tab and must not take the size back.
  draw_bottom_panel(*s, rec, panel.x, panel.y, panel.width, panel.height);
  EXPECT_EQ(s->terminal.size.rows, from_tab.rows);
  EXPECT_EQ(s->terminal.size.cols, from_tab.cols);
}

TEST_F(BottomPanelTest, PromptLengthTakesTheLastMarkInOrderOfPreference) {
  struct Case {
    const char* line;
    std::size_t length;
  };
  // The length includes the space after the mark and counts characters: "u@h:~/中文$ " is 10,
  // although it takes 12 cells and 14 bytes. The last "> " wins, even over an earlier "$ ", so "$
  // echo a > b" gives 11. A bare ">" with no space after it still counts, as in "x>y".
  const Case cases[] = {
      {"C:\\src> dir", 8},  {"a> b> ls", 6},        {"u@h:~/中文$ ls", 10}, {"zsh% make", 5},
      {"x>y", 2},           {"no prompt here", 0},  {"> ", 2},              {"$ echo a > b", 11},
  };
  for (const Case& c : cases) EXPECT_EQ(terminal_prompt_length(s->terminal, c.line), c.length) << c.line;
  s->terminal.line_input = true;
  // In line-input mode the prompt is built from the directory, so the line passed in does not
  // matter.
  EXPECT_EQ(terminal_prompt_length(s->terminal, "anything"), 4u);  // "/w$ "
}

TEST_F(BottomPanelTest, TheCaretLineSplitsIntoADimPromptAndWhiteInput) {
  running_with({"old output", "a> b> ls -l"});
  draw(200);
  const gfx::RecordedCall* prompt = text("a> b> ");
  const gfx::RecordedCall* input = text("ls -l");
  ASSERT_NE(prompt, nullptr);
  ASSERT_NE(input, nullptr);
  EXPECT_TRUE(same_colour(prompt->color, kDimGrey));
  EXPECT_TRUE(same_colour(input->color, kWhite));
  // The prompt takes six cells. Asking only for more than five leaves room for small differences
  // in measured text width.
  EXPECT_GT(input->rect.left, kX + 10 + 5 * cell());
  EXPECT_EQ(input->rect.top, prompt->rect.top);
  const gfx::RecordedCall* other = text("old output");
  ASSERT_NE(other, nullptr);
  EXPECT_TRUE(same_colour(other->color, kTextGrey));
}

TEST_F(BottomPanelTest, CaretCoversAWideCharacterWithTwoCells) {
  running_with({"a中b"});
  s->terminal.focused = true;
  // Column 1 is the first of the two cells of 中, so the caret has to span both.
  s->terminal.screen.cursor_col = 1;
  draw(200);
  auto carets = caret_calls();
  ASSERT_EQ(carets.size(), 1u);
  EXPECT_EQ(carets[0].op, "fill_rectangle");
  EXPECT_NEAR(carets[0].rect.width(), 2 * cell(), 0.01);
  EXPECT_EQ(carets[0].rect.top, kY + 32);

  s->terminal.focused = false;
  // Column 3 is the b, because 中 fills cells 1 and 2.
  s->terminal.screen.cursor_col = 3;  // after the wide character
  draw(200);
  carets = caret_calls();
  ASSERT_EQ(carets.size(), 1u);
  EXPECT_EQ(carets[0].op, "draw_rectangle");  // an outline without the keyboard
  EXPECT_NEAR(carets[0].rect.width(), cell(), 0.01);
  EXPECT_GT(carets[0].rect.left, kX + 10 + 2 * cell());
}

TEST_F(BottomPanelTest, LineInputCaretStandsAfterTheEchoedInput) {
  TerminalSession& t = s->terminal;
  t.running = true;
  t.line_input = true;
  terminal_send_char(t, U'l');
  terminal_send_char(t, U'中');
  // Four cells of prompt, one for l and two for 中 give column 7. No lines have been printed, so
  // this is row 0.
  EXPECT_EQ(terminal_caret_position(t), (TerminalCaret{0, 4 + 1 + 2}));
  draw(200);
  EXPECT_NE(text("/w$ "), nullptr);
  EXPECT_NE(text("l中"), nullptr);
  EXPECT_EQ(caret_calls().size(), 1u);
}

// After a clear the prompt stands at the screen's top; a screen a few rows
// taller than the view (its size follows the view in steps) still shows it,
// with the emptied lines below.
TEST_F(BottomPanelTest, AfterAClearThePromptAtTheScreensTopIsInView) {
  std::vector<std::string> lines;
  for (int i = 0; i < 40; ++i) lines.push_back("row " + std::to_string(i));
  running_with(lines);
  TerminalSession& t = s->terminal;
  for (std::size_t i = 16; i < 40; ++i) t.screen.lines[i].clear();  // a 24-row screen emptied
  t.screen.lines[16] = "/w$ ";
  t.screen.cursor_row = 16;
  t.screen.cursor_col = 4;
  EXPECT_EQ(visible_terminal_lines(t, 22).front(), "/w$ ");
  EXPECT_EQ(visible_terminal_lines(t, 30).back(), "");  // a view taller than the rest ends at the newest line
  draw(200);
  EXPECT_NE(text("/w$ "), nullptr);
  EXPECT_EQ(caret_calls().size(), 1u);
}

TEST_F(BottomPanelTest, ScrolledBackTheBannerCoversTheFirstRowAndTheCaretIsGone) {
  std::vector<std::string> lines;
  for (int i = 0; i < 40; ++i) lines.push_back("row " + std::to_string(i));
  running_with(lines);
  s->terminal.focused = true;
  // Hides the five newest lines: the last one in view is 39 − 5 = 34, and a three-row view starts
  // at 32.
  s->terminal.scroll_offset = 5;
  draw(200);
  EXPECT_EQ(visible_terminal_lines(s->terminal, 3), (std::vector<std::string>{"row 32", "row 33", "row 34"}));
  EXPECT_EQ(text("row 35"), nullptr);
  const gfx::RecordedCall* banner = text("↑ 历史输出（回车回到最新）");
  ASSERT_NE(banner, nullptr);
  // Drawn after the rows, over the first one.
  const auto calls = rec.calls();
  const auto banner_at = std::find_if(calls.begin(), calls.end(), [](auto& c) { return c.text.starts_with("↑"); });
  // A panel of height 200 has room for ten rows, (200 − 32) / 16 rounded down, so the first is row
  // 25.
  const auto first_row = std::find_if(calls.begin(), calls.end(), [](auto& c) { return c.text == "row 25"; });
  ASSERT_NE(first_row, calls.end());
  EXPECT_LT(first_row, banner_at);
  EXPECT_TRUE(caret_calls().empty());

  s->terminal.scroll_offset = 0;
  draw(200);
  EXPECT_EQ(text("↑ 历史输出（回车回到最新）"), nullptr);
  EXPECT_EQ(caret_calls().size(), 1u);
}

TEST_F(BottomPanelTest, StoppedTerminalShowsTheHintOrItsLastLinesAndTheRestartLink) {
  // Nothing has run yet and there is no output, so the start hint stands alone. Once output
  // exists, its last lines and the restart link take the hint's place.
  draw(200);
  EXPECT_NE(text("按 Ctrl+` 启动终端"), nullptr);
  EXPECT_EQ(text("点击此处重新启动终端"), nullptr);

  terminal_append_output(s->terminal, "bye\n\n[进程已退出，退出码: 0x00000003]");
  draw(200);
  EXPECT_EQ(text("按 Ctrl+` 启动终端"), nullptr);
  const gfx::RecordedCall* exit_line = text("[进程已退出，退出码: 0x00000003]");
  ASSERT_NE(exit_line, nullptr);
  EXPECT_TRUE(same_colour(exit_line->color, kTextGrey));
  const gfx::RecordedCall* link = text("点击此处重新启动终端");
  ASSERT_NE(link, nullptr);
  EXPECT_TRUE(same_colour(link->color, kAccent));
  // The link is 16 high and ends 6 above the bottom edge, so its place depends on the panel's
  // height and not on the lines.
  EXPECT_EQ(link->rect, (gfx::RectF{kX + 10, kY + 200 - 22, kX + 600 - 10, kY + 200 - 6}));
}

TEST_F(BottomPanelTest, ProblemsTabShowsItsPlaceholderAndLeavesTheTerminalAlone) {
  s->bottom_panel_tab = BottomPanelTab::Problems;
  draw(200);
  EXPECT_NE(text("问题面板（待实现）"), nullptr);
  EXPECT_TRUE(same_colour(text("问题")->color, kWhite));
  EXPECT_TRUE(same_colour(text("终端")->color, kDimGrey));
  // No grid is laid out on this tab, so the shell's size is left as it was.
  EXPECT_FALSE(s->terminal.size_synced);
}

TEST_F(BottomPanelTest, SearchResultsAreCutAndStopAtThePanelsEnd) {
  SearchPanel& sp = s->search_panel;
  sp.shown = true;
  sp.case_sensitive = true;
  sp.selected = 1;
  // The column is i + 1, so each label is unique: the second result reads f1.rs:7:2. The 250
  // characters go past the limit of 200 at which a result line is cut.
  for (int i = 0; i < 100; ++i)
    sp.results.push_back({"/elsewhere/f" + std::to_string(i) + ".rs", std::string(250, 'x') + "  ", 7,
                          static_cast<std::uint64_t>(i + 1)});
  draw(200);
  EXPECT_NE(text("输入搜索内容..."), nullptr);
  EXPECT_TRUE(same_colour(text("Aa✓")->color, kWhite));
  EXPECT_TRUE(same_colour(text(".*")->color, kDimGrey));
  EXPECT_NE(text("按 Enter 搜索 · Esc 关闭"), nullptr);
  // (200 − 6 − 52) / 34: four results fit.
  EXPECT_EQ(texts().size(), 5u + 4 * 2);
  EXPECT_NE(text(std::string(200, 'x') + "..."), nullptr);
  ASSERT_NE(text("/elsewhere/f1.rs:7:2"), nullptr);
  EXPECT_TRUE(same_colour(text("/elsewhere/f1.rs:7:2")->color, kWhite));
  EXPECT_TRUE(same_colour(text("/elsewhere/f0.rs:7:1")->color, kTextGrey));
  EXPECT_EQ(text("/elsewhere/f4.rs:7:5"), nullptr);

  // Both are set on purpose: while a search runs, its notice replaces the result message.
  sp.searching = true;
  sp.message = "找到 100 个结果";
  draw(200);
  EXPECT_NE(text("搜索中..."), nullptr);
  EXPECT_EQ(text("找到 100 个结果"), nullptr);
}

}  // namespace
}  // namespace kelvra::test
