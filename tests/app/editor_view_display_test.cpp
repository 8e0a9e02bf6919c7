// The editor view in the real main window under the X server: a CJK and
// emoji line, a selection, three carets, a warning underline and both
// scrollbars, drawn into the window's back buffer through its frame and kept
// as a screenshot; the pixels show the emoji in colour and the underline and
// the carets on their columns.
#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <thread>

#include "app/editor/lsp.h"
#include "app/editor_state.h"
#include "app/render/editor_view.h"
#include "app/render/ime_windows.h"
#include "app/terminal/terminal_window.h"
#include "app/render/renderer_hooks.h"
#include "app/state_cell.h"
#include "app/window/lifecycle.h"
#include "app/window/main_window.h"
#include "platform/gfx/cairo_target.h"
#include "platform/win/backend.h"
#include "platform/win/window.h"
#include "support/glib_pump.h"
#include "support/test_support.h"

namespace kelvra::test {
namespace {

namespace win = platform::win;

struct Rgb {
  int r, g, b;
};
Rgb rgb(std::uint32_t argb) {
  return {static_cast<int>((argb >> 16) & 0xFF), static_cast<int>((argb >> 8) & 0xFF), static_cast<int>(argb & 0xFF)};
}
bool near(Rgb a, Rgb b, int tolerance = 24) {
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

TEST(EditorViewDisplay, TextCaretsUnderlineAndScrollbarsInTheRealWindow) {
  UserDirsSandbox dirs;
  win::set_program_class("KelvraEditor");
  ASSERT_TRUE(win::init_window_system()) << "no X display";
  live_window_count().store(0);
  reset_renderer_hooks();
  // The workbench draws the editor view for the document in its column,
  // below the tab strip.
  renderer_hooks().workbench = [](EditorState& s, platform::gfx::RenderTarget& t, LayoutRect column) {
    draw_editor_view(s, t, {column.x, column.y + 30, column.width, std::max(column.height - 30, 0.0f)});
  };

  const win::Hwnd h = create_main_window(real_window_options(false));
  ASSERT_TRUE(kelvra::test::pump_glib_until([&] { return win::capture_window(h).has_value(); }, 5000));
  StateCell* cell = window_state_cell(h);
  ASSERT_TRUE(cell && cell->state);
  EditorState& s = *cell->state;
  ASSERT_FALSE(s.render.target.empty());
  ASSERT_FLOAT_EQ(s.display.dpi_scale, 1.0f);

  s.layout.right_panel_width = 700;
  s.tabs.clear();
  s.tabs.emplace_back();
  s.active_tab = 0;
  DocumentState& d = s.document;
  d = new_document_state();
  std::string text = "中文 😀 abc\n\tdef ghi\nxyzw xyzw\n" + std::string(180, '=') + "\n";
  for (int i = 0; i < 80; ++i) text += "int line_" + std::to_string(i) + " = 0;\n";
  d.buffer = piece_table_from_text(text);
  d.language = LanguageId::C;
  d.path = "/tmp/kelvra-view/a.c";
  d.selection = Selection{true, {0, 0}, true, {0, 6}};  // 中文
  d.caret = {2, 9};
  s.document.carets.carets = {{2, 9}, {4, 2}, {5, 4}};
  s.document.carets.selections.assign(3, std::nullopt);
  s.lsp_editor.problems_by_path[path_problem_key(*d.path)] = {ProblemEntry{"未使用", 2, 2, 2, 5, 2}};
  s.timers.editor_caret_visible = true;
  set_full_repaint(s.dirty_rects);
  win::invalidate_rect(h);

  auto* back = dynamic_cast<platform::gfx::CairoRenderTarget*>(s.render.target.target.get());
  ASSERT_NE(back, nullptr);
  const float column_x = s.layout.width - s.layout.right_panel_width;
  const float top = s.layout.title_bar_height + 30;
  const float origin = column_x + 45, cw = s.editor_font.cell_width, lh = s.editor_font.line_height;
  const auto at = [&](float x, float y) { return rgb(back->pixel(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y))); };
  const Rgb caret{18, 115, 84}, warning{230, 191, 51};
  ASSERT_TRUE(kelvra::test::pump_glib_until([&] { return near(at(origin + 9 * cw + 1, top + 2 * lh + lh / 2), caret); },
                                            5000))
      << "the editor view never showed";

  // The emoji (columns 5 and 6 of line 1) is drawn in colour.
  int coloured = 0;
  for (float y = top; y < top + lh; ++y)
    for (float x = origin + 5 * cw; x < origin + 7 * cw; ++x) {
      const Rgb p = at(x, y);
      coloured += std::max({p.r, p.g, p.b}) - std::min({p.r, p.g, p.b}) > 100;
    }
  EXPECT_GT(coloured, 10);
  // The selection behind 中文, above the glyphs: tinted against the same row
  // further right.
  const Rgb plain = at(origin + 20 * cw, top + 1);
  int selected = 0;
  for (float x = origin; x < origin + 4 * cw; ++x) {
    const Rgb p = at(x, top + 1);
    selected += !near(p, plain, 20) && p.g > p.r;
  }
  EXPECT_GT(selected, 3 * cw);
  // The warning starts after the tab (column 4) on line 2.
  const float underline_y = top + 2 * lh - 3;
  bool found = false;
  for (float dy = 0; dy < 3 && !found; ++dy) found = near(at(origin + 4 * cw + 2, underline_y + dy), warning);
  EXPECT_TRUE(found);
  for (float dy = 0; dy < 3; ++dy) EXPECT_FALSE(near(at(origin + 4 * cw - 3, underline_y + dy), warning));
  // The other carets: line 5 after two columns, line 6 after "int " (4).
  EXPECT_TRUE(near(at(origin + 2 * cw + 1, top + 4 * lh + lh / 2), caret));
  EXPECT_TRUE(near(at(origin + 4 * cw + 1, top + 5 * lh + lh / 2), caret));
  // Both scrollbars: thumbs at the right edge and the bottom edge.
  const float right = s.layout.width - 5, bottom = s.layout.height - s.layout.status_bar_height - 5;
  EXPECT_FALSE(near(at(right, top + 10), at(right - 30, top + 10), 4));
  EXPECT_FALSE(near(at(column_x + 15, bottom), at(column_x + 15, bottom - 30), 4));

  const std::filesystem::path out = KELVRA_TEST_OUTPUT_DIR;
  std::filesystem::create_directories(out);
  ASSERT_TRUE(back->write_png(out / "editor_view.png"));

  win::destroy_window(h);
  kelvra::test::pump_glib_until([&] { return !win::is_window(h); }, 3000);
  win::detail::clear_quit();
  for (std::thread& t : take_loader_threads()) t.join();
  reset_renderer_hooks();
}

// The input method's windows in the real window, with the renderers the
// program installs: each field is drawn, its caret shows at the point the
// composition window goes to, and a screenshot of each is kept.
TEST(EditorViewDisplay, InputMethodWindowsSitAtTheDrawnCarets) {
  UserDirsSandbox dirs;
  win::set_program_class("KelvraEditor");
  ASSERT_TRUE(win::init_window_system()) << "no X display";
  live_window_count().store(0);
  reset_renderer_hooks();
  const win::Hwnd h = create_main_window(real_window_options(false));
  ASSERT_TRUE(kelvra::test::pump_glib_until([&] { return win::capture_window(h).has_value(); }, 5000));
  EditorState& s = *window_state_cell(h)->state;
  auto* back = dynamic_cast<platform::gfx::CairoRenderTarget*>(s.render.target.target.get());
  ASSERT_NE(back, nullptr);
  const auto at = [&](float x, float y) { return rgb(back->pixel(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y))); };
  const std::filesystem::path out = KELVRA_TEST_OUTPUT_DIR;
  std::filesystem::create_directories(out);
  // Draws the window until `drawn` holds, then the composition point.
  const auto frame_until = [&](auto drawn) -> std::optional<platform::gfx::PointF> {
    set_full_repaint(s.dirty_rects);
    win::invalidate_rect(h);
    if (!kelvra::test::pump_glib_until([&] { return drawn(); }, 8000)) return std::nullopt;
    return ime_points(s).composition;
  };

