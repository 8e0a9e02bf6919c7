// The window's chrome: status bar items and their layout, the status bar, the
// title bar with its buttons, the activity bar and the account menu, drawn on
// the recording target and on pixels of the cairo target.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "app/editor_state.h"
#include "app/render/activity_bar_view.h"
#include "app/render/chrome.h"
#include "app/render/status_bar.h"
#include "app/render/title_bar.h"
#include "app/window/hit_test.h"
#include "platform/gfx/cairo_target.h"
#include "platform/gfx/recording_target.h"
#include "platform/os/user_dirs.h"
#include "support/test_support.h"

using namespace kelvra;

namespace {

// Forwards to a real factory; can refuse every text format.
class RefusingFactory : public gfx::TextFactory {
 public:
  explicit RefusingFactory(std::shared_ptr<gfx::TextFactory> real) : real_(std::move(real)) {}
  // Only the creation of formats can be refused; layouts and trimming signs still reach the real
  // factory. A format that was already created and cached is not affected, so a test that wants
  // every format missing also needs a new render context.
  Result<std::shared_ptr<gfx::TextFormat>> create_text_format(const gfx::TextFormatParams& p) override {
    if (refuse) return fail("refused", static_cast<int>(gfx::E_FAIL));
    return real_->create_text_format(p);
  }
  Result<std::shared_ptr<gfx::TextLayout>> create_text_layout(std::string_view t, const gfx::TextFormat& f, float w,
                                                              float h) override {
    return real_->create_text_layout(t, f, w, h);
  }
  Result<std::shared_ptr<const gfx::TrimmingSign>> create_ellipsis_trimming_sign(const gfx::TextFormat& f) override {
    return real_->create_ellipsis_trimming_sign(f);
  }
  bool refuse = false;

