// The address bar on the recording target.
#include "app/render/browser_bar.h"

#include "app_workbench/workbench_fixture.h"

namespace kelvra::test {
namespace {

constexpr gfx::ColorF kDisabled{0.52f, 0.6f, 0.56f, 1};

// Sets up one active browser tab with browser_id 7 and leaves the registry empty, so the bar can
// be drawn both with and without an engine instance.
class BrowserBarTest : public WorkbenchTest {
 protected:
  BrowserBarTest() {
    s().layout.right_panel_shown = true;
    s().tabs.push_back(TabRecord{.kind = TabKind::Browser, .browser_id = 7});
    s().active_tab = 0;
  }
  // A glyph can reach the target as filled or as drawn geometry, so both kinds of call are joined;
  // an empty result means neither used the colour.
  std::vector<gfx::RecordedCall> glyphs_in(gfx::ColorF color) const {
    auto out = calls_in("fill_geometry", color);
    for (auto& c : calls_in("draw_geometry", color)) out.push_back(c);
    return out;
  }
  // The id must match the browser_id of the fixture's tab, or the bar finds no instance. The
  // reference points into the instances list, so a further insertion may invalidate it.
  BrowserInstance& add_instance() {
    BrowserInstance i;
    i.id = 7;
    s().browser.registry.instances.push_back(std::move(i));
    return s().browser.registry.instances.back();
  }
};

TEST_F(BrowserBarTest, TooLowDrawsNothingAndLeavesNoLayout) {
  s().browser.bar.present = true;
  draw_browser_address_bar(s(), *target, 10, 20, 500, 41);
  EXPECT_TRUE(target->calls().empty());
  EXPECT_FALSE(s().browser.bar.present) << "clicks must fall through to the page";
}

TEST_F(BrowserBarTest, NarrowBarStillGetsA40WideBoxAndNoInstanceShowsPlaceholderAndGreyArrows) {
  // The box starts 108 units into the bar, 10 + 108 = 118, and takes the bar's width less 120. A
  // width of 100 would leave -20, so the minimum of 40 applies and the box ends at 158, past the
  // bar's right edge at 110.
  draw_browser_address_bar(s(), *target, 10, 20, 100, 300);
  const BrowserBarLayout& bar = s().browser.bar;
  ASSERT_TRUE(bar.present);
  EXPECT_FLOAT_EQ(bar.box.left, 118);
  EXPECT_FLOAT_EQ(bar.box.width(), 40);
  EXPECT_FLOAT_EQ(bar.box.top, 28);
  EXPECT_FLOAT_EQ(bar.box.height(), 26);
  EXPECT_FLOAT_EQ(bar.forward.left, 50);
  const auto placeholder = text_call("搜索或输入网址");
  ASSERT_TRUE(placeholder);
  EXPECT_TRUE(same(placeholder->color, kDisabled));
  // Back and forward in grey, reload in the enabled colour.
  EXPECT_FALSE(glyphs_in(kDisabled).empty());
  EXPECT_FALSE(glyphs_in(s().theme[10]).empty());
}

TEST_F(BrowserBarTest, FocusedEmptyBoxPutsTheCaretAtTheTextStart) {
  BrowserInstance& i = add_instance();
  i.address_editing = true;
  i.can_go_back = true;
  i.can_go_forward = true;
  draw_browser_address_bar(s(), *target, 10, 20, 600, 300);
  EXPECT_TRUE(glyphs_in(kDisabled).empty()) << "both arrows enabled";
  const gfx::ColorF ink = s().theme[10];
  bool caret = false;
  // The caret is recognised as the ink-coloured rectangle 1.5 wide. Its left edge is the box's 118
  // plus 12 of padding, and it spans 34 to 48, 6 units inside the box's 28 to 54.
  for (const auto& c : calls("fill_rectangle"))
    if (same(c.color, ink) && c.rect.left == 130 && c.rect.width() == 1.5f && c.rect.top == 34 && c.rect.bottom == 48)
      caret = true;
  EXPECT_TRUE(caret);

  // With text the caret moves past it.
  i.address = "http://127.0.0.1/";
  target->clear_calls();
  draw_browser_address_bar(s(), *target, 10, 20, 600, 300);
  float caret_x = 0;
  for (const auto& c : calls("fill_rectangle"))
    if (same(c.color, ink) && c.rect.width() == 1.5f) caret_x = c.rect.left;
  EXPECT_GT(caret_x, 150);
  ASSERT_TRUE(text_call("http://127.0.0.1/"));
}

// The box is one line: a long address is never wrapped; while it is edited
// its end, where the caret is, stays inside the box.
TEST_F(BrowserBarTest, LongAddressStaysOnOneLineAndKeepsTheCaretInTheBox) {
  BrowserInstance& i = add_instance();
  i.address = "http://127.0.0.1:8080/a/rather/long/path/that/never/fits/into/the/narrow/box?q=1";
  const gfx::ColorF ink = s().theme[10];
  for (const bool editing : {false, true}) {
    i.address_editing = editing;
    target->clear_calls();
    draw_browser_address_bar(s(), *target, 10, 20, 300, 300);  // box 180 wide, text room 160
    const gfx::RectF box = s().browser.bar.box;
    const gfx::RectF room{box.left + 12, box.top, box.right - 8, box.bottom};
    const auto text = text_call(i.address);
    ASSERT_TRUE(text) << editing;
    ASSERT_FALSE(text->clips.empty());
    EXPECT_EQ(text->clips.back(), room) << "drawn only inside the box";
    const float width = *measure_text_width(*s().render.formats.factory, i.address, 12, 400);
    // The address has to be wider than 320 against a room of 160, or the checks on overflow below
    // would prove nothing.
    ASSERT_GT(width, 2 * room.width());
    EXPECT_GT(text->rect.width(), width) << "laid out wide enough for one line";
    EXPECT_EQ(text->rect.top, room.top);
    EXPECT_EQ(text->rect.bottom, room.bottom);
    if (!editing) {
      EXPECT_EQ(text->rect.left, room.left) << "the start shows";
      continue;
    }
    // The end of the text sits just inside the right edge, and so does the caret.
    EXPECT_NEAR(text->rect.left + width, room.right - 2, 0.01);
    // text_shift is how far the text moved left. For a text 500 wide in a room from 130 to 290,
    // the text starts at 288 - 500 = -212, so the shift is 130 + 212 = 342.
    EXPECT_FLOAT_EQ(s().browser.bar.text_shift, room.left - text->rect.left);
    std::optional<float> caret;
    for (const auto& c : calls("fill_rectangle"))
      if (same(c.color, ink) && c.rect.width() == 1.5f) caret = c.rect.left;
    ASSERT_TRUE(caret);
    EXPECT_GE(*caret, room.left);
    EXPECT_LE(*caret + 1.5f, room.right);
  }
}

}  // namespace
}  // namespace kelvra::test