  // The terminal in the bottom panel, under the chat.
  s.layout.bottom_panel_shown = true;
  s.layout.bottom_panel_height = 240;
  ensure_terminal_shell(s);
  s.terminal.focused = true;
  auto p = frame_until([&] { return s.terminal.running && !s.terminal.screen.lines.empty() && s.frame.carets.terminal; });
  ASSERT_TRUE(p) << "the terminal never showed its caret";
  const LayoutRect panel = bottom_panel_rect(s.layout);
  EXPECT_GE(p->x, panel.x);
  EXPECT_LT(p->x, panel.x + panel.width);
  EXPECT_GE(p->y, panel.y);
  EXPECT_LT(p->y, panel.y + panel.height);
  // The focused caret cell is a light block on the dark panel.
  const Rgb cell = at(p->x + 2, p->y + 8), beside = at(p->x + 2, p->y - 20);
  EXPECT_GT(cell.g, beside.g + 40) << "no caret at the composition point";
  ASSERT_TRUE(back->write_png(out / "ime_terminal.png"));
  s.terminal.focused = false;
  s.layout.bottom_panel_shown = false;

  // A new file's name box in the files view, in the workbench column.
  s.tabs.clear();
  s.tabs.push_back(TabRecord{.kind = TabKind::NewTab});
  s.active_tab = 0;
  s.workbench.files.shown = true;
  FileTree tree;
  file_tree_add_node(tree, "src", 1, kNoNode, 0);
  file_tree_add_node(tree, "README.md", 0, kNoNode, 0);
  s.file_tree = std::move(tree);
  s.tree_inline_edit = TreeInlineEdit{"new_name"};
  s.tree_inline_edit->caret_visible = true;
  // The 1-wide green caret on the dark box, over one or two pixel columns;
  // it blinks, so frames are drawn until it shows.
  const auto greenish = [](Rgb c) { return c.g > c.r + 15 && c.g > 45; };
  const auto caret_at = [&](float x, float y) { return greenish(at(x, y + 7)) || greenish(at(x + 1, y + 7)); };
  p = frame_until([&] {
    const auto& c = s.frame.carets.tree_name;
    return c && caret_at(c->x, c->top);
  });
  ASSERT_TRUE(p) << "no caret at the composition point";
  EXPECT_GT(p->x, s.layout.width - s.layout.right_panel_width);
  EXPECT_FALSE(greenish(at(p->x + 8, p->y + 7)));
  ASSERT_TRUE(back->write_png(out / "ime_tree_name.png"));
  s.tree_inline_edit.reset();

  // The new-tab page's address box.
  s.workbench.files.shown = false;
  s.browser.new_tab.focused = true;
  s.browser.new_tab.text = "kelvra";
  p = frame_until([&] { return s.frame.carets.new_tab.has_value(); });
  ASSERT_TRUE(p);
  ASSERT_TRUE(s.browser.new_tab.rect);
  const platform::gfx::RectF box = *s.browser.new_tab.rect;
  EXPECT_FLOAT_EQ(p->y, box.top);
  const Rgb ink = at(p->x + 0.5f, (box.top + box.bottom) / 2);
  EXPECT_LT(ink.r + ink.g + ink.b, 3 * 128) << "no caret at the composition point";
  ASSERT_TRUE(back->write_png(out / "ime_new_tab.png"));

  shutdown_terminal(s);
  win::destroy_window(h);
  kelvra::test::pump_glib_until([&] { return !win::is_window(h); }, 3000);
  win::detail::clear_quit();
  for (std::thread& t : take_loader_threads()) t.join();
  reset_renderer_hooks();
}

}  // namespace
}  // namespace kelvra::test