 private:
  std::shared_ptr<gfx::TextFactory> real_;
};

// Channels are ints from 0 to 255, so that differences between two colours can go negative without
// wrapping.
struct Rgb {
  int r, g, b;
};
// Opaque pixels only (the chrome paints opaque backgrounds).
Rgb rgb(const gfx::CairoRenderTarget& t, float x, float y) {
  // Red sits in bits 16 to 23, green in 8 to 15 and blue in 0 to 7: 0xFF336699 reads as 51, 102,
  // 153. The alpha byte is dropped. The casts truncate, so a fractional point reads the pixel that
  // contains it.
  const std::uint32_t p = t.pixel(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
  return {static_cast<int>(p >> 16 & 0xFF), static_cast<int>(p >> 8 & 0xFF), static_cast<int>(p & 0xFF)};
}
// Compares channel by channel, not by a summed distance. The default of 2 leaves room for rounding
// while drawing; a tolerance of 0 demands the same 8-bit colour.
bool near(Rgb a, Rgb b, int tolerance = 2) {
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}
Rgb of(gfx::ColorF c) {
  return {static_cast<int>(c.r * 255 + 0.5f), static_cast<int>(c.g * 255 + 0.5f), static_cast<int>(c.b * 255 + 0.5f)};
}

class Chrome : public ::testing::Test {
 protected:
  void SetUp() override {
    auto real = gfx::create_text_factory();
    ASSERT_TRUE(real);
    // The render context gets this same object, so a test that sets `refuse` later changes what
    // the drawing code is given from then on.
    factory = std::make_shared<RefusingFactory>(*real);
    state.render = new_render_context(factory);
  }
  // One frame of `draw` on the target.
  template <class Draw>
  void frame(gfx::RenderTarget& target, Draw draw, gfx::ColorF clear = {1, 1, 1, 1}) {
    // The drawing functions run between begin_draw and end_draw, as a window's frame would run
    // them. A failed ASSERT here only returns from this helper; the test that called it goes on.
    // On a recording target the calls add up over frames unless the test clears them.
    target.begin_draw();
    target.clear(clear);
    draw(state, target);
    ASSERT_EQ(target.end_draw(), gfx::S_OK);
  }
  static std::size_t count(const gfx::RecordingRenderTarget& t, std::string_view op, gfx::ColorF color) {
    // Colours are matched after rounding to 8 bits and with no tolerance, so tiny float
    // differences do not hide a call, but a neighbouring shade does not count.
    return static_cast<std::size_t>(std::ranges::count_if(
        t.calls(), [&](const gfx::RecordedCall& c) { return c.op == op && near(of(c.color), of(color), 0); }));
  }
  std::shared_ptr<RefusingFactory> factory;
  EditorState state;
};

// ------------------------------------------------------------ status items

TEST(StatusItems, LayoutPlacesLeftAndRightGroups) {
  // The position in `widths` is the item's index, which comes first in each expected entry,
  // followed by x, y, width and height.
  struct Case {
    std::vector<float> widths;
    float bar;
    std::vector<PlacedStatusItem> expected;
  };
  // Items 0 to 2 run rightwards from x 10 and the later ones leftwards from 10 before the bar's
  // end, with gaps of 10. In the first case item 3 lands at 800 - 10 - 60 = 730, item 4 at 730 -
  // 10 - 80 = 640 and item 5 at 640 - 10 - 100 = 530. An item of zero or negative width takes
  // neither room nor a gap, so item 1 starts at 10 when item 0 is empty.
  const std::vector<Case> cases = {
      {{0, 100, 0, 60, 80, 100}, 800, {{1, 10, 0, 100, 22}, {3, 730, 0, 60, 22}, {4, 640, 0, 80, 22}, {5, 530, 0, 100, 22}}},
      {{50, 100, 0, 60}, 800, {{0, 10, 0, 50, 22}, {1, 70, 0, 100, 22}, {3, 730, 0, 60, 22}}},
      {{-5, 100, -1, -60}, 800, {{1, 10, 0, 100, 22}}},
      {{0, 0, 0, 60, 80}, 100, {{3, 30, 0, 60, 22}, {4, -60, 0, 80, 22}}},  // not clipped in a narrow bar
  };
  for (const Case& c : cases) {
    std::vector<StatusItem> items;
    for (float w : c.widths) items.push_back({"x", w, 1, 255});
    EXPECT_EQ(layout_status_items(items, c.bar), c.expected) << c.widths.size() << " items at " << c.bar;
  }
}

TEST(StatusItems, HitTestEdgesAndDefaults) {
  std::vector<StatusItem> items = {{"", 0}, {"0 错误 0 警告", 100, 1}, {"", 0}, {"UTF-8", 60, 1}};
  // Item 0 has no width, so item 1 covers x from 10 up to but not including 110, and its left and
  // top edges belong to it.
  EXPECT_EQ(status_item_at(items, 10, 0, 800), 1u);
  EXPECT_EQ(status_item_at(items, 110, 5, 800), std::nullopt);  // right edge exclusive
  // The bottom edge is exclusive as well: the items are 22 high, so y 22 is already outside.
  EXPECT_EQ(status_item_at(items, 15, 22, 800), std::nullopt);
  // Item 3 covers 730 to 790 (800 - 10 - 60), so this point lies just inside its right and bottom
  // edges.
  EXPECT_EQ(status_item_at(items, 789.9f, 21.9f, 800), 3u);

  const StatusBar bar = default_status_items();
  ASSERT_EQ(bar.items.size(), 6u);
  EXPECT_GT(bar.items[0].width, 0);  // the message and the caret position have room to show
  EXPECT_GT(bar.items[2].width, 0);
  EXPECT_EQ(bar.items[1].text, "0 错误 0 警告");
  EXPECT_EQ(bar.items[4].text, "Plain Text");
  EXPECT_FALSE(bar.hovered);

  // The notice is written into the first item of whatever list it is given, and an empty list must
  // stay empty instead of being indexed.
  std::vector<StatusItem> copy = bar.items;
  show_activity_order_notice(copy);
  EXPECT_EQ(copy[0].text, "活动栏自定义排序（待实现）");
  std::vector<StatusItem> none;
  show_activity_order_notice(none);
  EXPECT_TRUE(none.empty());
}

TEST(StatusItems, LanguageAndCaretTexts) {
  EXPECT_EQ(status_language_name(LanguageId::PlainText, false), "Plain Text");
  EXPECT_EQ(status_language_name(LanguageId::Markdown, false), "Markdown");
  EXPECT_EQ(status_language_name(LanguageId::Markdown, true), "Markdown 预览");
  EXPECT_EQ(status_language_name(LanguageId::Json, true), "JSON");
  // An id without a name of its own reads as Rust, not as Plain Text.
  EXPECT_EQ(status_language_name(static_cast<LanguageId>(99), false), "Rust");

  DocumentState doc = new_document_state();
  doc.buffer = piece_table_from_text("first\n中文ab");
  // The caret's column is a byte offset, while the bar shows characters counted from 1. The two
  // Chinese characters take 3 bytes each and the letter one, which makes 7 bytes but column 4.
  doc.caret = {1, 7};  // after "中文a": three characters
  EXPECT_EQ(status_caret_text(doc), "Ln 2, Col 4");
  doc.caret = {1, 999};  // past the line's end counts the whole line
  EXPECT_EQ(status_caret_text(doc), "Ln 2, Col 5");
  doc.caret = {7, 3};  // an unreadable line counts bytes
  EXPECT_EQ(status_caret_text(doc), "Ln 8, Col 4");
}

// ------------------------------------------------------------ status bar

TEST_F(Chrome, StatusBarShowsMessageCaretLanguageAndBranch) {
  gfx::RecordingRenderTarget t;
  state.status_text = "已保存";
  state.document.language = LanguageId::Markdown;
  state.markdown_preview = true;
  frame(t, draw_status_bar);
  // A reference into the state, not a copy: the second frame below refills the list, and the later
  // checks read the new items through it.
  const auto& drawn = state.chrome.status.drawn;
  ASSERT_EQ(drawn.size(), 6u);
  EXPECT_EQ(drawn[0].text, "已保存");
  EXPECT_EQ(drawn[2].text, "Ln 1, Col 1");
  EXPECT_EQ(drawn[4].text, "Markdown 预览");
  EXPECT_EQ(drawn[5].width, 0);  // no branch: no item, no icon
  EXPECT_EQ(drawn[5].icon, 255);
  for (const auto& text : {"已保存", "0 错误 0 警告", "Ln 1, Col 1", "UTF-8", "Markdown 预览"})
    EXPECT_TRUE(std::ranges::any_of(t.calls(), [&](const auto& c) { return c.op == "draw_text" && c.text == text; }))
        << text;
  // Items with something to show are held between 40 and 200 wide, however short or long their
  // text is. Hidden items keep a width of 0 and are left out of the check.
  for (const auto& item : drawn)
    if (item.width > 0) EXPECT_TRUE(item.width >= 40 && item.width <= 200) << item.text;
  EXPECT_EQ(state.chrome.status.items[0].text, "");  // the stored list stays as it was

  state.workspace.git.branch = "main";
  // An item with an icon and no text, to show that the least width of 40 applies to it too, even
  // though 60 is stored.
  state.chrome.status.items[3] = {"", 60, 1, static_cast<std::uint8_t>(IconId::File)};
  state.document.language = LanguageId::PlainText;
  frame(t, draw_status_bar);
  EXPECT_EQ(drawn[5].text, "main");
  EXPECT_EQ(drawn[5].icon, static_cast<std::uint8_t>(IconId::GitBranch));
  EXPECT_GE(drawn[5].width, 40);
  EXPECT_EQ(drawn[3].width, 40);  // an icon alone
  EXPECT_EQ(drawn[4].text, "Plain Text");
}

TEST_F(Chrome, StatusBarHoverHighlightsOnlyClickableHoveredItems) {
  const gfx::ColorF hover{0.845f, 0.94f, 0.895f, 1};
  struct Case {
    std::optional<std::uint64_t> hovered;
    std::size_t highlights;
  };
  // Item 0 is the message and cannot be clicked, so hovering it highlights nothing, while items 1
  // and 3 each get one highlight. Index 9 is past the six items and must be ignored, not looked
  // up.
  for (const Case c : {Case{std::nullopt, 0}, Case{0, 0}, Case{1, 1}, Case{3, 1}, Case{9, 0}}) {
    gfx::RecordingRenderTarget t;
    state.chrome.status.hovered = c.hovered;
    frame(t, draw_status_bar);
    EXPECT_EQ(count(t, "fill_rounded_rectangle", hover), c.highlights) << c.hovered.value_or(255);
  }
}

TEST_F(Chrome, StatusHitTestAndCursorUseTheDrawnWidths) {
  gfx::RecordingRenderTarget t;
  StatusBar& bar = state.chrome.status;
  bar.items[3].text = "LF";
  // Hit testing goes by the widths of the last drawn frame, so before the first frame there is
  // nothing to hit.
  EXPECT_EQ(status_bar_item_at(bar, 1250, 5, 1280), std::nullopt);  // nothing drawn yet
  frame(t, draw_status_bar);
  // Stored 60 wide, drawn at the least width, flush with the right gap.
  ASSERT_EQ(bar.drawn[3].width, 40);
  // 1280 - 10 - 40 = 1230. With the stored width of 60 the item would begin at 1210, so the point
  // 1228 tells the two apart: inside by the stored widths, outside by the drawn ones.
  const float x3 = 1230;
  EXPECT_EQ(status_item_at(bar.items, x3 - 2, 5, 1280), 3u);  // the stored widths would say so
  EXPECT_EQ(status_bar_item_at(bar, x3 - 2, 5, 1280), std::nullopt);
  EXPECT_EQ(status_bar_item_at(bar, x3 + 1, 5, 1280), 3u);

  // The return value says whether the hovered item changed, not whether something is hovered:
  // moving within item 3 gives false, and leaving it gives true again.
  EXPECT_TRUE(update_status_hover(bar, x3 + 1, 5, 1280));
  EXPECT_EQ(bar.hovered, 3u);
  EXPECT_FALSE(update_status_hover(bar, x3 + 2, 6, 1280));
  EXPECT_TRUE(update_status_hover(bar, x3 - 2, 5, 1280));
  EXPECT_EQ(bar.hovered, std::nullopt);

  // The status functions take y from the bar's own top, while region_cursor takes window
  // coordinates, so the bar's top has to be added for it.
  const float bar_top = state.layout.height - state.layout.status_bar_height;
  EXPECT_EQ(region_cursor(state, x3 + 1, bar_top + 5), platform::win::IDC_HAND);
  EXPECT_EQ(region_cursor(state, x3 - 2, bar_top + 5), platform::win::IDC_ARROW);
  EXPECT_EQ(region_cursor(state, 12, bar_top + 5), platform::win::IDC_ARROW);  // the message is not clickable
}

TEST_F(Chrome, LongStatusMessageIsCutTo200WithAnEllipsis) {
  // The two halves mix 3-byte and 1-byte characters, 500 bytes in all, so a cut that counted bytes
  // as characters would give a different width.
  std::string message;
  for (int i = 0; i < 100; ++i) message += "编";
  message += std::string(200, 'a');  // 300 characters
  state.status_text = message;
  gfx::CairoRenderTarget t({1280, 800}, 96.0f);
  frame(t, draw_status_bar);
  const StatusItem& item = state.chrome.status.drawn[0];
  // The cut text is at most 184 wide, so the item is at most 200 (by whole characters).
  EXPECT_LE(item.width, 200);
  // The cut drops whole characters, and at size 12 one of these is about 12 wide, so the item may
  // fall short of 200 by up to one character but no more.
  EXPECT_GT(item.width, 200 - 13);
  ASSERT_TRUE(item.text.ends_with("…"));
  EXPECT_LT(item.text.size(), message.size());
  const auto width = measure_text_width(*factory, item.text, 12, 400);
  ASSERT_TRUE(width);
  EXPECT_LE(*width, 184.5f);

  // Ink within the item, none between its cut text and the next item.
  const float y0 = 800 - state.layout.status_bar_height;
  bool ink_inside = false;
  // Text starts at x 10, and the next item begins 10 after this one ends. The separator is the
  // middle of that gap: for an item 200 wide the next one starts at 220 and the separator is at
  // 215.
  const float text_end = 10 + *width, separator = 10 + item.width + 10 - 5;
  for (float y = y0 + 2; y < 799; ++y) {
    // The background is sampled anew for each row, between the text and the separator, so the
    // check does not depend on all rows having the same colour.
    const Rgb row = rgb(t, separator - 2, y);
    for (float x = 10; x < text_end; ++x) ink_inside |= !near(rgb(t, x, y), row, 8);
    // Starts one pixel after the measured end, because the smoothed edge of the last glyph may
    // reach into it. The tolerance is tight here, since even faint ink would mean that the text
    // was not cut.
    for (float x = text_end + 1; x < separator - 1; ++x) EXPECT_TRUE(near(rgb(t, x, y), row, 1)) << x << "," << y;
  }
  EXPECT_TRUE(ink_inside);
}

// ------------------------------------------------------------ title bar

TEST(TitleBar, ButtonLayout) {
  // Three window buttons of 34 each run leftwards from the edge (1280 - 34 = 1246), then four icon
  // buttons of 26 (1178 - 26 = 1152). The separator lies 6 before the last of them, and the two
  // extra buttons continue from it in steps of 26.
  const TitleBarButtonLayout b = layout_title_bar_buttons(1280);
  EXPECT_EQ(b.close, 1246);
  EXPECT_EQ(b.maximize, 1212);
  EXPECT_EQ(b.minimize, 1178);
  EXPECT_EQ(b.account(), 1152);
  EXPECT_EQ(b.icon_buttons, (std::array<float, 4>{1152, 1126, 1100, 1074}));
  EXPECT_EQ(b.separator, 1068);
  EXPECT_EQ(b.extra, (std::array<float, 2>{1042, 1016}));
}

TEST_F(Chrome, TitleBarRecordsBackAndForwardAndHitsButtons) {
  gfx::RecordingRenderTarget t;
  frame(t, draw_title_bar);
  EXPECT_EQ(state.chrome.title.back_button_x, 16);  // no menu titles, no workspace
  EXPECT_EQ(state.chrome.title.forward_button_x, 42);

  // A name that cannot be measured takes 8 per byte: four Chinese characters, 96.
  state.workspace.root = std::filesystem::path("/home/u/项目名称/");
  factory->refuse = true;
  frame(t, draw_title_bar);
  EXPECT_EQ(state.chrome.title.back_button_x, 16 + 96 + 10);
  EXPECT_EQ(state.chrome.title.forward_button_x, 16 + 96 + 10 + 26);
  factory->refuse = false;
  frame(t, draw_title_bar);
  EXPECT_TRUE(std::ranges::any_of(t.calls(), [](const auto& c) { return c.op == "draw_text" && c.text == "项目名称"; }));

  // The root directory has no name to show, so the buttons move back to where they are without a
  // workspace. The hit cases below depend on this frame: back covers 16 to 42 and forward starts
  // at 42.
  state.workspace.root = std::filesystem::path("/");
  frame(t, draw_title_bar);
  EXPECT_EQ(state.chrome.title.back_button_x, 16);

  struct Case {
    float x, y;
    std::optional<TitleButton> expected;
  };
  const float H = state.layout.title_bar_height;
  // The window buttons fill the bar from its top down to H, which is exclusive, and own their left
  // edge: 1246 is close, 1245 is maximize. The icon buttons are inset, so y 1 misses the account
  // button, and x 1070 falls between the separator at 1068 and the first icon button at 1074.
  for (const Case& c : {Case{1279, 1, TitleButton::Close}, Case{1246, H - 1, TitleButton::Close},
                        Case{1245, 5, TitleButton::Maximize}, Case{1178, 5, TitleButton::Minimize},
                        Case{1160, 14, TitleButton::Account}, Case{1130, 14, TitleButton::Settings},
                        Case{1110, 14, TitleButton::ToggleRightPanel}, Case{1080, 14, TitleButton::ToggleSidebar},
                        Case{20, 14, TitleButton::Back}, Case{50, 14, TitleButton::Forward},
                        Case{1070, 14, std::nullopt}, Case{1160, 1, std::nullopt}, Case{600, 14, std::nullopt},
                        Case{1260, H, std::nullopt}}) {
    EXPECT_EQ(title_button_at(state, c.x, c.y), c.expected) << c.x << "," << c.y;
  }
  // In the title bar the cursor follows the recorded hover and not the point passed in: the same
  // point gives a hand and then an arrow once the hover is cleared.
  state.chrome.title.hovered = TitleButton::Settings;
  EXPECT_EQ(region_cursor(state, 1130, 14), platform::win::IDC_HAND);
  state.chrome.title.hovered.reset();
  EXPECT_EQ(region_cursor(state, 1130, 14), platform::win::IDC_ARROW);
}

TEST_F(Chrome, TitleBarButtonBackgrounds) {
  const gfx::ColorF hover{0.845f, 0.94f, 0.895f, 1}, dot{0.2f, 0.85f, 0.4f, 1};
  // The prefix matches plain and rounded rectangle fills alike, so the check does not care which
  // shape a button's background has. The left edge is enough to name the button.
  const auto hover_at = [&](const gfx::RecordingRenderTarget& t) {
    std::vector<float> xs;
    for (const auto& c : t.calls())
      if (c.op.starts_with("fill_r") && near(of(c.color), of(hover), 0)) xs.push_back(c.rect.left);
    return xs;
  };
  gfx::RecordingRenderTarget t;
  frame(t, draw_title_bar);
  EXPECT_TRUE(hover_at(t).empty());

  // The account button keeps its background while its menu is open.
  state.chrome.account_menu.open = true;
  // The target keeps recording over frames; without clearing it, the backgrounds of earlier frames
  // would be counted again.
  t.clear_calls();
  frame(t, draw_title_bar);
  EXPECT_EQ(hover_at(t), std::vector<float>{1152});

  // The update dot is drawn before the settings background, which covers it.
  state.chrome.account_menu.open = false;
  state.chrome.title.available_update = "1.2.0";
  state.chrome.title.hovered = TitleButton::Settings;
  t.clear_calls();
  frame(t, draw_title_bar);
  const auto& calls = t.calls();
  const auto dot_call = std::ranges::find_if(calls, [&](const auto& c) { return near(of(c.color), of(dot), 0); });
  const auto bg_call = std::ranges::find_if(calls, [&](const auto& c) { return near(of(c.color), of(hover), 0); });
  ASSERT_NE(dot_call, calls.end());
  ASSERT_NE(bg_call, calls.end());
  // Both iterators point into the same list of calls, so comparing them compares the order of
  // drawing.
  EXPECT_LT(dot_call, bg_call);
  EXPECT_EQ(dot_call->rect, (gfx::RectF{1128, 4, 1134, 10}));
}

TEST_F(Chrome, CloseHoverIsRedWithAWhiteGlyph) {
  const Rgb red = of({0.78f, 0.24f, 0.24f, 1});
  gfx::CairoRenderTarget t({1280, 800}, 96.0f);
  // Whether the glyph's box holds a pixel that passes `test`.
  const auto glyph_has = [&](auto test) {
    bool found = false;
    for (float y = 6; y < 22; ++y)
      for (float x = 1255; x < 1271; ++x) found |= test(rgb(t, x, y));
    return found;
  };
  // The limits are chosen so that the red background, about 199, 61, 61, passes neither test: it
  // has too little green and blue to be whitish and too much red to be dark. Only the glyph's own
  // pixels can decide the result.
  const auto whitish = [](Rgb c) { return c.r > 230 && c.g > 170 && c.b > 170; };
  const auto dark = [](Rgb c) { return c.r < 150; };
  frame(t, draw_title_bar);
  EXPECT_FALSE(near(rgb(t, 1248, 2), red, 10));
  EXPECT_TRUE(glyph_has(dark));  // at rest the glyph is grey-green

  state.chrome.title.hovered = TitleButton::Close;
  frame(t, draw_title_bar);
  // Two opposite corners of the button, both clear of the glyph, show that the red fills the whole
  // button and not just a patch behind the cross.
  EXPECT_TRUE(near(rgb(t, 1248, 2), red));
  EXPECT_TRUE(near(rgb(t, 1278, 26), red));
  EXPECT_TRUE(glyph_has(whitish));
  EXPECT_FALSE(glyph_has(dark));
  EXPECT_FALSE(near(rgb(t, 1244, 2), red, 10));  // the maximize button stays as it was
}

TEST_F(Chrome, MaximizedWindowShowsTheRestoreGlyph) {
  gfx::CairoRenderTarget t({1280, 800}, 96.0f);
  // The square of the maximize glyph has its corner at (1224, 9).
  // Rows of the bar differ (a gradient); x 1240 is clear of the glyph.
  const auto background = [&](float y) { return rgb(t, 1240, y); };
  frame(t, draw_title_bar);
  // At rest there is a single hollow square: the point up and left of it and the point within it
  // both show the bar, and only its corner is inked. After maximizing, the same two points must
  // change.
  EXPECT_TRUE(near(rgb(t, 1222, 7), background(7)));
  EXPECT_TRUE(near(rgb(t, 1230, 15), background(15)));
  EXPECT_FALSE(near(rgb(t, 1224, 9), background(9), 10));

  state.display.window_maximized = true;
  frame(t, draw_title_bar);
  EXPECT_FALSE(near(rgb(t, 1222, 7), background(7), 10));    // the back square's outline
  EXPECT_TRUE(near(rgb(t, 1230, 15), {255, 255, 255}, 1));   // the white front square
  EXPECT_FALSE(near(rgb(t, 1226, 11), background(11), 10));  // the front square's outline
}

// ------------------------------------------------------------ activity bar

TEST_F(Chrome, ActivityFadeQuantisesToEighths) {
  struct Case {
    float fade;
    float q;
  };
  // The fade is rounded to the nearest eighth, with halves going up: 0.06 * 8 = 0.48 gives 0,
  // while 0.0625 * 8 = 0.5 gives one eighth. Values outside 0 to 1 are clamped, and a NaN counts
  // as no fade.
  for (const Case c : {Case{0.06f, 0}, Case{0.07f, 0.125f}, Case{0.0625f, 0.125f}, Case{0.5f, 0.5f}, Case{1.7f, 1},
                       Case{-0.3f, 0}, Case{std::nanf(""), 0}})
    EXPECT_EQ(quantised_fade({c.fade}, 0), c.q) << c.fade;
  // An index beyond the list of fades reads as 0, so the list may be shorter than the list of
  // items.
  EXPECT_EQ(quantised_fade({}, 3), 0);
}

TEST_F(Chrome, ActivityHoverCardFromFadeSeventyHundredths) {
  state.activity_bar.items = {{"", false, ActivityKind::Explorer}, {"", true, ActivityKind::Terminal},
                              {"", false, ActivityKind::AiAssistant}};
  state.activity_bar.selected = 1;
  const float top = state.layout.title_bar_height, a = state.layout.activity_bar_width;
  const float px = a / 2, py = top + 6;  // inside item 0's card, clear of its icon
  gfx::CairoRenderTarget t({1280, 800}, 96.0f);

  // The pixel without a card is the reference for both later frames. A fade of 0.06 rounds to
  // nothing and must leave it exactly as it was.
  state.chrome.activity_fades = {0};
  frame(t, draw_activity_bar);
  const Rgb bare = rgb(t, px, py);
  state.chrome.activity_fades = {0.06f};
  frame(t, draw_activity_bar);
  EXPECT_TRUE(near(rgb(t, px, py), bare, 0));

  state.chrome.activity_fades = {0.07f};
  frame(t, draw_activity_bar);
  const Rgb card = of({0.845f, 0.94f, 0.895f, 1});
  // At a fade of one eighth the card covers with a tenth of its colour: 215 over a background of
  // 255 gives 229.5 + 21.5, which is 251.
  const auto blend = [](int under, int over) { return static_cast<int>(under * 0.9f + over * 0.1f + 0.5f); };
  const Rgb expected{blend(bare.r, card.r), blend(bare.g, card.g), blend(bare.b, card.b)};
  EXPECT_TRUE(near(rgb(t, px, py), expected, 1));
  EXPECT_FALSE(near(rgb(t, px, py), bare, 0));
}

TEST_F(Chrome, ActivitySelectionDragAndDropIndicator) {
  const gfx::ColorF accent{0.07f, 0.45f, 0.33f, 1}, dragged{0.4f, 0.6f, 1, 0.45f}, drop{1, 0.85f, 0.2f, 0.95f};
  state.activity_bar.items = {{"", false, ActivityKind::Explorer}, {"", false, ActivityKind::Terminal},
                              {"", true, ActivityKind::AiAssistant}};
  state.activity_bar.selected = 2;
  state.chrome.activity_fades = {0, 5, 0};  // the selection ignores its fade
  gfx::RecordingRenderTarget t;
  frame(t, draw_activity_bar);
  const float top = 28;
  std::vector<gfx::RectF> accents;
  for (const auto& c : t.calls())
    if (c.op == "fill_rounded_rectangle" && near(of(c.color), of(accent), 0)) accents.push_back(c.rect);
  // Items are 40 high, so item 2 spans top + 80 to top + 120, and the accent is a bar 20 high in
  // its middle. The whole list is compared, so the full fade of item 1 must not give it an accent
  // too.
  EXPECT_EQ(accents, std::vector<gfx::RectF>{(gfx::RectF{0, top + 90, 3, top + 110})});
  EXPECT_EQ(count(t, "fill_rectangle", dragged), 0u);

  state.activity_bar.custom_order_mode = true;
  state.activity_bar.drag = ActivityDrag{1, true, 3};  // past the last item
  t.clear_calls();
  frame(t, draw_activity_bar);
  std::vector<gfx::RectF> marks;
  for (const auto& c : t.calls())
    if (c.op == "fill_rectangle" && (near(of(c.color), of(dragged), 0) || near(of(c.color), of(drop), 0)))
      marks.push_back(c.rect);
  // The dragged item 1 is covered from top + 40 to top + 80. The drop mark is 3 high and centred
  // on the boundary before position 3, at top + 3 * 40 = top + 120. The list is in drawing order,
  // so the mark has to come after the dragged item.
  EXPECT_EQ(marks, (std::vector<gfx::RectF>{{0, top + 40, 32, top + 80}, {0, top + 118.5f, 32, top + 121.5f}}));
}

// ------------------------------------------------------------ account menu

TEST_F(Chrome, AccountMenuIs258HighAndRightAligned) {
  EXPECT_EQ(state.chrome.account_menu.display_name, platform::os::login_name());
  // A header of 40, six entries of 32 (192), two separators of 9 (18) and 8 left over at the
  // bottom make 258.
  EXPECT_EQ(account_menu_height(state.chrome.account_menu), 258);
  gfx::CairoRenderTarget t({1280, 800}, 96.0f);
  state.chrome.account_menu.open = true;
  // The frame is cleared to black, so that the light body of the menu can be told from what lies
  // below it.
  frame(t, draw_account_menu, {0, 0, 0, 1});
  // The account button is 24 high and centred in the bar of 28, so it ends at 26; the menu opens 4
  // below that.
  const float y = 24 + (28 - 24) / 2.0f + 4;  // 30
  ASSERT_EQ(state.chrome.account_menu.hit_region, (LayoutRect{1060, y, 220, 258}));
  // The menu's light body ends where its 258 rows do.
  float last_light = 0;
  for (float row = y; row < 800; ++row)
    if (rgb(t, 1160, row).r > 200) last_light = row;
  // The last of the 258 rows is y + 257; one row less is accepted, as the edge may be blended with
  // the black behind it.
  EXPECT_GE(last_light, y + 256);
  EXPECT_LE(last_light, y + 257);
  EXPECT_TRUE(near(rgb(t, 1160, y + 20), of({0, 0.47f, 0.83f, 1})));  // header

  // A narrow window keeps the menu 4 from the left edge.
  state.layout.width = 200;
  gfx::RecordingRenderTarget r;
  frame(r, draw_account_menu);
  // Aligned to the right, the menu would begin at 200 - 220 = -20, outside the window.
  EXPECT_EQ(state.chrome.account_menu.hit_region->x, 4);
}

TEST_F(Chrome, AccountMenuEntriesAndHover) {
  const gfx::ColorF blue{0, 0.47f, 0.83f, 1};
  gfx::RecordingRenderTarget t;
  AccountMenu& menu = state.chrome.account_menu;
  menu.display_name = "kelvra-dev";
  menu.hover = true;
  const float y = 30;
  struct Case {
    std::uint64_t hovered;
    std::optional<float> row_top;  // of the highlighted entry
  };
  // Separators have an index of their own: 2 is one, and hovering it highlights nothing. Entry 3
  // therefore comes after the header, two rows of 32 and a separator of 9. Entry 7 is the last, 32
  // above the end of all rows and separators.
  for (const Case c : {Case{2, std::nullopt}, Case{3, y + 40 + 64 + 9}, Case{0, y + 40}, Case{7, y + 40 + 192 + 18 - 32}}) {
    menu.hovered = c.hovered;
    t.clear_calls();
    frame(t, draw_account_menu);
    std::vector<float> tops;
    // The header has the same blue as a highlighted entry, but its top is at y itself, so the
    // comparison leaves it out.
    for (const auto& call : t.calls())
      if (call.op == "fill_rectangle" && near(of(call.color), of(blue), 0) && call.rect.top > y) tops.push_back(call.rect.top);
    EXPECT_EQ(tops, c.row_top ? std::vector<float>{*c.row_top} : std::vector<float>{}) << c.hovered;
  }
  // Reads the frame of the last case alone, because each case clears the calls first. A shortcut
  // comes right after the entry it belongs to.
  std::vector<std::string> texts;
  for (const auto& call : t.calls())
    if (call.op == "draw_text") texts.push_back(call.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"kelvra-dev", "Kelvra 设置", "Ctrl+Shift+,", "编辑器设置", "Ctrl+,",
                                             "帮助文档", "提交功能建议", "问题反馈", "退出登录"}));
}

