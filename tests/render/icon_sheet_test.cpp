// Every icon drawn into one sheet (build/test/screenshots/icons.png) at 48, 24
// and 16 units, dark on light and light on dark, to be looked at; each icon
// must leave ink in its cell.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/gfx/cairo_target.h"
#include "render/icons.h"
#include "support/test_support.h"

using namespace kelvra;

TEST(IconSheet, EveryIconDrawsVisiblyIntoTheSheet) {
  constexpr std::uint32_t kColumns = 8, kCellW = 150, kCellH = 96;
  // Rounds up so that a partly filled last row still gets space: nine icons would need (9 + 7) / 8
  // = 2 rows.
  constexpr std::uint32_t kRows = (kIconCount + kColumns - 1) / kColumns;
  const gfx::ColorF light{0.96f, 0.975f, 0.965f, 1}, dark{0.13f, 0.15f, 0.17f, 1};
  const gfx::ColorF ink{0.1f, 0.16f, 0.13f, 1}, pale{0.92f, 0.94f, 0.93f, 1};

  auto factory = gfx::create_text_factory();
  ASSERT_TRUE(factory);
  gfx::TextFormatParams params;
  params.size = 11;
  auto format = (*factory)->create_text_format(params);
  ASSERT_TRUE(format);

  IconCache cache;
  build_svg_icon(cache);
  BrushCache brushes;
  // At 96 DPI one unit is one pixel, so the ink check below can use the drawing coordinates as
  // pixel positions.
  gfx::CairoRenderTarget t({kColumns * kCellW, kRows * kCellH}, 96.0f);
  auto ink_brush = t.create_solid_color_brush(ink);
  auto pale_brush = t.create_solid_color_brush(pale);
  auto light_brush = t.create_solid_color_brush(light);
  auto dark_brush = t.create_solid_color_brush(dark);
  ASSERT_TRUE(ink_brush && pale_brush && light_brush && dark_brush);

  t.begin_draw();
  t.clear({1, 1, 1, 1});
  for (std::size_t c = 0; c < kIconCount; ++c) {
    const auto icon = static_cast<IconId>(c);
    // Cells run left to right, then down: icon 10 lands in column 2 of row 1, at x 300, y 96.
    const float x = static_cast<float>(c % kColumns * kCellW), y = static_cast<float>(c / kColumns * kCellH);
    // Each large swatch is 60 units square and leaves 6 units of plain ground around its 48-unit
    // icon. The ink check relies on that margin.
    t.fill_rectangle({x + 2, y + 2, x + 62, y + 62}, **light_brush);
    t.fill_rectangle({x + 64, y + 2, x + 124, y + 62}, **dark_brush);
    draw_glyph_icon(cache, brushes, t, icon, x + 8, y + 8, 48, 48, **ink_brush);
    draw_glyph_icon(cache, brushes, t, icon, x + 70, y + 8, 48, 48, **pale_brush);
    // A narrow light strip shows the icon at 20 and 16 units, where thin strokes are hardest to
    // read.
    t.fill_rectangle({x + 126, y + 2, x + 148, y + 62}, **light_brush);
    draw_glyph_icon(cache, brushes, t, icon, x + 127, y + 6, 20, 20, **ink_brush);
    draw_glyph_icon(cache, brushes, t, icon, x + 129, y + 38, 16, 16, **ink_brush);
    t.draw_text(std::to_string(c) + " " + std::string(icon_def(icon).name), **format, {x + 2, y + 66, x + kCellW, y + 90},
                **ink_brush);
  }
  ASSERT_EQ(t.end_draw(), gfx::S_OK);

  const auto dir = test::build_dir() / "screenshots";
  std::filesystem::create_directories(dir);
  // The sheet is written before the ink is checked, so it can still be looked at when an icon
  // fails.
  ASSERT_TRUE(t.write_png(dir / "icons.png"));

  // Ink in each light and each dark swatch: no icon may draw nothing.
  auto differing = [&](std::uint32_t x0, std::uint32_t y0) {
    // The starting corner lies 2 units inside the swatch and 4 outside the icon box, so its pixel
    // gives the plain ground colour.
    const std::uint32_t ground = t.pixel(x0, y0);
    int n = 0;
    // The 56-pixel window covers the whole icon box yet ends 2 pixels short of the swatch's edge,
    // so nothing outside the swatch counts as ink.
    for (std::uint32_t y = y0; y < y0 + 56; ++y)
      for (std::uint32_t x = x0; x < x0 + 56; ++x) n += t.pixel(x, y) != ground;
    return n;
  };
  for (std::size_t c = 0; c < kIconCount; ++c) {
    const std::uint32_t x = c % kColumns * kCellW, y = c / kColumns * kCellH;
    EXPECT_GT(differing(x + 4, y + 4), 60) << icon_def(static_cast<IconId>(c)).name << " on light";
    EXPECT_GT(differing(x + 66, y + 4), 60) << icon_def(static_cast<IconId>(c)).name << " on dark";
  }
}
