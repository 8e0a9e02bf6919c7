// Text formats and layouts over Pango: metrics and hit tests in UTF-16
// positions for Latin, CJK and emoji; alignment, wrapping, trimming, ranges.
#include <gtest/gtest.h>

#include <utility>

#include "platform/gfx/cairo_target.h"
#include "platform/gfx/text.h"

namespace gfx = kelvra::platform::gfx;

namespace {
class TextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto f = gfx::create_text_factory();
    ASSERT_TRUE(f) << f.error().message;
    factory = *f;
    format = make_format(14.0f);
  }
  std::shared_ptr<gfx::TextFormat> make_format(float size, std::string family = "Consolas") {
    gfx::TextFormatParams p;
    p.family = std::move(family);
    p.size = size;
    return *factory->create_text_format(p);
  }
  std::shared_ptr<gfx::TextLayout> layout(std::string_view text, float w = 10000, float h = 1000,
                                          const gfx::TextFormat* fmt = nullptr) {
    auto l = factory->create_text_layout(text, fmt ? *fmt : *format, w, h);
    EXPECT_TRUE(l);
    return *l;
  }
  std::shared_ptr<gfx::TextFactory> factory;
  std::shared_ptr<gfx::TextFormat> format;
};
}  // namespace

TEST_F(TextTest, LatinMetricsCountTrailingSpaceOnlyInTheWideWidth) {
  const float w1 = layout("W")->metrics().width;
  EXPECT_NEAR(w1, 14.0f * 0.602f, 0.3f);  // the monospace face's advance
  auto m = layout("abc  ")->metrics();
  EXPECT_NEAR(m.width, 3 * w1, 0.05f);
  EXPECT_NEAR(m.width_including_trailing_whitespace, 5 * w1, 0.05f);
  EXPECT_EQ(m.line_count, 1u);
  EXPECT_GT(m.height, 14.0f);
  EXPECT_EQ(layout("")->metrics().line_count, 1u);
}

// The widest line, each without its trailing white space, whatever line it
// is and whatever script runs on it.
TEST_F(TextTest, WidthIsTheWidestLineWithoutTrailingSpace) {
  const float w1 = layout("W")->metrics().width;
  const float han = layout("\xE4\xB8\xAD")->metrics().width;
  struct Case {
    const char* text;
    float width;
  } cases[] = {
      {"ab\nabcd   \nabc", 4 * w1},
      {"abcdef  \n\n   \nab", 6 * w1},
      {"a\n\xE4\xB8\xAD\xE4\xB8\xAD \nab", 2 * han},
      {"  \n \n", 0},
  };
  for (const auto& c : cases) EXPECT_NEAR(layout(c.text)->metrics().width, c.width, 0.05f) << c.text;
  // Wrapped lines count one by one.
  EXPECT_NEAR(layout("aaaa bbbbbbbb cc", 10 * w1)->metrics().width, 8 * w1, 0.05f);
}

// Digits and '#' have emoji forms; they must stay in the text face, one column
// each, or status texts such as "UTF-8" and "Ln 1, Col 1" show wide gaps.
// A range's boxes, one per line it wraps onto, lie where the hit tests of
// its first and last character on each line put them.
TEST_F(TextTest, ARangeWrappedOverLinesHasABoxPerLine) {
  auto l = layout("intro \xE4\xB8\xAD" "aaa bbb ccc ddd eee fff ggg tail", 14.0f * 0.602f * 12, 1000);
  const std::uint32_t start = 6, length = 27;  // from 中 to the end of "ggg"
  const auto boxes = l->hit_test_text_range(start, length);
  ASSERT_GE(boxes.size(), 2u);
  std::uint32_t pos = start;
  for (const gfx::HitTestMetrics& b : boxes) {
    EXPECT_EQ(b.text_position, pos);
    const auto first = l->hit_test_text_position(pos, false);
    const auto last = l->hit_test_text_position(pos + b.length - 1, true);
    EXPECT_NEAR(b.left, first.point_x, 0.05f);
    EXPECT_NEAR(b.left + b.width, last.point_x, 0.05f);
    EXPECT_FLOAT_EQ(b.top, first.metrics.top);
    EXPECT_FLOAT_EQ(b.height, first.metrics.height);
    if (&b != &boxes.back())
      EXPECT_GT(l->hit_test_text_position(pos + b.length, false).metrics.top, b.top + 1) << "the next line";
    pos += b.length;
  }
  EXPECT_EQ(pos, start + length);
  EXPECT_TRUE(l->hit_test_text_range(3, 0).empty());
  EXPECT_TRUE(l->hit_test_text_range(l->text_length(), 5).empty());
}