// ------------------------------------------------------------ failures

TEST_F(Chrome, MissingBrushesOrFormatsSkipElements) {
  // The open menu and the workspace name give the drawing functions more to skip when something
  // cannot be created.
  state.chrome.account_menu.open = true;
  state.workspace.root = std::filesystem::path("/w/proj");
  const auto all = [](EditorState& s, gfx::RenderTarget& target) {
    draw_title_bar(s, target);
    draw_activity_bar(s, target);
    draw_status_bar(s, target);
    draw_account_menu(s, target);
  };
  gfx::RecordingRenderTarget no_brushes;
  // Drawn without the fixture's frame(), which would add a clear; this way the list of operations
  // can be compared whole. The failure count is far above what one frame creates, so no brush
  // succeeds halfway through.
  no_brushes.begin_draw();
  no_brushes.inject_create_failure(gfx::E_OUTOFMEMORY, 100000);
  all(state, no_brushes);
  EXPECT_EQ(no_brushes.end_draw(), gfx::S_OK);
  EXPECT_EQ(no_brushes.ops(), "begin_draw\nend_draw\n");

  factory->refuse = true;
  state.render = new_render_context(factory);  // no cached formats left
  gfx::RecordingRenderTarget no_formats;
  frame(no_formats, all);
  EXPECT_FALSE(std::ranges::any_of(no_formats.calls(), [](const auto& c) { return c.op == "draw_text"; }));
  // Missing formats take away the text alone: backgrounds and icons must still be drawn, so a
  // failure in one kind of resource does not blank the chrome.
  EXPECT_GT(no_formats.calls().size(), 20u);
  EXPECT_EQ(state.chrome.status.drawn[1].width, 40);  // unmeasured: the least width
}

