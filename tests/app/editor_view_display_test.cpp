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

}  // namespace
}  // namespace kelvra::test
