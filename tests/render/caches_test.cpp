// Brush, text-format and text-layout caches, measuring, the editor font and
// the render-target slot.
#include <gtest/gtest.h>

#include <cmath>

#include "base/text.h"
#include "platform/gfx/cairo_target.h"
#include "platform/gfx/recording_target.h"
#include "render/brush_cache.h"
#include "render/render_context.h"

using namespace kelvra;

namespace {
// Forwards to a real factory, counts creations and can refuse them.
class CountingFactory : public gfx::TextFactory {
 public:
  // Shares ownership of the wrapped factory, so the real one lives at least as long as this
  // wrapper.
  explicit CountingFactory(std::shared_ptr<gfx::TextFactory> real) : real_(std::move(real)) {}
  // The count rises before either refusal is considered, so failed attempts are counted too. When
  // both flags are set, the error wins over the null format.
  Result<std::shared_ptr<gfx::TextFormat>> create_text_format(const gfx::TextFormatParams& p) override {
    ++formats;
    if (fail_formats) return fail("refused", static_cast<int>(gfx::E_FAIL));
    // A successful result holding a null pointer is a different case from an error: a caller that
    // only tests the result would go on to dereference null.
    if (null_formats) return std::shared_ptr<gfx::TextFormat>();
    return real_->create_text_format(p);
  }
  Result<std::shared_ptr<gfx::TextLayout>> create_text_layout(std::string_view t, const gfx::TextFormat& f, float w,
                                                              float h) override {
    ++layouts;
    if (fail_layouts) return fail("refused", static_cast<int>(gfx::E_FAIL));
    return real_->create_text_layout(t, f, w, h);
  }
  Result<std::shared_ptr<const gfx::TrimmingSign>> create_ellipsis_trimming_sign(const gfx::TextFormat& f) override {
    return real_->create_ellipsis_trimming_sign(f);
  }
  int formats = 0, layouts = 0;
  bool fail_formats = false, fail_layouts = false, null_formats = false;

 private:
  std::shared_ptr<gfx::TextFactory> real_;
};

class Caches : public ::testing::Test {
 protected:
  // The context gets the same factory object the test holds, so flags set halfway through a test
  // affect the caches at once. A fatal failure here keeps the test body from running with a null
  // factory.
  void SetUp() override {
    auto real = gfx::create_text_factory();
    ASSERT_TRUE(real);
    factory = std::make_shared<CountingFactory>(*real);
    ctx = new_render_context(factory);
  }
  std::shared_ptr<CountingFactory> factory;
  RenderContext ctx;
  gfx::RecordingRenderTarget target;
};
}  // namespace

