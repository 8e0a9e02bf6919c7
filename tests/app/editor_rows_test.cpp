// A typed character redraws its row and the status bar, not the editor: what
// the partial frame leaves on the target is what a full repaint of the same
// state draws, for typing and for the changes that move the whole view.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>

#include "app/editor/cursor.h"
#include "app/editor/viewport.h"
#include "app/editor/editing.h"
#include "app/render/damage.h"
#include "app/window/caret_blink.h"
#include "app/window/keyboard/ime_routing.h"
#include "frame_fixture.h"
#include "platform/gfx/cairo_target.h"

namespace kelvra::test {
namespace {

class EditorRows : public FrameTest {
 protected:
  EditorRows() {
    reset_renderer_hooks();  // the program's own renderers, chrome included
    // The program's own editor font: without it the view draws no code.
    state->editor_font = *new_editor_font_metrics(state->render.formats.factory);
    cairo = std::make_shared<gfx::CairoRenderTarget>(gfx::SizeU{1280, 800}, 96.0f);
    state->render.target.target = cairo;
    cairo->set_drawn_callback([this](std::span<const gfx::PixelRect> rects) {
      for (const gfx::PixelRect& r : rects) drawn += static_cast<std::uint64_t>(r.width) * r.height;
    });
    std::string text;
    // Every row its own text all along, as in real code.
    for (int i = 0; i < 60; ++i)
      text += "static long sum_" + std::to_string(i) + "(const long *t) { return t[" + std::to_string(i % 7) +
              "] + /* n" + std::to_string(i * 37 % 101) + " */ " + std::to_string(i * 13) + "; }\n";
    state->tabs.push_back(TabRecord{});
    state->document.buffer = piece_table_from_text(text);
    state->document.language = LanguageId::C;
    state->document.caret = {5, 6};
    render_frame(*state);
    // The rows' code was laid out: the pictures below compare drawn text.
    EXPECT_FALSE(laid_out(*state).empty());
  }

  // The texts laid out so far (both generations of the layout cache).
  static std::set<std::string> laid_out(const EditorState& s) {
    std::set<std::string> out;
    for (const auto* map : {&s.render.layouts.current, &s.render.layouts.previous})
      for (const auto& [text, layout] : *map) out.insert(text);
    return out;
  }

  // The picture after a frame, then after a full repaint of the same state.
  std::pair<gfx::Image, gfx::Image> frame_and_full() {
    drawn = 0;
    render_frame(*state);
    gfx::Image partial = cairo->snapshot();
    const std::uint64_t area = drawn;
    set_full_repaint(state->dirty_rects);
    render_frame(*state);
    drawn = area;
    return {std::move(partial), cairo->snapshot()};
  }

