// A typed character redraws its row and the status bar, not the editor: what
// the partial frame leaves on the target is what a full repaint of the same
// state draws, for typing and for the changes that move the whole view.
#include <functional>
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
    cairo = std::make_shared<gfx::CairoRenderTarget>(gfx::SizeU{1280, 800}, 96.0f);
    state->render.target.target = cairo;
    cairo->set_present_callback([this](std::span<const gfx::PixelRect> rects) {
      for (const gfx::PixelRect& r : rects) presented += static_cast<std::uint64_t>(r.width) * r.height;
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
  }

  // The picture after a frame, then after a full repaint of the same state.
  std::pair<gfx::Image, gfx::Image> frame_and_full() {
    presented = 0;
    render_frame(*state);
    gfx::Image partial = cairo->snapshot();
    const std::uint64_t area = presented;
    set_full_repaint(state->dirty_rects);
    render_frame(*state);
    presented = area;
    return {std::move(partial), cairo->snapshot()};
  }

  std::shared_ptr<gfx::CairoRenderTarget> cairo;
  std::uint64_t presented = 0;  // pixels the last partial frame put on screen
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
    std::string where;
    for (std::uint32_t y = 0; y < full.height && where.empty(); ++y)
      for (std::uint32_t x = 0; x < full.width; ++x)
        if (partial.pixel(x, y) != full.pixel(x, y)) {
          where = std::to_string(x) + "," + std::to_string(y);
          break;
        }
    EXPECT_TRUE(where.empty()) << "the partial frame left pixels a full repaint draws differently, first at " << where;
    if (c.rows_only) EXPECT_LE(presented, few_rows);
    if (c.at_most) EXPECT_LE(presented, c.at_most);
  }
}

TEST_F(EditorRows, TypingAtTheEndOfALongLineMovesTheViewOnceEveryFewColumns) {
  state->document.caret = {2, 0};
  keep_caret_in_view(*state);
  render_frame(*state);
  int moves = 0;
  float last = state->document.scroll_x;
  for (int i = 0; i < 90; ++i) {
    type_char(*state, U'z');
    keep_caret_in_view(*state);
    render_frame(*state);
    if (state->document.scroll_x != last) ++moves;
    last = state->document.scroll_x;
  }
  const float view_columns = editor_text_width(*state) / state->editor_font.cell_width;
  ASSERT_GT(90, view_columns);
  // Every move brings a third of the view along, not one column.
  EXPECT_GE(moves, 2);
  EXPECT_LE(moves, static_cast<int>(90 / (view_columns / 3)) + 1);
}

}  // namespace
}  // namespace kelvra::test