TEST_F(Caches, BrushKeysPresetsAndTheBoundedMap) {
  // Each channel is scaled to 255 and rounded to nearest, then packed red, green, blue, alpha from
  // the top byte down: 0.985 gives 251.175, so 251, while 0.92 gives 234.6, so 235.
  EXPECT_EQ(brush_key({0.985f, 0.998f, 0.992f, 0.92f}), 251u << 24 | 254u << 16 | 253u << 8 | 235u);
  // Both alphas round to 128 (127.5 and 127.755), so colours that differ by less than a byte step
  // can share a brush.
  EXPECT_EQ(brush_key({0, 0, 0, 0.5f}), brush_key({0, 0, 0, 0.501f}));
  EXPECT_EQ(brush_key({-1, 2, 0, 1}), 0u << 24 | 255u << 16 | 0u << 8 | 255u);  // saturated per byte

  const auto& colors = preset_brush_colors();
  preload_brushes(ctx.brushes, target, colors);
  EXPECT_EQ(ctx.brushes.presets.size(), 16u);
  // A preset is found by its colour and returned as the very same brush; the map stays empty
  // because preset hits never reach it.
  auto b0 = get_brush(ctx.brushes, target, colors[0]);
  ASSERT_TRUE(b0);
  EXPECT_EQ(b0->get(), ctx.brushes.presets[0].second.get());
  EXPECT_TRUE(ctx.brushes.map.empty());

  // Preloading replaces the earlier sixteen presets instead of adding to them, and the repeated
  // red is kept once, which leaves two.
  const gfx::ColorF dup[] = {{1, 0, 0, 1}, {0, 1, 0, 1}, {1, 0, 0, 1}};
  preload_brushes(ctx.brushes, target, dup);
  EXPECT_EQ(ctx.brushes.presets.size(), 2u);

  // 64 distinct colours fill the map; the next miss empties it first.
  std::shared_ptr<gfx::Brush> held;
  // Steps of 1/255 in blue give 64 different key bytes, 0 to 63, and none of them equals the red
  // or green preset, so each one takes a place in the map.
  for (int i = 0; i < 64; ++i) {
    auto b = get_brush(ctx.brushes, target, {0, 0, i / 255.0f, 1});
    ASSERT_TRUE(b);
    if (i == 0) held = *b;
  }
  EXPECT_EQ(ctx.brushes.map.size(), 64u);
  auto again = get_brush(ctx.brushes, target, {0, 0, 0, 1});
  EXPECT_EQ(again->get(), held.get());  // a hit does not flush
  // This is the 65th colour: the full map is cleared first and then holds only the new brush.
  ASSERT_TRUE(get_brush(ctx.brushes, target, {0, 1, 1, 1}));
  EXPECT_EQ(ctx.brushes.map.size(), 1u);
  EXPECT_EQ(held->color.b, 0.0f);  // the caller's reference outlives the flush

  // A failed creation hands its code on to the caller and leaves no entry behind, so the map keeps
  // its single brush.
  target.inject_create_failure(gfx::E_OUTOFMEMORY);
  auto refused = get_brush(ctx.brushes, target, {0.5f, 0.5f, 0.5f, 1});
  ASSERT_FALSE(refused);
  EXPECT_EQ(static_cast<gfx::HResult>(refused.error().code), gfx::E_OUTOFMEMORY);
  EXPECT_EQ(ctx.brushes.map.size(), 1u);
}

TEST_F(Caches, FillRectColorFillsTheBandUnderTheRectangle) {
  target.begin_draw();
  // The band starts at the rectangle's bottom edge and is as thick as the last argument: bottom 40
  // with thickness 3 fills y 40 to 43 over the same x range.
  ASSERT_TRUE(fill_rect_color(target, ctx.brushes, {10, 20, 110, 40}, {1, 0, 0, 1}, 3));
  target.end_draw();
  // Beginning and ending the frame are recorded as well, which puts the fill at index 1 of three
  // calls.
  ASSERT_EQ(target.calls().size(), 3u);
  EXPECT_EQ(target.calls()[1].op, "fill_rectangle");
  EXPECT_EQ(target.calls()[1].rect, (gfx::RectF{10, 40, 110, 43}));
  EXPECT_EQ(target.calls()[1].color, (gfx::ColorF{1, 0, 0, 1}));
}

TEST_F(Caches, TextFormatKeysPresetsAndFlush) {
  // Sizes are cut down to whole tenths, not rounded, so 14.09 still gives 140. Negative sizes and
  // NaN become 0, and huge ones saturate at the largest 32-bit value.
  EXPECT_EQ(size_tenths(14.0f), 140u);
  EXPECT_EQ(size_tenths(14.05f), 140u);
  EXPECT_EQ(size_tenths(14.09f), 140u);
  EXPECT_EQ(size_tenths(-3.0f), 0u);
  EXPECT_EQ(size_tenths(std::nanf("")), 0u);
  EXPECT_EQ(size_tenths(1e30f), 4294967295u);

  auto a = get_text_format(ctx.formats, 14.0f, 400, 0, 0);
  auto b = get_text_format(ctx.formats, 14.05f, 400, 0, 0);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->get(), b->get());
  EXPECT_EQ(factory->formats, 1);
  EXPECT_FALSE(get_text_format(ctx.formats, -3.0f, 400, 0, 0));  // key 0; the format cannot be made
  EXPECT_EQ(ctx.formats.map.size(), 1u);

  reset_text_format_presets(ctx.formats, 14.0f);
  ASSERT_EQ(ctx.formats.presets.size(), 3u);
  EXPECT_EQ((*get_text_format(ctx.formats, 14.0f, 400, 2, 2))->text_alignment(), gfx::TextAlignment::Center);
  // The map still holds the 14-unit format made before the presets existed. Clearing it lets the
  // emptiness check below prove that the next request came from a preset.
  ctx.formats.map.clear();
  ASSERT_TRUE(get_text_format(ctx.formats, 14.0f, 400, 1, 0));
  EXPECT_TRUE(ctx.formats.map.empty());  // served by a preset
  ASSERT_TRUE(get_text_format(ctx.formats, 14.0f, 700, 0, 0));
  EXPECT_EQ(ctx.formats.map.size(), 1u);

  // The map starts with the one bold format, so 63 sizes from 20 to 82 fill it. The request for
  // size 9 then finds it full and empties it, while the presets stay untouched.
  for (int i = 0; ctx.formats.map.size() < 64; ++i) ASSERT_TRUE(get_text_format(ctx.formats, 20.0f + i, 400, 0, 0));
  ASSERT_TRUE(get_text_format(ctx.formats, 9.0f, 400, 0, 0));
  EXPECT_EQ(ctx.formats.map.size(), 1u);
  EXPECT_EQ(ctx.formats.presets.size(), 3u);

  factory->fail_formats = true;
  EXPECT_FALSE(get_text_format(ctx.formats, 33.0f, 400, 0, 0));
  // The old presets are dropped even when their replacements cannot be made, so no format of the
  // former size is left to be served.
  reset_text_format_presets(ctx.formats, 15.0f);
  EXPECT_TRUE(ctx.formats.presets.empty());
  factory->fail_formats = false;
  factory->null_formats = true;
  // A null format reported as success is turned into a pointer error, so callers that got a result
  // can dereference it.
  auto none = get_text_format(ctx.formats, 34.0f, 400, 0, 0);
  ASSERT_FALSE(none);
  EXPECT_EQ(static_cast<gfx::HResult>(none.error().code), gfx::E_POINTER);
}

