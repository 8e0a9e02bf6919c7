/*
 * Draws the address box in its two places, above a browser page and on the new-tab page, through
 * the shared draw_box. That helper paints the pill and reports how far the text was shifted and
 * where the caret stands. The callers store the shift and the rectangles in s.browser, and mark
 * them absent when nothing is drawn, so that input is matched against what is on screen.
 */
#include "app/render/browser_bar.h"

#include <algorithm>

#include "app/browser/browser_tabs.h"
#include "app/editor_state.h"
#include "app/render/chrome_paint.h"
#include "app/render/workbench.h"

namespace kelvra {

namespace {

constexpr gfx::ColorF kBarFill{0.965f, 0.988f, 0.977f, 1};
constexpr gfx::ColorF kBarLine{0.845f, 0.91f, 0.88f, 1};
constexpr gfx::ColorF kWhite{1, 1, 1, 1};
constexpr gfx::ColorF kDisabled{0.52f, 0.6f, 0.56f, 1};
constexpr gfx::ColorF kFocus{0.07f, 0.45f, 0.33f, 1};
// Index of the theme colour used for enabled icons, typed text and the caret.
constexpr std::size_t kEnabledEntry = 10;
constexpr std::string_view kPlaceholder = "搜索或输入网址";

struct BoxDrawn {
  float shift = 0;                // how far the text moved left
  std::optional<float> caret_x;  // while focused
};

// A pill with its text or placeholder, the focus outline and the caret at the
// text's end. The text is one line: while focused it moves left so the caret
// stays inside. Ends quietly when a brush or the format cannot be made.
BoxDrawn draw_box(EditorState& s, gfx::RenderTarget& t, gfx::RectF box, std::string_view text, bool focused) {
  ChromePainter p{s.render, s.frame.icons, t};
  const gfx::ColorF ink = s.theme[kEnabledEntry];
  const float radius = box.height() / 2;
  p.fill_rounded(box, radius, kWhite);
  if (focused) {
    auto outline = get_brush(s.render.brushes, t, kFocus);
    if (!outline) return {};
    t.draw_rounded_rectangle({box, radius, radius}, **outline, 1.5f);
  }
  // Text keeps 12 units from the left end and 8 from the right, clear of the rounded corners.
  const gfx::RectF inner{box.left + 12, box.top, box.right - 8, box.bottom};
  const bool empty = text.empty();
  const float shift =
      p.field_text(empty ? kPlaceholder : text, 12, 400, inner, empty ? kDisabled : ink, focused && !empty);
  if (!focused) return {};
  // If the text cannot be measured its width counts as 0, and the caret falls back towards the
  // start.
  const float w = empty ? 0.0f : p.measure(text, 12, 400).value_or(0.0f);
  // The caret is 1.5 wide, so its left edge is held that far inside the right edge of the text
  // area.
  const float cx = std::min(inner.left - shift + w, inner.right - 1.5f);
  const float mid = (box.top + box.bottom) / 2;
  p.fill({cx, mid - 7, cx + 1.5f, mid + 7}, ink);
  return {shift, cx};
}

}  // namespace

void draw_browser_address_bar(EditorState& s, gfx::RenderTarget& t, float x, float y, float width, float height) {
  BrowserBarLayout& bar = s.browser.bar;
  if (width < 10 || height < kBrowserBarHeight) {
    // The rectangles of an earlier frame stay as they were; this flag alone says they no longer
    // count.
    bar.present = false;
    return;
  }
  build_svg_icon(s.frame.icons);
  // Without an instance the bar is still drawn, with the placeholder, both arrows disabled and no
  // focus.
  const BrowserInstance* instance = active_browser_instance(s);
  const std::string address = instance ? instance->address : std::string();
  const bool back = instance && instance->can_go_back;
  const bool forward = instance && instance->can_go_forward;
  const bool focused = instance && instance->address_editing;

  ChromePainter p{s.render, s.frame.icons, t};
  p.fill({x, y, x + width, y + kBrowserBarHeight}, kBarFill);
  p.fill({x, y + kBrowserBarHeight - 1, x + width, y + kBrowserBarHeight}, kBarLine);
  p.fill({x, y + kBrowserBarHeight, x + width, y + height}, kWhite);

  const gfx::ColorF ink = s.theme[kEnabledEntry];
  p.icon(IconId::ArrowLeft, x + 14, y + 13, 16, back ? ink : kDisabled);
  p.icon(IconId::ArrowRight, x + 46, y + 13, 16, forward ? ink : kDisabled);
  p.icon(IconId::Refresh, x + 78, y + 13, 16, ink);

  // The 120 units are 108 for the buttons on the left and a margin of 12 on the right: a width of
  // 800 gives a box of 680.
  const float n = std::max(width - 120, 40.0f);
  const gfx::RectF box{x + 108, y + 8, x + 108 + n, y + 34};
  bar.text_shift = draw_box(s, t, box, address, focused).shift;

  bar.present = true;
  // The click areas are 28 units square, 6 more than the 16-unit icon on each side.
  bar.back = {x + 8, y + 7, x + 36, y + 35};
  bar.forward = {x + 40, y + 7, x + 68, y + 35};
  bar.reload = {x + 72, y + 7, x + 100, y + 35};
  bar.box = box;
}

void draw_new_tab_address_box(EditorState& s, gfx::RenderTarget& t) {
  NewTabBox& box = s.browser.new_tab;
  // Cleared first, so the early return below leaves no rectangle to click on.
  box.rect.reset();
  const NewTabCards g = new_tab_cards_geometry(s);
  const WindowLayout& l = s.layout;
  const float area_top = shown_size(l.title_bar_height, l.title_bar_shown) +
                         shown_size(l.menu_bar_height, l.menu_bar_shown) + (s.tabs.empty() ? 0.0f : 30.0f);
  // The box is 36 high and ends 12 above the first card. It is left out when its top would come
  // closer than 4 units to the bars: with an area top of 60, the cards must start at 112 or lower.
  const float top = g.first_top - 48;
  if (!g.drawn || top < area_top + 4) return;
  const gfx::RectF r{g.left, top, g.left + g.width, top + 36};
  std::string shown = box.text;
  // Text still being composed is shown at the end, so the caret, placed after the whole string,
  // follows it.
  if (box.composition) shown += *box.composition;
  const BoxDrawn drawn = draw_box(s, t, r, shown, box.focused && new_tab_page_active(s));
  box.text_shift = drawn.shift;
  box.rect = r;
  // The candidate list opens just under the box.
  if (drawn.caret_x) s.frame.carets.new_tab = FieldCaret{*drawn.caret_x, r.top, r.bottom - r.top + 2};
}

}  // namespace kelvra