TEST_F(TextTest, DigitsKeepTheMonospaceAdvance) {
  const float w1 = layout("W")->metrics().width;
  EXPECT_NEAR(layout("UTF-8 0#*")->metrics().width, 9 * w1, 0.05f);
  EXPECT_NEAR(layout("0123456789")->metrics().width, 10 * w1, 0.05f);
}

TEST_F(TextTest, CjkAndEmojiPositionsAreUtf16AndAgreeWithHitTests) {
  const float latin = layout("a")->metrics().width;
  // "a中😀b": positions a=0, 中=1, 😀=2..3 (surrogate pair), b=4.
  auto l = layout("a\xE4\xB8\xAD\xF0\x9F\x98\x80" "b");
  EXPECT_EQ(l->text_length(), 5u);
  const float x0 = l->hit_test_text_position(0, false).point_x;
  const float x1 = l->hit_test_text_position(1, false).point_x;
  const float x2 = l->hit_test_text_position(2, false).point_x;
  const float x4 = l->hit_test_text_position(4, false).point_x;
  const float end = l->hit_test_text_position(5, false).point_x;
  EXPECT_FLOAT_EQ(x0, 0.0f);
  EXPECT_NEAR(x1, latin, 0.05f);
  const float cjk = x2 - x1;
  EXPECT_GT(cjk, 1.5f * latin);  // a CJK character is about two columns wide
  EXPECT_LT(cjk, 2.2f * latin);
  EXPECT_GT(x4 - x2, latin);     // the emoji is wide too
  EXPECT_NEAR(end - x4, latin, 0.05f);
  EXPECT_NEAR(l->metrics().width, end, 0.05f);

  auto emoji = l->hit_test_text_position(2, false).metrics;
  EXPECT_EQ(emoji.text_position, 2u);
  EXPECT_EQ(emoji.length, 2u);
  // A position between the surrogate halves stands for the whole character.
  EXPECT_EQ(l->hit_test_text_position(3, false).metrics.text_position, 2u);
  EXPECT_NEAR(l->hit_test_text_position(2, true).point_x, x4, 0.05f);

  struct Probe {
    float x;
    std::uint32_t pos;
    bool trailing;
  };
  const Probe probes[] = {{x1 + cjk * 0.25f, 1, false}, {x1 + cjk * 0.75f, 1, true},
                          {(x2 + x4) / 2 - 1, 2, false}, {x4 + 1, 4, false}};
  for (const auto& p : probes) {
    auto h = l->hit_test_point(p.x, 5);
    EXPECT_EQ(h.metrics.text_position, p.pos) << p.x;
    EXPECT_EQ(h.is_trailing_hit, p.trailing) << p.x;
    EXPECT_TRUE(h.is_inside) << p.x;
  }
  auto past = l->hit_test_point(end + 50, 5);
  EXPECT_FALSE(past.is_inside);
  EXPECT_EQ(past.metrics.text_position, 4u);
  EXPECT_TRUE(past.is_trailing_hit);
}

TEST_F(TextTest, AlignmentWrappingAndTrimming) {
  auto centred = make_format(14.0f);
  centred->set_text_alignment(gfx::TextAlignment::Center);
  centred->set_paragraph_alignment(gfx::ParagraphAlignment::Center);
  auto c = layout("abcd", 200, 100, centred.get());
  auto m = c->metrics();
  EXPECT_NEAR(m.left, (200 - m.width_including_trailing_whitespace) / 2, 0.5f);
  EXPECT_NEAR(m.top, (100 - m.height) / 2, 0.5f);
  EXPECT_NEAR(c->hit_test_text_position(0, false).point_x, m.left, 0.5f);

  const std::string long_text = "alpha beta gamma delta epsilon zeta eta theta";
  EXPECT_GT(layout(long_text, 80, 1000)->metrics().line_count, 2u);
  auto nowrap = make_format(14.0f);
  nowrap->set_word_wrapping(gfx::WordWrapping::NoWrap);
  EXPECT_EQ(layout(long_text, 80, 1000, nowrap.get())->metrics().line_count, 1u);

  auto ellipsis = make_format(12.0f);
  ellipsis->set_word_wrapping(gfx::WordWrapping::NoWrap);
  ellipsis->set_trimming({gfx::TrimmingGranularity::Character, 0, 0}, *factory->create_ellipsis_trimming_sign(*ellipsis));
  auto trimmed = layout(long_text, 80, 20, ellipsis.get());
  EXPECT_LE(trimmed->metrics().width_including_trailing_whitespace, 80.5f);
  EXPECT_EQ(trimmed->metrics().line_count, 1u);
}

