// The editor text view, its problem underlines and scrollbars, the input
// method's placement and the find bar, on the recording target with columns
// 10 wide and rows 20 high. The content rectangle is (1000, 58, 280, 726):
// the gutter ends at 1040 and the text starts at 1045.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "app/editor/cursor.h"
#include "app/editor/lsp.h"
#include "app/editor/viewport.h"
#include "app/render/editor_overlays.h"
#include "app/render/find_bar.h"
#include "app/render/ime_windows.h"
#include "app/render/panels.h"
#include "editor_view_fixture.h"
#include "platform/gfx/cairo_target.h"

namespace kelvra::test {
namespace {

constexpr float kText = 1045, kTop = 58;

std::optional<gfx::RecordedCall> text_call(const std::vector<gfx::RecordedCall>& calls, std::string_view text) {
  for (const auto& c : calls)
    if (c.text == text) return c;
  return std::nullopt;
}

TEST_F(EditorViewTest, EmptyDocumentShowsLineOneAndTheCaretAtTheTextOrigin) {
  open("");
  draw();
  const auto one = text_call(calls("draw_text"), "1");
  ASSERT_TRUE(one);
  EXPECT_EQ(one->rect, (gfx::RectF{1005, kTop, 1035, kTop + kRow}));
  EXPECT_EQ(one->color, state->theme[2]);
  const auto carets = fills(state->theme[5]);
  ASSERT_EQ(carets.size(), 1u);
  EXPECT_EQ(carets[0].rect, (gfx::RectF{kText, kTop, kText + 2, kTop + kRow}));
  // Blink phase off: no caret.
  state->timers.editor_caret_visible = false;
  draw();
  EXPECT_TRUE(fills(state->theme[5]).empty());
}

TEST_F(EditorViewTest, HalfLineScrollStartsTheFirstRowAboveTheTopUnderTheViewsClip) {
  std::string text;
  for (int i = 0; i < 100; ++i) text += "x\n";
  open(text);
  state->document.scroll_y = kRow / 2;
  draw();
  const auto texts = calls("draw_text");
  ASSERT_TRUE(text_call(texts, "1"));
  EXPECT_FLOAT_EQ(text_call(texts, "1")->rect.top, kTop - kRow / 2);
  EXPECT_FLOAT_EQ(text_call(texts, "2")->rect.top, kTop + kRow / 2);
  ASSERT_FALSE(text_call(texts, "1")->clips.empty());
  EXPECT_EQ(text_call(texts, "1")->clips.back(), (gfx::RectF{1000, kTop, 1280, kTop + 726}));
}

// The editor's rows fill the area it draws in: the bottom panel lies under
// the chat, so it takes nothing from them.
TEST_F(EditorViewTest, RowsReachTheBottomOfTheDrawnAreaWithTheBottomPanelShown) {
  std::string text;
  for (int i = 0; i < 200; ++i) text += "x\n";
  open(text);
  state->layout.bottom_panel_shown = true;
  state->layout.bottom_panel_height = 240;
  draw();
  const auto last_row = static_cast<std::uint64_t>(std::ceil(view.height / kRow));  // partly shown
  for (std::uint64_t line = 1; line <= last_row; ++line)
    EXPECT_TRUE(text_call(calls("draw_text"), std::to_string(line))) << line;
  EXPECT_FLOAT_EQ(editor_view_height(*state), view.height);

  // With lines wider than the area, the horizontal scrollbar covers the
  // area's foot: the caret's line brought into view ends above it.
  text.clear();
  for (int i = 0; i < 200; ++i) text += std::string(60, 'w') + "\n";
  open(text);
  draw();
  const auto rects = calls("fill_rectangle");
  const auto track = std::ranges::find_if(rects, [&](const auto& c) {
    return c.rect.left == view.x && c.rect.bottom == view.y + view.height && c.rect.bottom - c.rect.top == 10;
  });
  ASSERT_NE(track, rects.end());
  state->document.caret = {100, 0};
  scroll_caret_into_view(*state);
  const float caret_bottom = view.y + 101 * kRow - state->document.scroll_y;
  EXPECT_FLOAT_EQ(caret_bottom, track->rect.top);
}

// The gutter widens with the largest line number, so a number never wraps
// into the next row, and the text, the caret and clicks move right with it.
TEST_F(EditorViewTest, GutterHoldsTheLargestLineNumber) {
  struct Case {
    std::uint64_t lines;
    std::string last;
  };
  for (const Case& c : {Case{999, "999"}, Case{1000, "1000"}, Case{10000, "10000"}, Case{100000, "100000"}}) {
    SCOPED_TRACE(c.last);
    open(std::string(c.lines - 1, '\n') + "abc");
    state->document.scroll_y = static_cast<float>(c.lines - 1) * kRow;
    state->document.caret = {c.lines - 1, 3};
    draw();
    const auto number = text_call(calls("draw_text"), c.last);
    ASSERT_TRUE(number);
    const float digits = static_cast<float>(c.last.size());
    EXPECT_GE(number->rect.right - number->rect.left, digits * kColumn + 2);
    EXPECT_FLOAT_EQ(number->rect.left, 1005);
    const float gutter = std::max(40.0f, number->rect.right + 5 - 1000);
    EXPECT_FLOAT_EQ(editor_gutter_width(*state), gutter);
    // The caret after "abc", past the gutter's edge.
    const auto carets = fills(state->theme[5]);
    ASSERT_EQ(carets.size(), 1u);
    EXPECT_FLOAT_EQ(carets[0].rect.left, 1000 + gutter + 5 + 3 * kColumn);
    cursor_from_point(*state, 1000 + gutter + 5 + 2 * kColumn + 1, kTop + 1, 1000, kTop);
    EXPECT_EQ(state->document.caret.column, 2u);
  }
}

TEST_F(EditorViewTest, SelectionRectanglesDoNotDependOnDirectionAndStopAtTheLineEnd) {
  open("hello world\nabc");
  const auto selection_rects = [&](TextPosition anchor, TextPosition head) {
    state->document.selection = Selection{true, anchor, true, head};
    draw();
    std::vector<gfx::RectF> out;
    for (const auto& c : fills(state->theme[15])) out.push_back(c.rect);
    return out;
  };
  const auto forward = selection_rects({0, 2}, {0, 7});
  ASSERT_EQ(forward.size(), 1u);
  EXPECT_EQ(forward[0], (gfx::RectF{kText + 20, kTop, kText + 70, kTop + kRow}));
  EXPECT_EQ(selection_rects({0, 7}, {0, 2}), forward);
  const auto past_end = selection_rects({1, 1}, {1, 100});
  ASSERT_EQ(past_end.size(), 1u);
  EXPECT_EQ(past_end[0], (gfx::RectF{kText + 10, kTop + kRow, kText + 30, kTop + 2 * kRow}));
}

TEST_F(EditorViewTest, EveryCaretIsDrawnOnItsDisplayColumn) {
  open("a中b\n\xFF" "ab\n\tz");
  state->document.caret = {0, 4};
  state->document.carets.carets = {{0, 4}, {1, 2}, {2, 1}};
  state->document.carets.selections.assign(3, std::nullopt);
  draw();
  std::vector<gfx::RectF> carets;
  for (const auto& c : fills(state->theme[5])) carets.push_back(c.rect);
  ASSERT_EQ(carets.size(), 3u);
  EXPECT_FLOAT_EQ(carets[0].left, kText + 20);  // after an ill-formed byte and "a"
  EXPECT_FLOAT_EQ(carets[0].top, kTop + kRow);
  EXPECT_FLOAT_EQ(carets[1].left, kText + 40);  // after a tab
  EXPECT_FLOAT_EQ(carets[2].left, kText + 30);  // the primary one, after 中
  // Scrolled out above: not drawn.
  state->document.carets.carets = {{0, 4}};
  state->document.scroll_y = 2 * kRow;
  draw();
  EXPECT_TRUE(fills(state->theme[5]).empty());
}

TEST_F(EditorViewTest, TokensOfOneColourAreDrawnAsOneRun) {
  open("return  x;", LanguageId::C);
  draw();
  const auto layouts = calls("draw_text_layout");
  ASSERT_TRUE(text_call(layouts, "return"));
  EXPECT_EQ(text_call(layouts, "return")->color, state->theme[18]);
  EXPECT_FLOAT_EQ(text_call(layouts, "return")->rect.left, kText);
  for (const auto& c : layouts) EXPECT_EQ(c.clips.back(), (gfx::RectF{1040, kTop, 1280, kTop + kRow})) << c.text;
}

// On real pixels every token reaches the screen in its own palette colour at
// full strength: the most strongly inked pixel of each token's cells is the
// palette colour itself, not a blend with the background or a default ink.
TEST_F(EditorViewTest, TokenPixelsCarryTheirPaletteColoursAtFullStrength) {
  auto target = std::make_shared<gfx::CairoRenderTarget>(gfx::SizeU{1280, 800}, 96);
  state->render.target.target = target;
  // Vertical stems (i, l, 1, +) give fully covered pixels in every token;
  // the second line is plain text (drawn over from a plain document below).
  auto paint = [&](std::string text, LanguageId language) {
    open(std::move(text), language);
    state->document.caret = {5, 0};  // no caret-line band over the text
    prepare_editor_text(*state);
    target->begin_draw();
    draw_editor_view(*state, *target, content());
    ASSERT_EQ(target->end_draw(), gfx::S_OK);
  };
  paint("int ll = 11 + ll; // ll", LanguageId::C);
  const std::uint32_t background = target->pixel(static_cast<std::uint32_t>(kText + 200), static_cast<std::uint32_t>(kTop + 5));
  auto channel = [](std::uint32_t px, int shift) { return static_cast<int>((px >> shift) & 0xFF); };
  auto distance = [&](std::uint32_t a, std::uint32_t b) {
    int d = 0;
    for (int shift : {16, 8, 0}) d += std::abs(channel(a, shift) - channel(b, shift));
    return d;
  };
  // The pixel of the cells [first, last] of a row that differs most from the background.
  auto strongest = [&](int row, int first, int last) {
    std::uint32_t best = background;
    for (int y = static_cast<int>(kTop + row * kRow); y < kTop + (row + 1) * kRow; ++y)
      for (int x = static_cast<int>(kText + first * kColumn); x < kText + (last + 1) * kColumn; ++x) {
        const std::uint32_t px = target->pixel(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
        if (distance(px, background) > distance(best, background)) best = px;
      }
    return best;
  };
  struct Case {
    const char* what;
    int row, first, last;
    std::size_t palette;
  };
  auto expect = [&](const Case& c) {
    const gfx::ColorF want = state->theme[c.palette];
    const std::uint32_t got = strongest(c.row, c.first, c.last);
    EXPECT_NEAR(channel(got, 16), want.r * 255, 4) << c.what;
    EXPECT_NEAR(channel(got, 8), want.g * 255, 4) << c.what;
    EXPECT_NEAR(channel(got, 0), want.b * 255, 4) << c.what;
  };
  for (const Case& c : {Case{"keyword", 0, 0, 2, 18}, Case{"identifier", 0, 4, 5, 25}, Case{"number", 0, 9, 10, 20},
                        Case{"operator", 0, 12, 12, 24}, Case{"comment", 0, 18, 22, 21}})
    expect(c);
  paint("llll", LanguageId::PlainText);
  expect({"plain", 0, 0, 3, 10});
}

TEST_F(EditorViewTest, CompositionAndSuggestionAreDrawnAtTheCaret) {
  open("abcd");
  state->document.caret = {0, 2};
  state->document.inline_suggestion = InlineSuggestion{"xyz", 0, 2, 1};
  state->document.ime_composition = "中文";
  draw();
  const auto texts = calls("draw_text");
  ASSERT_TRUE(text_call(texts, "xyz"));
  EXPECT_EQ(text_call(texts, "xyz")->rect, (gfx::RectF{kText + 20, kTop, kText + 20 + 40, kTop + kRow}));
  ASSERT_TRUE(text_call(texts, "中文"));
  EXPECT_EQ(text_call(texts, "中文")->color, state->theme[5]);
  const auto underline = fills(state->theme[5]);
  ASSERT_EQ(underline.size(), 1u);
  EXPECT_EQ(underline[0].rect, (gfx::RectF{kText + 20, kTop + kRow - 2, kText + 60, kTop + kRow - 1}));
  state->document.caret = {0, 3};
  draw();
  EXPECT_FALSE(text_call(calls("draw_text"), "xyz"));
}

// ---- problem underlines and scrollbars

ProblemEntry problem(std::uint64_t line, std::uint64_t start, std::uint64_t end_line, std::uint64_t end,
                     std::uint8_t severity = 2) {
  ProblemEntry p;
  p.start_line = line;
  p.start_character = start;
  p.end_line = end_line;
  p.end_character = end;
  p.severity = severity;
  return p;
}

TEST(ProblemColumns, ConvertUtf16CharactersThroughTheRowsText) {
  struct Case {
    std::string text;
    ProblemEntry p;
    std::uint64_t start, end;
  };
  const Case cases[] = {
      {"abcdefghijkl", problem(1, 5, 1, 9), 4, 8},  // four columns from the fifth
      {"\tabc", problem(1, 2, 1, 3), 4, 5},         // after a leading tab
      {"中文ab", problem(1, 3, 1, 4), 4, 5},
      {"😀ab", problem(1, 3, 1, 4), 2, 3},          // the emoji is two units
      {"abcdef", problem(1, 3, 2, 2), 2, 6},        // several lines: to the end of the first
      {"abcdef", problem(1, 3, 1, 3), 2, 6},        // end = start: to the end of the line
      {"ab", problem(1, 9, 1, 12), 2, 3},           // past the text: still one column
      {"ab", problem(0, 0, 0, 0), 0, 2},
  };
  for (const Case& c : cases) {
    const UnderlineColumns u = problem_columns(c.p, &c.text);
    EXPECT_EQ(u.start, c.start) << c.text;
    EXPECT_EQ(u.end, c.end) << c.text;
  }
  const UnderlineColumns uncached = problem_columns(problem(1, 5, 3, 1), nullptr);
  EXPECT_EQ(uncached.start, 4u);
  EXPECT_EQ(uncached.end, 5u);
}

TEST_F(EditorViewTest, UnderlineIsAZigzagInTheSeverityColourAndSkippedOffTheLeft) {
  open("abcdefghijkl\nx");
  state->document.path = "/work/src/../src/a.c";
  state->lsp_editor.problems_by_path[path_problem_key("/work/src/a.c")] = {problem(1, 5, 1, 9), problem(2, 1, 2, 2, 1)};
  draw();
  const auto warning = fills({0.9f, 0.75f, 0.2f, 1});
  ASSERT_EQ(warning.size(), 8u);  // 40 wide in half columns
  EXPECT_FLOAT_EQ(warning.front().rect.left, kText + 40);
  EXPECT_FLOAT_EQ(warning.back().rect.right, kText + 80 + 0.5f);
  EXPECT_FLOAT_EQ(warning[0].rect.top, kTop + kRow - 3);
  EXPECT_FLOAT_EQ(warning[1].rect.top, kTop + kRow - 1);
  EXPECT_EQ(fills({0.9f, 0.25f, 0.25f, 1}).size(), 2u);
  // Scrolled sideways past it: nothing.
  state->document.scroll_x = 200;
  draw();
  EXPECT_TRUE(fills({0.9f, 0.75f, 0.2f, 1}).empty());
}

TEST_F(EditorViewTest, ThumbAlphaFollowsTheDraggedAndHoveredAxis) {
  std::string text = std::string(200, 'w') + "\n";
  for (int i = 0; i < 100; ++i) text += "x\n";
  open(text);
  const auto thumb_alphas = [&] {
    draw();
    std::vector<float> out;
    for (const auto& c : calls("fill_rectangle"))
      if (c.color.r == 0.62f && c.color.b == 0.66f) out.push_back(c.color.a);
    return out;
  };
  EXPECT_EQ(thumb_alphas(), (std::vector<float>{0.35f, 0.35f}));
  EXPECT_EQ(fills({0.5f, 0.5f, 0.5f, 0.08f}).size(), 2u);
  state->scrollbar_drag_axis = 0;
  state->scrollbar_hover_axis = 1;
  EXPECT_EQ(thumb_alphas(), (std::vector<float>{0.6f, 0.5f}));
  EXPECT_EQ(state->document.longest_line_columns, 200u);
  // A normal document follows its longest line after an edit.
  state->document.buffer = piece_table_from_text("short");
  ++state->document.edit_count;
  draw();
  EXPECT_EQ(state->document.longest_line_columns, 5u);
  EXPECT_TRUE(fills({0.5f, 0.5f, 0.5f, 0.08f}).empty());
}

TEST_F(EditorViewTest, LargeDocumentsLongestLineNeverShrinks) {
  std::string text = std::string(300, 'w');
  for (int i = 0; i < 9000; ++i) text += "\nx";
  open(text);
  draw();
  EXPECT_EQ(state->document.longest_line_columns, 300u);
  state->document.buffer = piece_table_from_text(std::string(9000, '\n'));
  ++state->document.edit_count;
  draw();
  EXPECT_EQ(state->document.longest_line_columns, 300u);
}

// ---- input method placement (the window is 1280 × 800, the right column at 1000)

// The terminal, the tree's name box and the new-tab box get the windows at
// the caret the frame's own drawing of each field left, wherever it is drawn.
TEST_F(EditorViewTest, ImePlacementAtTheCaretsTheFrameDrew) {
  EditorState& s = *state;
  const auto frame = [&] {
    recording->clear_calls();
    recording->begin_draw();
    ASSERT_TRUE(draw_panels_and_overlays(s, *recording));
    recording->end_draw();
  };
  const auto inside = [](gfx::PointF p, gfx::RectF r) {
    return p.x >= r.left && p.x <= r.right && p.y >= r.top && p.y <= r.bottom;
  };
  const auto one_fill = [&](gfx::ColorF colour) -> std::optional<gfx::RectF> {
    const auto f = fills(colour);
    if (f.size() != 1) return std::nullopt;
    return f[0].rect;
  };

  // Terminal in the bottom panel under the chat (x 232..1000, y 544..784).
  s.tabs.clear();
  s.layout.bottom_panel_shown = true;
  s.layout.bottom_panel_height = 240;
  TerminalSession& t = s.terminal;
  t.running = true;
  t.focused = true;
  t.screen.lines = {"$ ls", "a.txt", "user@host:~$ gi"};
  t.screen.cursor_row = 2;
  t.screen.cursor_col = 15;
  frame();
  const auto caret_cell = one_fill({0.8f, 0.8f, 0.8f, 0.6f});
  ASSERT_TRUE(caret_cell);
  ImePoints p = ime_points(s);
  ASSERT_TRUE(p.composition && p.candidate);
  EXPECT_EQ(*p.composition, (gfx::PointF{caret_cell->left, caret_cell->top}));
  EXPECT_EQ(*p.candidate, (gfx::PointF{caret_cell->left, caret_cell->top + 16}));
  EXPECT_TRUE(inside(*p.composition, {232, 544, 1000, 784}));
  // Not on screen, not placed, whatever else has a caret.
  s.layout.bottom_panel_shown = false;
  s.ai.input_focused = true;
  frame();
  p = ime_points(s);
  EXPECT_FALSE(p.composition || p.candidate);
  t.focused = false;
  s.ai.input_focused = false;

  // The name box of a new file in the files view, in the workbench column.
  s.tabs.push_back(TabRecord{.kind = TabKind::NewTab});
  s.active_tab = 0;
  s.workbench.files.shown = true;
  FileTree tree;
  file_tree_add_node(tree, "src", 1, kNoNode, 0);
  s.file_tree = std::move(tree);
  s.tree_inline_edit = TreeInlineEdit{"ab"};
  s.tree_inline_edit->caret_visible = true;
  frame();
  const auto name_caret = one_fill(s.theme[5]);
  ASSERT_TRUE(name_caret);
  p = ime_points(s);
  ASSERT_TRUE(p.composition && p.candidate);
  EXPECT_FLOAT_EQ(p.composition->x, name_caret->left);
  EXPECT_LE(p.composition->y, name_caret->top);
  EXPECT_GE(p.candidate->y, name_caret->bottom);
  EXPECT_GT(p.composition->x, 1000);

  // The new-tab page's address box, drawn centred in the column.
  s.tree_inline_edit.reset();
  s.workbench.files.shown = false;
  s.browser.new_tab.focused = true;
  s.browser.new_tab.text = "kelvra";
  frame();
  ASSERT_TRUE(s.browser.new_tab.rect);
  const gfx::RectF box = *s.browser.new_tab.rect;
  p = ime_points(s);
  ASSERT_TRUE(p.composition && p.candidate);
  EXPECT_EQ(p.composition->y, box.top);
  EXPECT_EQ(p.candidate->y, box.bottom + 2);
  EXPECT_GT(p.composition->x, box.left + 12);
  EXPECT_LT(p.composition->x, box.right);
}

TEST_F(EditorViewTest, ImePlacementOfTheAiInputAndTheEditor) {
  EditorState& s = *state;
  open("\tabc\n\tabc\n\tabc\n\tabc");
  s.tabs.clear();
  // AI input: one attached image lifts the box by 32.
  s.ai.input_focused = true;
  ImePoints p = ime_points(s);
  EXPECT_FLOAT_EQ(p.composition->y, 28 + 756 - (36 + 44) + 6);
  EXPECT_FLOAT_EQ(p.composition->x, 32 + 200 + 22);
  s.ai.images.emplace_back();
  p = ime_points(s);
  EXPECT_FLOAT_EQ(p.composition->y, 28 + 756 - (36 + 44 + 32) + 6);
  EXPECT_FLOAT_EQ(p.candidate->y, p.composition->y + 36);

  // Editor: caret after a tab and "ab", one and a half lines scrolled.
  s.ai.input_focused = false;
  s.tabs.clear();
  s.tabs.emplace_back();
  s.document.scroll_y = 30;
  s.document.caret = {3, 3};
  prepare_editor_text(s);
  p = ime_points(s);
  EXPECT_EQ(*p.composition, (gfx::PointF{1000 + 45 + 60, 28 + 30 + 2 * kRow - 10}));
  EXPECT_EQ(*p.candidate, (gfx::PointF{1000 + 45 + 60, 28 + 30 + 3 * kRow - 10}));
}

TEST(ImeDevicePoint, ScalesAndTruncatesTowardZero) {
  EXPECT_EQ(ime_device_point({100.7f, 20.2f}, 1.5f), (platform::win::Point{151, 30}));
  EXPECT_EQ(ime_device_point({-3.9f, NAN}, 1.0f), (platform::win::Point{-3, 0}));
  EXPECT_EQ(ime_device_point({3e9f, -3e9f}, 1.0f), (platform::win::Point{2147483647, -2147483647 - 1}));
}

// ---- find bar

TEST(FindBarRect, IsAtMostSixHundredWideAndStartsAtTheAreaBelow610) {
  EXPECT_EQ(find_bar_rect(1000, 58, 500, false), (LayoutRect{1000, 58, 490, 40}));
  EXPECT_EQ(find_bar_rect(0, 30, 1000, true), (LayoutRect{390, 30, 600, 72}));
  EXPECT_EQ(find_bar_rect(5, 0, 4, false), (LayoutRect{-1, 0, 0, 40}));
}

TEST_F(EditorViewTest, FindBarShowsTheMatchCountAndTheFocusedField) {
  EditorState& s = *state;
  const auto count = [&] {
    recording->clear_calls();
    draw_find_bar(s, *recording, {1000, 58, 280, 0});
    for (const auto& c : calls("draw_text"))
      if (c.color == gfx::ColorF{0.2f, 0.8f, 0.3f, 1}) return c.text;
    return std::string("none");
  };
  EXPECT_EQ(count(), "none");
  s.find.query = "x";
  EXPECT_EQ(count(), "0/0");
  s.find.matches.resize(12);
  s.find.current = 2;
  EXPECT_EQ(count(), "3/12");
  // Replace row with the second field focused: the accent lines move there.
  s.find.replace_row_shown = true;
  s.find.focused_field = 2;
  count();
  std::vector<float> accents;
  for (const auto& c : fills({0.0f, 0.47f, 0.83f, 1.0f})) accents.push_back(c.rect.top);
  EXPECT_EQ(accents, (std::vector<float>{58, 58 + 40, 58 + 63}));
  EXPECT_TRUE(text_call(calls("draw_text"), "输入替换内容..."));
}

}  // namespace
}  // namespace kelvra::test

namespace kelvra::test {
namespace {

TEST_F(EditorViewTest, MissingBrushesSkipTheirElementsWithoutFailingTheFrame) {
  open("abc\ndef");
  state->find.shown = true;
  state->find.query = "b";
  recording->inject_create_failure(gfx::E_FAIL, 1000);
  draw();  // every clip still popped
  EXPECT_TRUE(calls("fill_rectangle").empty());
  recording->clear_calls();
  draw_find_bar(*state, *recording, {1000, 58, 280, 0});
  EXPECT_TRUE(recording->calls().empty());
}

}  // namespace
}  // namespace kelvra::test

namespace kelvra::test {
namespace {

TEST_F(EditorViewTest, FramesWithMoreRunsThanOneCacheGenerationKeepTheirLayouts) {
  std::string text;
  for (int line = 0; line < 40; ++line) {
    for (int k = 0; k < 8; ++k) text += "v" + std::to_string(line * 8 + k) + " + ";
    text += "\n";
  }
  open(text, LanguageId::C);
  view = {200, 58, 1080, 726};
  draw();
  EXPECT_GT(state->render.layouts.generation_limit, kLayoutGenerationSize);
  draw();
  draw();
  const auto drawn = calls("draw_text_layout");
  ASSERT_GT(drawn.size(), 2 * kLayoutGenerationSize);
  for (const auto& c : drawn) EXPECT_TRUE(state->render.layouts.current.contains(c.text)) << c.text;
}

}  // namespace
}  // namespace kelvra::test