TEST_F(Caches, EllipsisFormatIsSingleLineTrimmedAndMapOnly) {
  reset_text_format_presets(ctx.formats, 12.0f);
  auto e = ellipsis_text_format(ctx.formats, 600);
  ASSERT_TRUE(e);
  // The ellipsis format takes its size from the last preset reset, not from an argument.
  EXPECT_EQ((*e)->font_size(), 12.0f);
  EXPECT_EQ((*e)->paragraph_alignment(), gfx::ParagraphAlignment::Center);
  EXPECT_EQ((*e)->word_wrapping(), gfx::WordWrapping::NoWrap);
  EXPECT_EQ((*e)->trimming().granularity, gfx::TrimmingGranularity::Character);
  EXPECT_TRUE((*e)->has_trimming_sign());
  // The key holds the size in tenths, the weight, the two alignments and a final 1 that sets it
  // apart from the plain format with the same first four values.
  EXPECT_EQ(ctx.formats.map.count(TextFormatKey{120, 600, 0, 2, 1}), 1u);
  EXPECT_EQ(ellipsis_text_format(ctx.formats, 600)->get(), e->get());
  // A plain 12-DIP format of the same alignment is another entry.
  EXPECT_NE(get_text_format(ctx.formats, 12.0f, 600, 0, 2)->get(), e->get());
}

// A tree row's name longer than its box stays on its one line, cut at the
// box's edge, even in a format that wraps.
TEST_F(Caches, TrimmedLayoutsKeepToOneLine) {
  auto wrapping = get_text_format(ctx.formats, 12.0f, 400, 0, 2);
  ASSERT_TRUE(wrapping);
  // Without a wrapping format to begin with, the single line checked below would prove nothing
  // about the trimmed layout.
  ASSERT_EQ((*wrapping)->word_wrapping(), gfx::WordWrapping::Wrap);
  const std::string name = "a_very_long_file_name_that_goes_on_and_on_beyond_the_sidebar_width_for_sure.txt";
  auto layout = create_trimmed_text_layout(*factory, name, **wrapping, 120.0f, 18.0f);
  ASSERT_TRUE(layout);
  EXPECT_EQ((*layout)->metrics().line_count, 1u);
  EXPECT_LE((*layout)->metrics().height, 18.0f);
}