TEST_F(TextTest, WeightOverARangeWidensProportionalText) {
  auto sans = make_format(20.0f, "Segoe UI");
  auto l = layout("Wide words", 10000, 1000, sans.get());
  const float before = l->metrics().width;
  EXPECT_EQ(l->set_font_weight(700, {0, 4}), gfx::S_OK);
  EXPECT_GT(l->metrics().width, before + 0.5f);
  EXPECT_NE(l->set_font_weight(0, {0, 4}), gfx::S_OK);
}

TEST_F(TextTest, InvalidFormatsAndLayoutsAreRefused) {
  gfx::TextFormatParams p;
  p.size = -3;
  EXPECT_FALSE(factory->create_text_format(p));
  p.size = std::numeric_limits<float>::quiet_NaN();
  EXPECT_FALSE(factory->create_text_format(p));
  EXPECT_FALSE(factory->create_text_layout("x", *format, -1, 10));
}

TEST_F(TextTest, TextIsDrawnUnclippedAndEmojiInColour) {
  gfx::CairoRenderTarget t({200, 60}, 96);
  auto black = *t.create_solid_color_brush({0, 0, 0, 1});
  t.begin_draw();
  t.clear({1, 1, 1, 1});
  // The layout box is 10 × 10; the wrapped text runs on below it.
  t.draw_text(std::string_view("WWWWWWWW"), *format, {0, 0, 10, 10}, *black);
  t.draw_text(std::string_view("\xF0\x9F\x98\x80"), *make_format(30.0f), {120, 10, 200, 60}, *black);
  ASSERT_EQ(t.end_draw(), gfx::S_OK);
  auto img = t.snapshot();
  bool ink_past_box = false, coloured = false;
  for (std::uint32_t y = 20; y < 60; ++y)
    for (std::uint32_t x = 0; x < 12; ++x) ink_past_box = ink_past_box || (img.pixel(x, y) & 0xFF) < 128;
  for (std::uint32_t y = 10; y < 60; ++y)
    for (std::uint32_t x = 120; x < 200; ++x) {
      const std::uint32_t p = img.pixel(x, y);
      const int r = p >> 16 & 0xFF, g = p >> 8 & 0xFF, b = p & 0xFF;
      coloured = coloured || (r > 150 && g > 100 && b < 80);  // the face's yellow
    }
  EXPECT_TRUE(ink_past_box);
  EXPECT_TRUE(coloured);
}

// draw_text keeps layouts across frames: a change of the format, the box or
// the text after a draw is drawn as it now is, never from a stale layout.
TEST_F(TextTest, DrawnTextFollowsChangesToItsFormatBoxAndText) {
  gfx::CairoRenderTarget t({200, 30}, 96);
  auto black = *t.create_solid_color_brush({0, 0, 0, 1});
  auto fmt = make_format(14.0f);
  fmt->set_word_wrapping(gfx::WordWrapping::NoWrap);
  // The columns with ink, leftmost and rightmost.
  auto ink = [&](std::string_view text, float box_width) {
    t.begin_draw();
    t.clear({1, 1, 1, 1});
    t.draw_text(text, *fmt, {0, 0, box_width, 30}, *black);
    EXPECT_EQ(t.end_draw(), gfx::S_OK);
    const auto img = t.snapshot();
    int left = -1, right = -1;
    for (std::uint32_t x = 0; x < 200; ++x)
      for (std::uint32_t y = 0; y < 30; ++y)
        if ((img.pixel(x, y) & 0xFF) < 128) {
          if (left < 0) left = static_cast<int>(x);
          right = static_cast<int>(x);
        }
    return std::pair{left, right};
  };
  const auto leading = ink("abcd", 200);
  ASSERT_GE(leading.first, 0) << "nothing drawn";
  EXPECT_LT(leading.first, 5);
  fmt->set_text_alignment(gfx::TextAlignment::Trailing);
  const auto trailing = ink("abcd", 200);
  EXPECT_GT(trailing.first, 150) << "a layout of the leading alignment was reused";
  const auto narrow = ink("abcd", 120);
  EXPECT_LT(narrow.second, 121);
  EXPECT_GT(narrow.second, 110) << "a layout of the wider box was reused";
  const auto longer = ink("abcdefgh", 120);
  EXPECT_LT(longer.first, narrow.first - 20) << "a layout of the shorter text was reused";
}
