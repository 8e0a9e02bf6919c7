// The workbench column on the recording target: the choice of content, the
// tab strip's geometry, fades and "+" button, the new-tab cards' placement,
// the file kinds and the files view.
#include <gtest/gtest.h>

#include <cmath>

#include "app/render/path_tooltip.h"
#include "app/render/sidebar_files.h"
#include "platform/gfx/cairo_target.h"
#include "app/render/tabs.h"
#include "app/render/workbench.h"
#include "workbench_fixture.h"

namespace kelvra::test {
namespace {

constexpr gfx::ColorF kWhiteCard{1, 1, 1, 0.96f};

TabRecord tab(TabKind kind) { return TabRecord{.kind = kind}; }

class Workbench : public WorkbenchTest {};

TEST_F(Workbench, TooNarrowOrEmptyColumnDrawsNothing) {
  draw_workbench(s(), *target, {100, 30, 0.5f, 500});
  draw_workbench(s(), *target, {100, 30, 400, 0.5f});
  EXPECT_TRUE(target->calls().empty());
}

TEST_F(Workbench, ContentFollowsTheActiveTab) {
  std::vector<LayoutRect> bottom, sandbox, address;
  renderer_hooks().bottom_panel = [&](EditorState&, gfx::RenderTarget&, LayoutRect r) { bottom.push_back(r); };
  renderer_hooks().sandbox_eval_panel = [&](EditorState&, gfx::RenderTarget&, LayoutRect r) { sandbox.push_back(r); };
  renderer_hooks().address_bar = [&](EditorState&, gfx::RenderTarget&, LayoutRect r) { address.push_back(r); };
  const LayoutRect column{900, 28, 380, 700};
  const LayoutRect content{900, 58, 380, 670};

  set_tabs({TabKind::Terminal, TabKind::SandboxEval, TabKind::Browser, TabKind::Settings});
  for (std::uint64_t i = 0; i < 4; ++i) {
    s().active_tab = i;
    draw_workbench(s(), *target, column);
  }
  EXPECT_EQ(bottom, std::vector<LayoutRect>{content});
  EXPECT_EQ(sandbox, std::vector<LayoutRect>{content});
  EXPECT_EQ(address, std::vector<LayoutRect>{content});

  // With tabs and a 30-high column only the strip is drawn.
  target->clear_calls();
  s().active_tab = 0;
  draw_workbench(s(), *target, {900, 28, 380, 30});
  EXPECT_EQ(bottom.size(), 1u);
  EXPECT_TRUE(text_call("终端"));
}

TEST_F(Workbench, NewTabPageShowsCardsOrTheFilesView) {
  const LayoutRect column{1000, 28, 280, 756};
  draw_workbench(s(), *target, column);
  EXPECT_TRUE(text_call("打开工作区文件"));
  EXPECT_FALSE(text_call("工作区"));
  EXPECT_FALSE(files_view_shown(s()));

  target->clear_calls();
  s().workbench.files.shown = true;
  draw_workbench(s(), *target, column);
  EXPECT_TRUE(files_view_shown(s()));
  EXPECT_TRUE(text_call("工作区"));
  EXPECT_TRUE(text_call("按 Ctrl+K 打开文件夹"));
  EXPECT_FALSE(text_call("打开工作区文件"));

  // A document tab hides both; the new-tab page shows them again.
  set_tabs({TabKind::Document});
  EXPECT_FALSE(files_view_shown(s()));
  set_tabs({TabKind::NewTab});
  EXPECT_TRUE(files_view_shown(s()));
}

TEST_F(Workbench, MarkdownShowsItsPreviewOnlyWithTheFlagAndImagesAlways) {
  const LayoutRect column{900, 28, 380, 700};
  set_tabs({TabKind::Document});
  s().document.language = LanguageId::Markdown;
  draw_workbench(s(), *target, column);
  EXPECT_FALSE(text_call("空 Markdown 文档"));
  s().markdown_preview = true;
  draw_workbench(s(), *target, column);
  EXPECT_TRUE(text_call("空 Markdown 文档"));

  target->clear_calls();
  s().markdown_preview = false;
  s().document.language = LanguageId::Image;
  draw_workbench(s(), *target, column);
  EXPECT_TRUE(text_call("无法预览此图片"));
}

// ---------------------------------------------------------------- tab strip

class TabStrip : public WorkbenchTest {
 protected:
  void tabs(std::size_t n, float width) {
    s().tabs.clear();
    for (std::size_t i = 0; i < n; ++i) s().tabs.push_back(tab(TabKind::Document));
    s().frame.tab_records.clear();
    for (std::size_t i = 0; i < n; ++i) s().frame.tab_records.push_back({i, 0, width});
  }
};

TEST_F(TabStrip, CardAndPlusButtonGeometry) {
  tabs(1, 120);
  draw_tab_strip(s(), *target, {100, 40, 600, 30});
  const auto cards = calls_in("fill_rounded_rectangle", kWhiteCard);
  ASSERT_EQ(cards.size(), 1u);
  EXPECT_FLOAT_EQ(cards[0].rect.left, 105);
  EXPECT_FLOAT_EQ(cards[0].rect.right, 223);
  ASSERT_TRUE(s().workbench.tabs.plus_rect);
  EXPECT_FLOAT_EQ(s().workbench.tabs.plus_rect->left, 234);
  EXPECT_FLOAT_EQ(s().workbench.tabs.plus_rect->right, 262);

  // A tab without a layout record is 100 wide.
  s().frame.tab_records.clear();
  draw_tab_strip(s(), *target, {100, 40, 600, 30});
  EXPECT_FLOAT_EQ(s().workbench.tabs.plus_rect->left, 214);
}

TEST_F(TabStrip, PlusIsRecordedOnlyWhenWhollyInsideTheStrip) {
  tabs(5, 120);  // the "+" would span 722..750
  draw_tab_strip(s(), *target, {100, 40, 650, 30});
  EXPECT_TRUE(s().workbench.tabs.plus_rect);
  draw_tab_strip(s(), *target, {100, 40, 649, 30});
  EXPECT_FALSE(s().workbench.tabs.plus_rect);
  // Scrolled so far that the "+" passed the strip's left edge.
  tabs(1, 120);
  s().frame.tab_scroll.current = 200;
  draw_tab_strip(s(), *target, {100, 40, 600, 30});
  EXPECT_FALSE(s().workbench.tabs.plus_rect);
}

TEST_F(TabStrip, HoverFadeQuantisesToEighths) {
  struct Case {
    float fade, q;
  };
  for (const Case c : {Case{0.06f, 0}, Case{0.07f, 0.125f}, Case{0.5f, 0.5f}, Case{-1, 0}, Case{3, 1}})
    EXPECT_FLOAT_EQ(quantise_tab_fade(c.fade), c.q) << c.fade;

  tabs(2, 120);
  for (const float fade : {0.06f, 0.07f}) {
    target->clear_calls();
    s().workbench.tabs.hover_fades = {0, fade};
    draw_tab_strip(s(), *target, {0, 0, 800, 30});
    const auto faded = calls_in("fill_rounded_rectangle", {0.845f, 0.94f, 0.895f, 0.85f * 0.125f});
    EXPECT_EQ(faded.size(), fade < 0.0625f ? 0u : 1u) << fade;
  }
  const gfx::ColorF rest = inactive_tab_title_color(0), full = inactive_tab_title_color(1);
  EXPECT_TRUE(same(rest, {0.36f, 0.44f, 0.4f, 1}));
  EXPECT_TRUE(same(full, {0.1f, 0.16f, 0.13f, 1}));
}

TEST_F(TabStrip, ModifiedDeletedTitlesAndTheDropIndicator) {
  tabs(3, 120);
  s().tabs[2] = tab(TabKind::Terminal);
  s().document.path = "/w/very_long_file_name_that_cannot_fit_in_a_tab.cpp";
  s().document.modified = true;
  s().document.file_deleted = true;
  s().tabs[1].document.path = "/w/b.rs";
  // The marker follows the mouse handlers' tab drag.
  s().mouse.tab_drag.dragging = true;
  s().mouse.tab_drag.pressed = 0;
  s().mouse.tab_drag.drop = 3;
  draw_tab_strip(s(), *target, {0, 0, 800, 30});
  EXPECT_TRUE(text_call("very_long_file_name_that_cannot_fit_in_a_tab.cpp"));
  EXPECT_TRUE(text_call("b.rs"));
  EXPECT_TRUE(text_call("终端"));
  const auto dots = calls_in("fill_ellipse", {1, 0.784314f, 0, 1});
  ASSERT_EQ(dots.size(), 1u);
  EXPECT_FLOAT_EQ(dots[0].rect.left, 4 + 120 - 27 - 3);
  // The struck-through title is at most the title box wide.
  const auto strikes = calls_in("fill_rectangle", {0.05f, 0.38f, 0.27f, 1});
  ASSERT_EQ(strikes.size(), 1u);
  EXPECT_FLOAT_EQ(strikes[0].rect.top, 14.5f);
  EXPECT_LE(strikes[0].rect.width(), 120 - 34 + 0.01f);
  // Dropping at the end puts the indicator after the last tab.
  const auto indicator = calls_in("fill_rectangle", {0.07f, 0.45f, 0.33f, 1});
  ASSERT_FALSE(indicator.empty());
  EXPECT_FLOAT_EQ(indicator.back().rect.left, 4 + 3 * 122 - 1);
}

// ----------------------------------------------------------- new-tab cards

TEST_F(Workbench, NewTabCardsAreSizedFromTheRightPanel) {
  WindowLayout& l = s().layout;
  l.width = 1280;
  l.height = 800;
  l.right_panel_width = 300;
  EXPECT_FLOAT_EQ(new_tab_cards_geometry(s()).width, 268);
  l.right_panel_width = 500;
  NewTabCards g = new_tab_cards_geometry(s());
  EXPECT_FLOAT_EQ(g.width, 360);
  EXPECT_FLOAT_EQ(g.left, 1280 - 500 + 70);
  // Available height 300: the first card sits 8 below the area's top.
  l.height = 28 + 16 + 300;
  g = new_tab_cards_geometry(s());
  EXPECT_FLOAT_EQ(g.first_top, 28 + 8);
  EXPECT_TRUE(g.drawn);
  l.right_panel_shown = false;
  EXPECT_FALSE(new_tab_cards_geometry(s()).drawn);
  draw_new_tab_cards(s(), *target);
  EXPECT_TRUE(target->calls().empty());

  // The card without a shortcut centres its label lower.
  l.right_panel_shown = true;
  l.height = 800;
  g = new_tab_cards_geometry(s());
  draw_new_tab_cards(s(), *target);
  const auto terminal = text_call("打开终端"), more = text_call("更多工具");
  ASSERT_TRUE(terminal && more);
  EXPECT_FLOAT_EQ(terminal->rect.top, g.first_top + 2 * 76 + 14);
  EXPECT_FLOAT_EQ(more->rect.top, g.first_top + 4 * 76 + 23);
  EXPECT_FALSE(text_call(""));
  EXPECT_FALSE(text_call("Ctrl Shift G")) << "review has no action: it prints no key";
  ASSERT_TRUE(text_call("打开审阅"));
  EXPECT_FLOAT_EQ(text_call("打开审阅")->rect.top, g.first_top + 3 * 76 + 23);
}

// -------------------------------------------------------------- file kinds

TEST(FileKinds, NamesMapToTheirIcons) {
  struct Case {
    const char* name;
    IconId icon;
  };
  for (const Case c : {Case{"makefile", IconId::None}, Case{"md", IconId::Markdown}, Case{"a.tar.gz", IconId::None},
                       Case{"DOCKERFILE", IconId::Docker}, Case{"dockerfile", IconId::Docker},
                       Case{"Dockerfile.dev", IconId::None}, Case{"X.JAVA", IconId::Java}, Case{"name.", IconId::None},
                       Case{"main.c++", IconId::Cpp}, Case{"view.tsx", IconId::React}, Case{"x.R", IconId::R},
                       Case{"a.b.py", IconId::Python}, Case{"notes.txt", IconId::Text}, Case{"x.fsi", IconId::FSharp}})
    EXPECT_EQ(classify_file_kind(c.name), c.icon) << c.name;
}

// -------------------------------------------------------------- files view

class FilesView : public WorkbenchTest {
 protected:
  FilesView() {
    FileTree tree;
    const std::uint32_t src = file_tree_add_node(tree, "src", 1, kNoNode, 0);
    file_tree_add_node(tree, "main.cpp", 0, src, 1);
    file_tree_add_node(tree, "README.md", 0, kNoNode, 0);
    s().file_tree = std::move(tree);
  }
  static constexpr LayoutRect kArea{900, 58, 380, 600};
};

TEST_F(FilesView, NarrowColumnDrawsNothing) {
  draw_files_view(s(), *target, {900, 58, 50, 600});
  EXPECT_TRUE(target->calls().empty());
  EXPECT_FALSE(s().workspace.new_file_button);
}

TEST_F(FilesView, RowsInTheWorkbenchInk) {
  draw_files_view(s(), *target, kArea);
  const gfx::ColorF ink = s().theme[10];
  for (const char* name : {"src", "main.cpp", "README.md", "工作区"}) {
    const auto call = text_call(name);
    ASSERT_TRUE(call) << name;
    EXPECT_TRUE(same(call->color, ink)) << name;
  }
  // Root row, then one row of 15 for every visible node.
  EXPECT_FLOAT_EQ(text_call("src")->rect.top, 58 + 36 + 15);
  EXPECT_FLOAT_EQ(text_call("main.cpp")->rect.top, 58 + 36 + 30);
  EXPECT_FLOAT_EQ(text_call("README.md")->rect.top, 58 + 36 + 45);
  // Both header buttons are recorded for the mouse.
  ASSERT_TRUE(s().workspace.new_file_button && s().workspace.new_folder_button);
  EXPECT_FLOAT_EQ(s().workspace.new_folder_button->x, 900 + 380 - 18);
  // A guide line runs along the expanded folder's child.
  EXPECT_EQ(calls_in("fill_rectangle", {1, 1, 1, 0.08f}).size(), 1u);
}

TEST_F(FilesView, CollapsedRootAndScrolledRows) {
  s().explorer_expanded = false;
  draw_files_view(s(), *target, kArea);
  EXPECT_FALSE(text_call("src"));
  target->clear_calls();
  s().explorer_expanded = true;
  // Rows scrolled under the header are drawn but clipped below it.
  s().tree_scroll = 60;
  draw_files_view(s(), *target, kArea);
  const auto hidden = text_call("src");
  ASSERT_TRUE(hidden);
  ASSERT_EQ(hidden->clips.size(), 1u);
  EXPECT_FLOAT_EQ(hidden->clips[0].top, 58 + 30 + 1);
  EXPECT_LE(hidden->rect.top + 15, hidden->clips[0].top);
  // A folder scrolled above the area costs arithmetic only, its children too.
  target->clear_calls();
  s().tree_scroll = 70;
  draw_files_view(s(), *target, kArea);
  EXPECT_FALSE(text_call("src"));
  EXPECT_FALSE(text_call("main.cpp"));
  ASSERT_TRUE(text_call("README.md"));
  EXPECT_FLOAT_EQ(text_call("README.md")->rect.top, 58 + 36 - 70 + 45);
}

// The rows light up from the tree's own state, the one the mouse handlers
// write: hover, the focused selection, a folder as drop target, and the
// header button under the pointer.
TEST_F(FilesView, HighlightsComeFromTheWorkspaceTree) {
  const gfx::ColorF highlight{0.78f, 0.9f, 0.85f, 1};
  WorkspaceState& w = s().workspace;
  w.hover = 2;  // README.md
  draw_files_view(s(), *target, kArea);
  auto bands = calls_in("fill_rectangle", highlight);
  ASSERT_EQ(bands.size(), 1u);
  EXPECT_FLOAT_EQ(bands[0].rect.top, 58 + 36 + 45);

  // A selection shows only while the tree has the focus.
  target->clear_calls();
  w.hover.reset();
  w.selection = 1;  // main.cpp
  draw_files_view(s(), *target, kArea);
  EXPECT_TRUE(calls_in("fill_rectangle", s().theme[15]).empty());
  w.tree_focused = true;
  target->clear_calls();
  draw_files_view(s(), *target, kArea);
  bands = calls_in("fill_rectangle", s().theme[15]);
  ASSERT_EQ(bands.size(), 1u);
  EXPECT_FLOAT_EQ(bands[0].rect.top, 58 + 36 + 30);

  // A folder under a tree drag is filled and outlined.
  target->clear_calls();
  w.tree_focused = false;
  w.drag.active = true;
  w.drag.target = {DropKind::Folder, 0};
  draw_files_view(s(), *target, kArea);
  const auto outlined = calls_in("draw_rectangle", s().theme[15]);
  ASSERT_EQ(outlined.size(), 1u);
  EXPECT_FLOAT_EQ(outlined[0].rect.top, 58 + 36 + 15);
  ASSERT_EQ(calls_in("fill_rectangle", highlight).size(), 1u);

  // The header button under the pointer gets the hover fill.
  target->clear_calls();
  w.drag = TreeDrag{};
  w.pointer = std::pair{900.0f + 380 - 18 + 5, 58.0f + 15};
  draw_files_view(s(), *target, kArea);
  const auto lit = calls_in("fill_rectangle", {0.28f, 0.28f, 0.28f, 1});
  ASSERT_EQ(lit.size(), 1u);
  EXPECT_FLOAT_EQ(lit[0].rect.left, 900 + 380 - 18);
}

// WCAG contrast of two opaque sRGB colours.
double contrast(gfx::ColorF a, gfx::ColorF b) {
  const auto lum = [](gfx::ColorF c) {
    const auto lin = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * lin(c.r) + 0.7152 * lin(c.g) + 0.0722 * lin(c.b);
  };
  const double x = lum(a), y = lum(b);
  return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}
gfx::ColorF pixel(const gfx::CairoRenderTarget& t, float x, float y) {
  const std::uint32_t p = t.pixel(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
  return {static_cast<float>(p >> 16 & 0xFF) / 255, static_cast<float>(p >> 8 & 0xFF) / 255,
          static_cast<float>(p & 0xFF) / 255, 1};
}

// On the light column the hovered row's band keeps its dark name readable,
// and the Markdown icon shows against the background.
TEST_F(FilesView, HoveredRowAndMarkdownIconReadOnTheLightColumn) {
  gfx::CairoRenderTarget t({1280, 800}, 96.0f);
  s().workbench.files.shown = true;
  s().workspace.hover = 0;  // "src", the first row
  t.begin_draw();
  draw_workbench(s(), t, {900, 28, 380, 756});
  ASSERT_EQ(t.end_draw(), gfx::S_OK);
  const float first_row = 28 + 36 + 15;
  const gfx::ColorF band = pixel(t, 1270, first_row + 7);
  EXPECT_GE(contrast(band, s().theme[10]), 4.5);

  // README.md sits two rows lower, its icon 12 square at x + 10 + 12.
  const float icon_x = 900 + 22, icon_y = first_row + 30 + 1.5f;
  const gfx::ColorF background = pixel(t, 1270, first_row + 37);
  int visible = 0;
  for (float y = icon_y; y < icon_y + 12; ++y)
    for (float x = icon_x; x < icon_x + 12; ++x) visible += contrast(pixel(t, x, y), background) >= 3.0;
  EXPECT_GT(visible, 12);
}

TEST_F(FilesView, DragLabelStaysInsideTheColumn) {
  TreeDrag& d = s().workspace.drag;
  d.active = true;
  d.label = "main.cpp";
  d.label_width = 50;
  d.target = {DropKind::WorkspaceRoot, kNoNode};
  d.current_x = 900 + 375;
  d.current_y = 58 + 595;
  draw_files_view(s(), *target, kArea);
  const auto label = calls_in("fill_rectangle", {0.15f, 0.15f, 0.15f, 0.95f});
  ASSERT_EQ(label.size(), 1u);
  EXPECT_FLOAT_EQ(label[0].rect.right, 900 + 380);
  EXPECT_FLOAT_EQ(label[0].rect.bottom, 58 + 600);
  const auto text = text_call("main.cpp");
  // The root row is the drop target: highlighted and outlined.
  EXPECT_EQ(calls_in("draw_rectangle", s().theme[15]).size(), 2u);
  EXPECT_EQ(calls_in("fill_rectangle", {0.78f, 0.9f, 0.85f, 1}).size(), 1u);
  std::size_t labels = 0;
  for (const auto& c : calls("draw_text_layout")) labels += c.text == "main.cpp" && same(c.color, {0.9f, 0.9f, 0.9f, 1});
  EXPECT_EQ(labels, 1u);
  EXPECT_TRUE(text);
}

}  // namespace
}  // namespace kelvra::test

namespace kelvra::test {
namespace {

// ------------------------------------------------------ path tooltip

TEST(PathTooltip, WrapsAtSeparatorsOnlyWhereALineIsTooWide) {
  const auto ten_per_byte = [](std::string_view t) { return 10.0f * static_cast<float>(t.size()); };
  struct Case {
    std::string text;
    float wrap;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"/short/path", 200, {"/short/path"}},
      {"/home/user/projects/deep/file.txt", 120, {"/home/user/", "projects/", "deep/", "file.txt"}},
      {"C:\\dir\\sub", 50, {"C:\\", "dir\\", "sub"}},
      {"averyveryverylongname", 80, {"averyveryverylongname"}},  // no separator: one line, wider than the wrap
      {"a/b\n", 80, {"a/b", ""}},
      {"\n\n", 80, {"", "", ""}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got;
    for (const PathTooltipLine& l : wrap_path_tooltip(c.text, c.wrap, ten_per_byte)) {
      got.push_back(l.text);
      EXPECT_FLOAT_EQ(l.width, ten_per_byte(l.text)) << c.text;
    }
    EXPECT_EQ(got, c.lines) << c.text;
  }
}

// The frame's path-tooltip step draws the dark box with the path in lines
// that fit the window, pushed inside near the bottom-right corner.
TEST_F(FilesView, PathTooltipWrapsTheLongPathInsideTheWindow) {
  s().display.client_width_dips = 360;
  s().display.client_height_dips = 300;
  std::string path = "/home/someone/work";
  for (int i = 0; i < 6; ++i) path += "/a-rather-long-folder-name-" + std::to_string(i);
  path += "/main.cpp";
  TreePathTooltip& tip = s().mouse.tree_tooltip;
  tip.shown = path;
  tip.shown_x = 300;
  tip.shown_y = 280;
  renderer_hooks().tree_path_tooltip(s(), *target);

  const gfx::ColorF fill{0.12f, 0.12f, 0.15f, 0.95f};
  const auto boxes = calls_in("fill_rectangle", fill);
  ASSERT_EQ(boxes.size(), 1u);
  const gfx::RectF box = boxes[0].rect;
  EXPECT_LE(box.right, 360.0f);
  EXPECT_LE(box.bottom, 300.0f);
  EXPECT_EQ(calls_in("draw_rectangle", {0.4f, 0.4f, 0.45f, 1}).size(), 1u);
  std::string joined;
  std::size_t lines = 0;
  for (const auto& c : calls_in("draw_text", {0.9f, 0.9f, 0.9f, 1})) {
    joined += c.text;
    ++lines;
    EXPECT_FLOAT_EQ(c.rect.top, box.top + 5 + 16 * static_cast<float>(lines - 1));
    EXPECT_LE(c.rect.right, box.right);
  }
  EXPECT_EQ(joined, path);  // every character, in order, nothing cut
  EXPECT_GT(lines, 2u);
  EXPECT_FLOAT_EQ(box.bottom - box.top, 16 * static_cast<float>(lines) + 10);
  EXPECT_LE(box.right - box.left, 360 - 32 + 18);
}

}  // namespace
}  // namespace kelvra::test