  std::shared_ptr<gfx::CairoRenderTarget> cairo;
  std::uint64_t drawn = 0;  // pixels the last partial frame drew
};

TEST_F(EditorRows, EachChangeLeavesThePictureAFullRepaintDraws) {
  const float row = state->editor_font.line_height;
  // The rows a change may present: its rows and the status bar, well under
  // the editor column (280 × 726).
  const std::uint64_t few_rows = static_cast<std::uint64_t>(280 * (3 * row + 12) + 1280 * 16);
  // A blink presents the carets' cells: a few pixels wide, a row high.
  const std::uint64_t caret_cell = static_cast<std::uint64_t>(4 * (row + 2));
  struct Case {
    const char* name;
    std::function<void(EditorState&)> change;
    bool rows_only;
    std::uint64_t at_most = 0;  // pixels it may present, when not rows only
  };
  const std::vector<Case> cases{
      {"a typed character", [](EditorState& s) { type_char(s, U'x'); }, true},
      {"a character that opens a comment", [](EditorState& s) {
         s.document.caret = {10, 0};
         type_char(s, U'/');
         type_char(s, U'*');
       }, false},
      {"backspace", [](EditorState& s) { backspace_at_caret(s); }, true},
      {"the caret a line down", [](EditorState& s) { s.document.caret.line += 1; }, true},
      {"a new line", [](EditorState& s) { insert_newline_indent(s); }, false},
      {"typing past the right edge", [](EditorState& s) {
         s.document.caret = {20, 60};
         for (int i = 0; i < 30; ++i) type_char(s, U'y');
       }, false},
      {"the caret back at a row's start", [](EditorState& s) { s.document.caret = {8, 0}; }, false},
      {"keys past the right edge: the view moves sideways over rows of code", [](EditorState& s) {
         // Up to the key that moves the view, so the frame moves the pixels
         // the last one showed.
         const float x = s.document.scroll_x;
         for (int i = 0; i < 200 && s.document.scroll_x == x; ++i) {
           type_char(s, U'y');
           keep_caret_in_view(s);
         }
         EXPECT_LT(x, s.document.scroll_x);
       }, false},
      {"the view scrolled back sideways", [](EditorState& s) { scroll_editor_horizontally(s, -40); }, false},
      {"a selection", [](EditorState& s) {
         s.document.selection = {true, {3, 0}, true, {4, 5}};
       }, false},
      {"the caret hidden by its blink", [](EditorState& s) { blink_editor_caret(s); }, false, caret_cell},
      {"the caret shown by its blink", [](EditorState& s) { blink_editor_caret(s); }, false, caret_cell},
      {"three carets", [](EditorState& s) {
         add_cursor_below(s);
         add_cursor_below(s);
       }, false},
      {"three carets hidden by their blink", [](EditorState& s) { blink_editor_caret(s); }, false, 3 * caret_cell},
      {"three carets shown by their blink", [](EditorState& s) { blink_editor_caret(s); }, false, 3 * caret_cell},
      {"a composition at the caret", [](EditorState& s) {
         // As the window takes one: the carets back to one, and a whole repaint.
         s.document.caret = {8, 12};
         s.document.scroll_x = 0;
         s.document.carets = new_cursor_set();
         s.document.carets.carets[0] = s.document.caret;
         set_ime_composition(s, "zhong");
         set_full_repaint(s.dirty_rects);
       }, false},
      {"a composition blinking with the caret", [](EditorState& s) { blink_editor_caret(s); }, false,
       static_cast<std::uint64_t>((5 * state->editor_font.cell_width + 8) * (row + 2))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.change(*state);
    keep_caret_in_view(*state);
    const auto [partial, full] = frame_and_full();
    ASSERT_EQ(partial.bgra.size(), full.bgra.size());
    // Under a clip of several rectangles cairo may rasterize a glyph's
    // antialiased edge one step (of 255) apart from an unclipped drawing;
    // anything stale or moved wrong is tens of steps away.
    const auto apart = [](std::uint32_t a, std::uint32_t b) {
      int d = 0;
      for (int shift = 0; shift < 32; shift += 8)
        d = std::max(d, std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)));
      return d > 1;
    };
    std::string where;
    for (std::uint32_t y = 0; y < full.height && where.empty(); ++y)
      for (std::uint32_t x = 0; x < full.width; ++x)
        if (apart(partial.pixel(x, y), full.pixel(x, y))) {
          char px[64];
          std::snprintf(px, sizeof px, " (%08X, full %08X)", partial.pixel(x, y), full.pixel(x, y));
          where = std::to_string(x) + "," + std::to_string(y) + px;
          break;
        }
    EXPECT_TRUE(where.empty()) << "the partial frame left pixels a full repaint draws differently, first at " << where;
    if (c.rows_only) EXPECT_LE(drawn, few_rows);
    if (c.at_most) EXPECT_LE(drawn, c.at_most);
  }
}

TEST_F(EditorRows, TypingAtTheEndOfALongLineMovesTheViewOnceEveryFewColumns) {
  state->document.caret = {2, 0};
  keep_caret_in_view(*state);
  render_frame(*state);
  int moves = 0;
  float last = state->document.scroll_x;
  for (int i = 0; i < 90; ++i) {
    const std::set<std::string> before = laid_out(*state);
    type_char(*state, U'z');
    keep_caret_in_view(*state);
    render_frame(*state);
    if (state->document.scroll_x != last) {
      ++moves;
      // The rows that moved sideways are drawn from the pieces laid out
      // before; only the typed row's last pieces are new text.
      std::size_t fresh = 0;
      for (const std::string& text : laid_out(*state)) fresh += !before.contains(text);
      EXPECT_LE(fresh, 2u) << "move " << moves;
    }
    last = state->document.scroll_x;
  }
  const float view_columns = editor_text_width(*state) / state->editor_font.cell_width;
  ASSERT_GT(90, view_columns);
  // Every move brings half the view along, not one column.
  EXPECT_GE(moves, 2);
  EXPECT_LE(moves, static_cast<int>(90 / (view_columns / 2)) + 1);
}

TEST_F(EditorRows, AViewMovedSidewaysMovesThePixelsItShowed) {
  state->document.caret = {2, 0};
  keep_caret_in_view(*state);
  render_frame(*state);
  // A mark on a row no key touches, near the text area's right end, put
  // there behind the frame's back: only a move of the pixels carries it.
  const float row = state->editor_font.line_height;
  const std::uint32_t x = 1240, y = static_cast<std::uint32_t>(58 + 20.5f * row);
  cairo->begin_draw();
  auto mark = cairo->create_solid_color_brush({1, 0, 1, 1});
  ASSERT_TRUE(mark);
  cairo->fill_rectangle({float(x), float(y), float(x + 1), float(y + 1)}, **mark);
  ASSERT_EQ(cairo->end_draw(), gfx::S_OK);
  constexpr std::uint32_t kMagenta = 0xFFFF00FF;
  ASSERT_EQ(cairo->pixel(x, y), kMagenta);

  const float before = state->document.scroll_x;
  for (int i = 0; i < 200 && state->document.scroll_x == before; ++i) {
    type_char(*state, U'z');
    keep_caret_in_view(*state);
    render_frame(*state);
  }
  const float moved = state->document.scroll_x - before;
  ASSERT_GT(moved, 0);
  EXPECT_EQ(moved, std::round(moved)) << "the view stands between pixels";
  EXPECT_NE(cairo->pixel(x, y), kMagenta);
  EXPECT_EQ(cairo->pixel(x - static_cast<std::uint32_t>(moved), y), kMagenta) << "moved by " << moved;
}

}  // namespace
}  // namespace kelvra::test