TEST_F(Caches, LayoutCacheGenerationsAndSizeKey) {
  auto fmt = *get_text_format(ctx.formats, 14.0f, 400, 0, 0);
  auto first = get_text_layout(ctx.layouts, "hello", *fmt, 100, 14.0f);
  ASSERT_TRUE(first);
  // A size difference of 0.005 reuses the layout, while 0.02 makes a new one. The new layout
  // replaces the old under the same text, so the count stays at one.
  EXPECT_EQ(get_text_layout(ctx.layouts, "hello", *fmt, 100, 14.005f)->get(), first->get());
  auto remade = get_text_layout(ctx.layouts, "hello", *fmt, 100, 14.02f);
  EXPECT_NE(remade->get(), first->get());
  EXPECT_EQ(ctx.layouts.current.size(), 1u);

  // The leftover "hello" entry would use one of the 256 places and start the new generation one
  // text too early.
  ctx.layouts.current.clear();
  for (int i = 0; i < 256; ++i) ASSERT_TRUE(get_text_layout(ctx.layouts, "t" + std::to_string(i), *fmt, 100, 14.02f));
  EXPECT_EQ(ctx.layouts.current.size(), 256u);
  // The 257th text turns the full generation into the previous one and begins a new one, so
  // recently used layouts survive for another round.
  ASSERT_TRUE(get_text_layout(ctx.layouts, "t256", *fmt, 100, 14.02f));
  EXPECT_EQ(ctx.layouts.current.size(), 1u);
  EXPECT_EQ(ctx.layouts.previous.size(), 256u);
  // The text "t7" now lives only in the previous generation. Finding it there must move it to the
  // current one without calling the factory, which the unchanged count shows.
  const int made = factory->layouts;
  ASSERT_TRUE(get_text_layout(ctx.layouts, "t7", *fmt, 100, 14.02f));
  EXPECT_EQ(factory->layouts, made);  // moved back, not remade
  EXPECT_EQ(ctx.layouts.previous.count("t7"), 0u);
  EXPECT_EQ(ctx.layouts.current.count("t7"), 1u);

  factory->fail_layouts = true;
  EXPECT_FALSE(get_text_layout(ctx.layouts, "new", *fmt, 100, 14.02f));
  EXPECT_EQ(ctx.layouts.current.count("new"), 0u);
}

TEST_F(Caches, FitTextEllipsis) {
  EXPECT_EQ(fit_text_ellipsis(*factory, "", 12, 400, 100), "");
  // Text that is not empty never shrinks to nothing: with no room for a letter, the ellipsis alone
  // is returned.
  EXPECT_EQ(fit_text_ellipsis(*factory, "abc", 12, 400, 0), "\u2026");
  EXPECT_EQ(fit_text_ellipsis(*factory, "abcdef", 12, 400, 3), "\u2026");
  EXPECT_EQ(fit_text_ellipsis(*factory, "abc", 12, 400, 500), "abc");
  const std::string cut = fit_text_ellipsis(*factory, "abcdefghijklmnopqrstuvwxyz", 12, 400, 60);
  // The ellipsis takes three bytes in UTF-8, so a longer result means at least one letter was kept
  // before it.
  ASSERT_GT(cut.size(), 3u);
  EXPECT_EQ(cut.substr(cut.size() - 3), "\u2026");
  EXPECT_LE(*measure_text_width(*factory, cut, 12, 400), 60.0f);
  // These characters take three bytes each, so a cut at a byte position could split one; the
  // result must still be valid UTF-8.
  const std::string chinese = fit_text_ellipsis(*factory, "中文字符很长的标签名称", 12, 400, 50);
  EXPECT_TRUE(kelvra::utf8_valid(chinese));

  // Without a working factory every character counts 0.62 × size: with size 10
  // and width 40, n fits when 6.2 n ≤ 40 − 6.2, so n = 5.
  factory->fail_formats = true;
  EXPECT_EQ(fit_text_ellipsis(*factory, "abcdefghij", 10, 400, 40), "abcde\u2026");
  // Measuring reports the failure instead of falling back to the estimate that fitting uses.
  EXPECT_FALSE(measure_text_width(*factory, "x", 10, 400));
  EXPECT_FALSE(text_position_x(*factory, "x", 0));
}

TEST_F(Caches, TextPositionX) {
  // The position function takes no font size, so the comparison shows that it works at size 11 and
  // weight 400.
  const float w = *measure_text_width(*factory, "ab", 11, 400);
  EXPECT_NEAR(*text_position_x(*factory, "ab", 2), w, 0.05f);
  EXPECT_NEAR(*text_position_x(*factory, "ab", 99), w, 0.05f);  // clamped to the end
  EXPECT_FLOAT_EQ(*text_position_x(*factory, "ab", 0), 0.0f);
}