// ------------------------------------------------------------ the sheet

TEST_F(Chrome, ScreenshotOfTheChrome) {
  state.status_text = "已打开 main.rs";
  state.workspace.root = std::filesystem::path("/home/u/kelvra-demo");
  state.chrome.title.available_update = "1.2.0";
  state.chrome.title.hovered = TitleButton::Close;
  state.chrome.status.items[5].text = "main";
  state.chrome.status.hovered = 1;
  state.document.language = LanguageId::Rust;
  state.activity_bar.items = {{"", false, ActivityKind::Explorer}, {"", false, ActivityKind::Terminal},
                              {"", true, ActivityKind::AiAssistant}};
  state.activity_bar.selected = 2;
  state.chrome.activity_fades = {0.6f, 0, 0};
  state.chrome.account_menu.open = true;
  state.chrome.account_menu.display_name = "kelvra";
  state.chrome.account_menu.hover = true;
  state.chrome.account_menu.hovered = 1;
  gfx::CairoRenderTarget t({1280, 800}, 96.0f);
  // The menu is drawn last because it hangs below the title bar and has to lie on top of whatever
  // is there.
  frame(t, [](EditorState& s, gfx::RenderTarget& target) {
    draw_title_bar(s, target);
    draw_activity_bar(s, target);
    draw_status_bar(s, target);
    draw_account_menu(s, target);
  });
  const auto dir = test::build_dir() / "screenshots";
  std::filesystem::create_directories(dir);
  // The picture is not compared with anything; the test only fails if it cannot be drawn or
  // written.
  ASSERT_TRUE(t.write_png(dir / "chrome.png"));
}

}  // namespace
