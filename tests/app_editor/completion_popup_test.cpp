// The completion popup: where it goes, how far it scrolls, and what it draws.
#include <gtest/gtest.h>

#include "app/editor_state.h"
#include "app/render/completion_popup.h"
#include "app/window/layout_geometry.h"
#include "platform/gfx/recording_target.h"
#include "platform/gfx/text.h"

namespace kelvra {
namespace {

namespace gfx = platform::gfx;

// Tests the popup's geometry and its drawing apart. The layout test passes plain numbers to
// completion_popup_layout and needs no editor state. The drawing test first builds a render
// context, font metrics, a window size and an active document tab, then reads what
// draw_completion_popup left in a recording target.
TEST(CompletionPopup, LayoutBelowAboveClampedAndScrolled) {
  const LayoutRect area{100, 50, 800, 600};  // bottom at 650
  struct Case {
    const char* name;
    float caret_x, caret_y;
    std::uint64_t items, selected;
    LayoutRect box;
    std::uint64_t first;
  };
  const Case cases[] = {
      {"below the caret line", 200, 100, 3, 0, {200, 121, 360, 66}, 0},
      {"above without room below", 200, 600, 10, 0, {200, 380, 360, 220}, 0},
      {"clamped to the right edge", 850, 100, 1, 0, {540, 121, 360, 22}, 0},
      {"ten rows, scrolled to the selection", 200, 100, 25, 14, {200, 121, 360, 220}, 5},
      {"selection in view keeps the top", 200, 100, 25, 9, {200, 121, 360, 220}, 0},
  };
  for (const Case& c : cases) {
    const CompletionPopupLayout l = completion_popup_layout(area, c.caret_x, c.caret_y, 21, c.items, c.selected);
    EXPECT_EQ(l.box, c.box) << c.name;
    EXPECT_EQ(l.first_row, c.first) << c.name;
  }
}

TEST(CompletionPopup, DrawsLabelsDetailAndTheSelectedRow) {
  auto factory = gfx::create_text_factory();
  ASSERT_TRUE(factory);
  EditorState s;
  s.render = new_render_context(*factory);
  auto font = new_editor_font_metrics(*factory);
  ASSERT_TRUE(font);
  s.editor_font = std::move(*font);
  s.layout.width = 1280;
  s.layout.height = 800;
  TabRecord tab;  // the list belongs to a document's text view
  tab.kind = TabKind::Document;
  s.tabs.push_back(std::move(tab));
  s.active_tab = 0;
  gfx::RecordingRenderTarget target;
  target.begin_draw();
  // Drops whatever begin_draw recorded, so the empty list below speaks for the popup alone.
  target.clear_calls();
  draw_completion_popup(s, target);
  EXPECT_TRUE(target.calls().empty());  // hidden: nothing

  lsp::CompletionItem a, b;
  a.label = "print";
  a.detail = "builtin";
  b.label = "private";
  s.lsp_editor.completion = CompletionPopup{{a, b}, 1, true, 0, 0};
  draw_completion_popup(s, target);
  std::vector<std::pair<std::string, gfx::ColorF>> texts;
  bool selected_row = false;
  for (const auto& c : target.calls()) {
    if (c.op == "draw_text") texts.emplace_back(c.text, c.color);
    if (c.op == "fill_rectangle" && c.color == gfx::ColorF{0.0f, 0.47f, 0.83f, 1}) {
      selected_row = true;
      EXPECT_FLOAT_EQ(c.rect.height(), kCompletionRowHeight);
    }
  }
  EXPECT_TRUE(selected_row);
  // Item b has no detail and adds no text for it, so two items give three calls.
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[0].first, "print");
  EXPECT_EQ(texts[1].first, "builtin");
  EXPECT_EQ(texts[1].second, (gfx::ColorF{0.5f, 0.5f, 0.5f, 1}));
  EXPECT_EQ(texts[2].first, "private");
  EXPECT_EQ(texts[2].second, (gfx::ColorF{1, 1, 1, 1}));  // on the selected row
  target.end_draw();
}

}  // namespace
}  // namespace kelvra