TEST_F(Caches, EditorFontSizeAndScale) {
  auto m = new_editor_font_metrics(factory);
  ASSERT_TRUE(m);
  // The line height is 1.5 times the size, here 14 × 1.5 = 21.
  EXPECT_FLOAT_EQ(m->line_height, 21.0f);
  EXPECT_NEAR(m->cell_width, 14 * 0.602f, 0.3f);

  // Sizes are clamped to the range 8 to 72.
  set_font_size(*m, 100);
  EXPECT_FLOAT_EQ(m->size, 72.0f);
  set_font_size(*m, 7);
  EXPECT_FLOAT_EQ(m->size, 8.0f);
  // A change of 0.005 is too small to count, so no new format is requested.
  const int made = factory->formats;
  set_font_size(*m, 8.005f);
  EXPECT_EQ(factory->formats, made);
  set_font_size(*m, 14);

  auto before = m->format;
  set_font_scale(*m, 1.005f);
  EXPECT_EQ(m->format, before);
  // The scale multiplies both format size and line height: 14 × 1.5 = 21 for the font, and 21 ×
  // 1.5 = 31.5 for the line.
  set_font_scale(*m, 1.5f);
  EXPECT_FLOAT_EQ(m->format->font_size(), 21.0f);
  EXPECT_FLOAT_EQ(m->line_height, 14 * 2.25f);

  // A format that cannot be made keeps the old one; the sizes still follow.
  factory->fail_formats = true;
  before = m->format;
  set_font_size(*m, 20);
  EXPECT_EQ(m->format, before);
  EXPECT_FLOAT_EQ(m->line_height, 20 * 1.5f * 1.5f);
}

TEST_F(Caches, RenderTargetSlotAndRelease) {
  gfx::ImageTargetFactory images;
  // At 144 DPI one unit is 1.5 pixels, so 300 pixels are 200 units wide.
  auto slot = create_hwnd_render_target(images, 0, 300, 200, 144);
  ASSERT_TRUE(slot);
  EXPECT_FLOAT_EQ(slot->target->dpi(), 144.0f);
  EXPECT_FLOAT_EQ(slot->target->size().width, 200.0f);
  ASSERT_TRUE(resize_render_target(*slot, 400, 250));
  EXPECT_EQ(slot->pixel_width, 400u);

  slot->target->begin_draw();
  EXPECT_FALSE(resize_render_target(*slot, 10, 10));  // refused inside a frame
  EXPECT_EQ(slot->pixel_width, 400u);
  // The code asking for a new target must reach the caller unchanged.
  slot->target->inject_end_draw_failure(gfx::D2DERR_RECREATE_TARGET);
  EXPECT_EQ(end_draw(*slot->target), gfx::D2DERR_RECREATE_TARGET);

  ctx.target = *slot;
  preload_brushes(ctx.brushes, *ctx.target.target, preset_brush_colors());
  ASSERT_TRUE(get_brush(ctx.brushes, *ctx.target.target, {0.3f, 0.3f, 0.3f, 1}));
  reset_text_format_presets(ctx.formats, 14);
  auto fmt = *get_text_format(ctx.formats, 13, 400, 0, 0);
  ASSERT_TRUE(get_text_layout(ctx.layouts, "kept", *fmt, 100, 14));
  // Releasing drops the target, brushes and formats, presets included, but keeps the text layouts.
  release_cached_resources(ctx);
  EXPECT_TRUE(ctx.target.empty());
  EXPECT_TRUE(ctx.brushes.presets.empty());
  EXPECT_TRUE(ctx.brushes.map.empty());
  EXPECT_TRUE(ctx.formats.presets.empty());
  EXPECT_TRUE(ctx.formats.map.empty());
  EXPECT_EQ(ctx.layouts.current.count("kept"), 1u);

  // Products are in pixels, 1280 × 1.5 = 1920; negative and NaN sizes give 0 instead of being cast
  // to an unsigned value.
  EXPECT_EQ(to_pixels(1280, 1.5f), 1920u);
  EXPECT_EQ(to_pixels(-4, 1), 0u);
  EXPECT_EQ(to_pixels(std::nanf(""), 1), 0u);
}
