// The vertical two-colour gradient.
#include <gtest/gtest.h>

#include "platform/gfx/cairo_target.h"
#include "platform/gfx/recording_target.h"
#include "render/gradient.h"

using namespace kelvra;

namespace {
std::uint32_t red(std::uint32_t argb) { return argb >> 16 & 0xFF; }
std::uint32_t blue(std::uint32_t argb) { return argb & 0xFF; }
}  // namespace

TEST(Gradient, RunsBetweenItsOwnEndsAndClampsBeyondThem) {
  gfx::CairoRenderTarget t({4, 100}, 96.0f);
  t.begin_draw();
  t.clear({1, 1, 1, 1});
  // The rectangle covers rows 10-89; the colours change only between y 20 and 60.
  fill_linear_gradient(t, {0, 10, 4, 90}, 20, 60, {1, 0, 0, 1}, {0, 0, 1, 1});
  ASSERT_EQ(t.end_draw(), gfx::S_OK);

  EXPECT_EQ(t.pixel(1, 5), 0xFFFFFFFFu);   // outside the rectangle
  EXPECT_EQ(t.pixel(1, 12), 0xFFFF0000u);  // clamped to the top colour
  EXPECT_EQ(t.pixel(1, 19), 0xFFFF0000u);
  EXPECT_GT(red(t.pixel(1, 30)), blue(t.pixel(1, 30)));
  EXPECT_GT(red(t.pixel(1, 40)), 60u);
  EXPECT_GT(blue(t.pixel(1, 40)), 60u);
  EXPECT_LT(red(t.pixel(1, 50)), blue(t.pixel(1, 50)));
  EXPECT_EQ(t.pixel(1, 70), 0xFF0000FFu);  // clamped to the bottom colour
  EXPECT_EQ(t.pixel(1, 89), 0xFF0000FFu);
  EXPECT_EQ(t.pixel(1, 95), 0xFFFFFFFFu);
}

TEST(Gradient, DrawsOneRectangleOrNothingWhenItsResourcesFail) {
  gfx::RecordingRenderTarget rec;
  fill_linear_gradient(rec, {0, 10, 30, 40}, 0, 800, {0.895f, 0.963f, 0.93f, 1}, {0.82f, 0.94f, 0.88f, 1});
  ASSERT_EQ(rec.calls().size(), 1u);
  EXPECT_EQ(rec.calls()[0].op, "fill_rectangle");
  EXPECT_EQ(rec.calls()[0].rect, (gfx::RectF{0, 10, 30, 40}));
  EXPECT_EQ(rec.calls()[0].color, (gfx::ColorF{0.895f, 0.963f, 0.93f, 1}));

  // A refused resource draws nothing and does not fail the frame.
  gfx::CairoRenderTarget t({4, 4}, 96.0f);
  t.begin_draw();
  t.clear({1, 1, 1, 1});
  t.inject_create_failure(gfx::E_FAIL, 1);
  fill_linear_gradient(t, {0, 0, 4, 4}, 0, 4, {1, 0, 0, 1}, {0, 0, 1, 1});
  EXPECT_EQ(t.end_draw(), gfx::S_OK);
  EXPECT_EQ(t.pixel(2, 2), 0xFFFFFFFFu);
}
