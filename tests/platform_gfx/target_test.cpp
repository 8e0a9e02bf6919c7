// The cairo back buffer and the recording target: partial redraws, clips and
// layers, frame results, bitmaps, geometries, PNG output.
#include <cairo.h>
#include <gtest/gtest.h>

#include <functional>
#include <span>
#include <vector>

#include "platform/gfx/cairo_target.h"
#include "platform/gfx/recording_target.h"
#include "support/test_support.h"

namespace gfx = kelvra::platform::gfx;
using gfx::ColorF;
using gfx::RectF;

namespace {
// Pixels read back as 0xAARRGGBB. These colours are opaque, so premultiplied and plain alpha give
// the same value and the tests can compare exactly.
constexpr std::uint32_t kRed = 0xFFFF0000, kBlue = 0xFF0000FF, kWhite = 0xFFFFFFFF;

// The result is dereferenced without a check, so this is only for brushes that must succeed. A
// test that expects creation to fail calls create_solid_color_brush itself and looks at the
// result.
std::shared_ptr<gfx::Brush> solid(gfx::RenderTarget& t, ColorF c) { return *t.create_solid_color_brush(c); }

// One full frame of opaque red.
void paint_red(gfx::CairoRenderTarget& t) {
  // A failed ASSERT in here returns from this helper alone; the calling test records the failure
  // but runs on.
  t.begin_draw();
  t.clear({1, 0, 0, 1});
  ASSERT_EQ(t.end_draw(), gfx::S_OK);
}
}  // namespace

// Each case paints a red frame, then fills far past the target's edges in blue under a clip. Red
// left outside the clip shows both that the clip held and that the second frame started from the
// first one's pixels.
TEST(CairoTarget, PartialRedrawLeavesPixelsOutsideTheClip) {
  struct Case {
    float dpi;
    gfx::AntialiasMode mode;
    RectF clip;                    // DIPs
    // Clip edges scale by dpi / 96 and the far edge is exclusive: at 144 dpi, 10 to 20 DIPs
    // becomes 15 to 30, so the last pixel inside is 29. The clips are squares on the diagonal, so
    // one pair of numbers serves for x and y.
    std::uint32_t in_x0, in_x1;    // first and last device pixel inside
  };
  const Case cases[] = {
      {96, gfx::AntialiasMode::Aliased, {10, 10, 30, 30}, 10, 29},
      {144, gfx::AntialiasMode::Aliased, {10, 10, 20, 20}, 15, 29},
      {96, gfx::AntialiasMode::PerPrimitive, {10, 10, 30, 30}, 10, 29},
  };
  for (const auto& c : cases) {
    // The size is in device pixels whatever the dpi, so (99, 99) is the last pixel in the 144 dpi
    // case too.
    gfx::CairoRenderTarget t({100, 100}, c.dpi);
    paint_red(t);
    t.begin_draw();
    t.push_axis_aligned_clip(c.clip, c.mode);
    t.fill_rectangle({0, 0, 1000, 1000}, *solid(t, {0, 0, 1, 1}));
    t.pop_axis_aligned_clip();
    ASSERT_EQ(t.end_draw(), gfx::S_OK);
    EXPECT_EQ(t.pixel(c.in_x0, c.in_x0), kBlue) << c.dpi;
    EXPECT_EQ(t.pixel(c.in_x1, c.in_x1), kBlue) << c.dpi;
    // Only x steps out of the clip here while y stays on a row inside it, so the left and right
    // edges are tested by themselves.
    EXPECT_EQ(t.pixel(c.in_x0 - 1, c.in_x0), kRed) << c.dpi;
    EXPECT_EQ(t.pixel(c.in_x1 + 1, c.in_x1), kRed) << c.dpi;
    EXPECT_EQ(t.pixel(99, 99), kRed) << c.dpi;
  }
}

TEST(CairoTarget, LayerMaskOfUnitedRectanglesLimitsDrawing) {
  gfx::CairoRenderTarget t({100, 100}, 96);
  paint_red(t);
  // The first two squares overlap from 10 to 20 and the third stands apart, so the mask is neither
  // one rectangle nor its own bounding box.
  const std::shared_ptr<const gfx::Geometry> parts[] = {gfx::create_rectangle_geometry({0, 0, 20, 20}),
                                                        gfx::create_rectangle_geometry({10, 10, 40, 40}),
                                                        gfx::create_rectangle_geometry({60, 60, 70, 70})};
  gfx::LayerParameters p;
  p.geometric_mask = gfx::create_geometry_group(gfx::FillMode::Winding, parts);
  p.mask_antialias = gfx::AntialiasMode::Aliased;
  t.begin_draw();
  t.push_layer(p);
  // A clear inside a layer must obey the mask like other drawing; if it ignored the mask, the two
  // red checks below would find white.
  t.clear({1, 1, 1, 1});
  t.pop_layer();
  ASSERT_EQ(t.end_draw(), gfx::S_OK);
  EXPECT_EQ(t.pixel(5, 5), kWhite);
  EXPECT_EQ(t.pixel(15, 15), kWhite);  // the overlap stays inside under the winding rule
  EXPECT_EQ(t.pixel(35, 35), kWhite);
  EXPECT_EQ(t.pixel(65, 65), kWhite);
  // (50, 50) lies within the bounding box of the three squares and (5, 35) within that of the
  // first two, so a mask widened to either box fails here.
  EXPECT_EQ(t.pixel(50, 50), kRed);
  EXPECT_EQ(t.pixel(5, 35), kRed);
}

TEST(CairoTarget, LayerOpacityBlendsOverWhatIsThere) {
  gfx::CairoRenderTarget t({10, 10}, 96);
  paint_red(t);
  gfx::LayerParameters p;
  p.opacity = 0.5f;
  t.begin_draw();
  t.push_layer(p);
  t.fill_rectangle({0, 0, 10, 10}, *solid(t, {0, 0, 1, 1}));
  t.pop_layer();
  ASSERT_EQ(t.end_draw(), gfx::S_OK);
  const std::uint32_t px = t.pixel(5, 5);
  // Half of opaque blue over opaque red leaves 255 * 0.5 = 127.5 in both channels; the tolerance
  // of 2 absorbs rounding. Red is in bits 16 to 23, blue in the low byte.
  EXPECT_NEAR(static_cast<int>(px >> 16 & 0xFF), 128, 2);
  EXPECT_NEAR(static_cast<int>(px & 0xFF), 128, 2);
}

// One target goes through every failure in turn, so each begin_draw must also drop the error and
// the leftover clips or layers of the frame before. Otherwise a later step would report the wrong
// code.
TEST(CairoTarget, EndDrawReportsFrameErrors) {
  gfx::CairoRenderTarget t({10, 10}, 96);
  EXPECT_EQ(t.end_draw(), gfx::D2DERR_WRONG_STATE);

  t.begin_draw();
  t.push_axis_aligned_clip({0, 0, 5, 5}, gfx::AntialiasMode::Aliased);
  EXPECT_EQ(t.end_draw(), gfx::D2DERR_PUSH_POP_UNBALANCED);

  t.begin_draw();
  t.push_layer({});
  // This pop meets a layer on top, not a clip. The mismatch is the code end_draw must return,
  // whatever the pop_layer after it finds.
  t.pop_axis_aligned_clip();
  t.pop_layer();
  EXPECT_EQ(t.end_draw(), gfx::D2DERR_POP_CALL_DID_NOT_MATCH_PUSH);

  // The count is the number of end_draw calls that fail: two frames report the injected code and
  // the third ends normally without anything being reset.
  t.inject_end_draw_failure(gfx::D2DERR_RECREATE_TARGET, 2);
  for (int i = 0; i < 2; ++i) {
    t.begin_draw();
    EXPECT_EQ(t.end_draw(), gfx::D2DERR_RECREATE_TARGET);
  }
  t.begin_draw();
  EXPECT_EQ(t.end_draw(), gfx::S_OK);
  EXPECT_EQ(gfx::format_hresult(gfx::D2DERR_RECREATE_TARGET), "0x8899000C");
  EXPECT_EQ(gfx::format_hresult(0x88990014u), "0x88990014");
}

// A frame shows, and reports for presenting, the device pixels it changed
// among those it could have drawn (its top-level clips and layer masks, or
// everything): each run of changed pixel rows, as wide as its changes.
TEST(CairoTarget, PresentsOnlyWhatTheFrameChanged) {
  using Rects = std::vector<gfx::PixelRect>;
  struct Case {
    const char* name;
    float dpi;
    std::function<void(gfx::RenderTarget&, const gfx::Brush&)> draw;
    // PixelRect holds x, y, width and height in device pixels, while RectF holds left, top, right
    // and bottom in DIPs. At 96 dpi a fill of {50, 60, 90, 62} is therefore presented as {50, 60,
    // 40, 2}.
    Rects presented;
  };
  auto mask_of = [](std::initializer_list<RectF> rects) {
    std::vector<std::shared_ptr<const gfx::Geometry>> parts;
    for (const RectF& r : rects) parts.push_back(gfx::create_rectangle_geometry(r));
    gfx::LayerParameters layer;
    layer.geometric_mask = gfx::create_geometry_group(gfx::FillMode::Winding, parts);
    // Aliased edges leave no partly covered pixels, so the expected rectangles are exact.
    layer.mask_antialias = gfx::AntialiasMode::Aliased;
    return layer;
  };
  const std::vector<Case> cases{
      {"clear", 96, [](gfx::RenderTarget& t, const gfx::Brush&) { t.clear({0, 0, 1, 1}); }, {{0, 0, 100, 100}}},
      {"unclipped fill", 96,
       [](gfx::RenderTarget& t, const gfx::Brush& b) { t.fill_rectangle({10, 10, 20, 20}, b); },
       {{10, 10, 10, 10}}},
      {"two changes in one clip, rows apart", 96,
       [](gfx::RenderTarget& t, const gfx::Brush& b) {
         t.push_axis_aligned_clip({0, 0, 100, 100}, gfx::AntialiasMode::Aliased);
         // This fill changes rows 5 to 9 and the next one rows 60 and 61. The unchanged rows
         // between them split the result in two, although both were drawn under one clip.
         t.fill_rectangle({5, 5, 10, 10}, b);
         t.fill_rectangle({50, 60, 90, 62}, b);
         t.pop_axis_aligned_clip();
       },
       {{5, 5, 5, 5}, {50, 60, 40, 2}}},
      {"clip at 2x, fractional edges touched", 192,
       [](gfx::RenderTarget& t, const gfx::Brush& b) {
         // At 192 dpi the left edge is 10.25 * 2 = 20.5. The antialiased clip half covers column
         // 20, which therefore changes and counts, giving x from 20 to 40 and y from 10 to 30.
         t.push_axis_aligned_clip({10.25f, 5, 20, 15}, gfx::AntialiasMode::PerPrimitive);
         t.fill_rectangle({0, 0, 50, 50}, b);
         // This clip is larger than the one around it and must not widen the presented area.
         t.push_axis_aligned_clip({0, 0, 50, 50}, gfx::AntialiasMode::Aliased);  // nested: inside the first
         t.pop_axis_aligned_clip();
         t.pop_axis_aligned_clip();
       },
       {{20, 10, 20, 20}}},
      {"layer mask of two rectangles", 96,
       [&](gfx::RenderTarget& t, const gfx::Brush& b) {
         t.push_layer(mask_of({{0, 0, 10, 10}, {60, 80, 70, 90}}));
         // The fill covers the whole target, but only the masked pixels change: rows 0 to 9 and
         // rows 80 to 89, each run with its own x range.
         t.fill_rectangle({0, 0, 100, 100}, b);
         t.pop_layer();
       },
       {{0, 0, 10, 10}, {60, 80, 10, 10}}},
      {"nothing drawn", 96, [](gfx::RenderTarget&, const gfx::Brush&) {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gfx::CairoRenderTarget t({100, 100}, c.dpi);
    std::vector<Rects> presents;
    // The span does not own its rectangles, so they are copied for the checks after the frame.
    t.set_present_callback([&](std::span<const gfx::PixelRect> r) { presents.emplace_back(r.begin(), r.end()); });
    const auto brush = solid(t, {0, 0, 1, 1});
    t.begin_draw();
    c.draw(t, *brush);
    ASSERT_EQ(t.end_draw(), gfx::S_OK);
    // A frame without changes must not call the callback at all, not even with an empty list.
    if (c.presented.empty()) {
      EXPECT_TRUE(presents.empty());
      continue;
    }
    ASSERT_EQ(presents.size(), 1u);
    EXPECT_EQ(presents[0], c.presented);
  }

  // What a frame draws again as it was is not shown again: the same fill,
  // and rows of one colour moved sideways; a row that moved with something
  // on it is.
  gfx::CairoRenderTarget t({100, 100}, 96);
  std::vector<Rects> presents;
  t.set_present_callback([&](std::span<const gfx::PixelRect> r) { presents.emplace_back(r.begin(), r.end()); });
  const auto blue = solid(t, {0, 0, 1, 1});
  const auto white = solid(t, {1, 1, 1, 1});
  // The frames below share one target, because each is compared with what the previous one left
  // shown. Clearing the list first keeps only the presents of the current frame.
  const auto paint = [&](const std::function<void()>& draw) {
    presents.clear();
    t.begin_draw();
    draw();
    ASSERT_EQ(t.end_draw(), gfx::S_OK);
  };
  paint([&] {
    t.clear({1, 1, 1, 1});
    t.fill_rectangle({20, 40, 30, 50}, *blue);
  });
  ASSERT_EQ(presents.size(), 1u);
  // The clear wipes the blue square in the middle of the frame and the fill puts it back. Only the
  // finished picture counts, so nothing is presented.
  paint([&] {
    t.clear({1, 1, 1, 1});
    t.fill_rectangle({20, 40, 30, 50}, *blue);
  });
  EXPECT_TRUE(presents.empty());
  // The square moves from columns 20 to 29 to columns 12 to 21. Columns 12 to 19 turn blue and 22
  // to 29 turn white, so the changed run spans 12 to 30, a width of 18. Rows that were white
  // throughout also moved but look the same, so they are left out.
  paint([&] { EXPECT_TRUE(t.move_pixels({0, 0, 100, 100}, {-8, 0})); });
  ASSERT_EQ(presents.size(), 1u);
  EXPECT_EQ(presents[0], (Rects{{12, 40, 18, 10}}));
  EXPECT_EQ(t.pixel(15, 45), kBlue);
  EXPECT_EQ(t.pixel(25, 45), kWhite);
  // Only the blue still at columns 12 to 21 differs from white, so the comparison must be with the
  // picture after the move, not with the one before it.
  paint([&] { t.fill_rectangle({0, 0, 100, 100}, *white); });
  ASSERT_EQ(presents.size(), 1u);
  EXPECT_EQ(presents[0], (Rects{{12, 40, 10, 10}}));
}

// Whatever makes a frame fail, the window keeps the last good picture: the
// frame is not presented, its pixels are not shown, and a later partial
// frame elsewhere does not bring them out either.
TEST(CairoTarget, AFailedFrameIsNeverShown) {
  struct Case {
    const char* name;
    std::function<void(gfx::CairoRenderTarget&)> fail;  // runs inside the frame
  };
  const std::vector<Case> cases{
      {"injected failure", [](gfx::CairoRenderTarget& t) { t.inject_end_draw_failure(gfx::D2DERR_RECREATE_TARGET); }},
      {"clip left pushed", [](gfx::CairoRenderTarget& t) {
         t.push_axis_aligned_clip({0, 0, 100, 100}, gfx::AntialiasMode::Aliased);
       }},
      {"pop without push", [](gfx::CairoRenderTarget& t) { t.pop_layer(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gfx::CairoRenderTarget t({100, 100}, 96);
    int presents = 0;
    t.set_present_callback([&](std::span<const gfx::PixelRect>) { ++presents; });
    paint_red(t);
    ASSERT_EQ(presents, 1);
    const auto blue = solid(t, {0, 0, 1, 1});
    t.begin_draw();
    // Blue covers the whole target before the frame fails, so any leaked pixel would show at the
    // points checked below.
    t.fill_rectangle({0, 0, 100, 100}, *blue);
    c.fail(t);
    // The cases fail with different codes, so only the fact of failure is checked.
    EXPECT_NE(t.end_draw(), gfx::S_OK);
    EXPECT_EQ(presents, 1);
    EXPECT_EQ(t.pixel(50, 50), kRed);
    EXPECT_EQ(t.snapshot().pixel(50, 50), kRed);

    // A good frame that draws only a corner shows the rest as it was.
    const auto white = solid(t, {1, 1, 1, 1});
    // If the failed frame's blue were still in the buffer being drawn to, this frame would bring
    // it out at (50, 50), outside its clip.
    t.begin_draw();
    t.push_axis_aligned_clip({0, 0, 10, 10}, gfx::AntialiasMode::Aliased);
    t.fill_rectangle({0, 0, 100, 100}, *white);
    t.pop_axis_aligned_clip();
    ASSERT_EQ(t.end_draw(), gfx::S_OK);
    EXPECT_EQ(t.pixel(5, 5), kWhite);
    EXPECT_EQ(t.pixel(50, 50), kRed);
  }
}

// A target made in place of a lost one shows the last good picture until it
// draws its own.
TEST(CairoTarget, ANewTargetAdoptsWhatTheOldOneShowed) {
  gfx::CairoRenderTarget old({20, 20}, 96);
  paint_red(old);
  gfx::CairoRenderTarget fresh({20, 20}, 96);
  // No frame is drawn on the new target, so the red read from it can only come from the adoption.
  fresh.adopt_shown(old);
  EXPECT_EQ(fresh.pixel(10, 10), kRed);
}

TEST(CairoTarget, InjectedCreateFailureAndResizeKeepingContent) {
  gfx::CairoRenderTarget t({20, 20}, 96);
  // The injected failure is used up by the next create call; the same call made again succeeds.
  t.inject_create_failure(gfx::E_OUTOFMEMORY);
  auto b = t.create_solid_color_brush({1, 1, 1, 1});
  ASSERT_FALSE(b);
  EXPECT_EQ(static_cast<gfx::HResult>(b.error().code), gfx::E_OUTOFMEMORY);
  EXPECT_TRUE(t.create_solid_color_brush({1, 1, 1, 1}));

  paint_red(t);
  // The same size again (the toolkit confirms a window's size when it first
  // shows it) keeps the very buffers: nothing is made, copied or faulted in.
  cairo_surface_t* const shown = t.shown_surface();
  EXPECT_EQ(t.resize({20, 20}), gfx::S_OK);
  EXPECT_EQ(t.shown_surface(), shown);
  EXPECT_EQ(t.pixel(10, 10), kRed);
  // A new size replaces the buffer but keeps the old pixels at the top left. x = 30 lies beyond
  // the old width of 20, so it reads as transparent zero.
  EXPECT_EQ(t.resize({40, 30}), gfx::S_OK);
  EXPECT_NE(t.shown_surface(), shown);
  EXPECT_EQ(t.pixel_size(), (gfx::SizeU{40, 30}));
  EXPECT_EQ(t.pixel(10, 10), kRed);
  EXPECT_EQ(t.pixel(30, 10), 0u);
  // Changing the dpi leaves the pixels alone and alters only the size in DIPs: 40 * 96 / 192 = 20.
  t.set_dpi(192, 192);
  EXPECT_FLOAT_EQ(t.size().width, 20.0f);
}

// A window can make its shown buffer only once the window system knows it:
// a maker that has none yet leaves the plain buffer, and a later ask takes
// the maker's with the pixels shown so far.
TEST(CairoTarget, TheShownBufferIsTheMakersOnceItCanMakeOne) {
  gfx::CairoRenderTarget t({20, 20}, 96);
  paint_red(t);
  // The maker captures both variables by reference, so the test can let it succeed later and count
  // the buffers it made.
  bool can_make = false;
  int made = 0;
  t.set_shown_surface_maker([&](gfx::SizeU px) -> cairo_surface_t* {
    if (!can_make) return nullptr;
    ++made;
    return cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(px.width), static_cast<int>(px.height));
  });
  cairo_surface_t* const plain = t.shown_surface();
  EXPECT_FALSE(t.refresh_shown_surface());
  EXPECT_EQ(t.shown_surface(), plain);
  can_make = true;
  EXPECT_TRUE(t.refresh_shown_surface());
  EXPECT_NE(t.shown_surface(), plain);
  EXPECT_EQ(t.pixel(10, 10), kRed);
  // The maker's buffer is already in use, so this returns true without calling the maker again.
  EXPECT_TRUE(t.refresh_shown_surface());
  EXPECT_EQ(made, 1) << "a second ask made another buffer";
  // A resize needs a buffer of the new size and must get it from the maker too, again carrying the
  // shown pixels over.
  EXPECT_EQ(t.resize({30, 30}), gfx::S_OK);
  EXPECT_EQ(made, 2);
  EXPECT_EQ(t.pixel(10, 10), kRed);
}

TEST(CairoTarget, BitmapsDrawWithNearestOrLinearFiltering) {
  gfx::CairoRenderTarget t({4, 1}, 96);
  const std::uint8_t px[] = {0, 0, 0, 255, 255, 255, 255, 255};  // black, white (BGRA)
  // The stride of 8 is two pixels of four bytes each.
  auto bmp = t.create_bitmap({2, 1}, px, 8, {});
  ASSERT_TRUE(bmp);
  t.begin_draw();
  // Two source pixels stretch over four, so each one fills two whole target pixels with no mixing.
  t.draw_bitmap(**bmp, {0, 0, 4, 1}, 1.0f, gfx::InterpolationMode::NearestNeighbor);
  ASSERT_EQ(t.end_draw(), gfx::S_OK);
  EXPECT_EQ(t.pixel(0, 0), 0xFF000000u);
  EXPECT_EQ(t.pixel(1, 0), 0xFF000000u);
  EXPECT_EQ(t.pixel(2, 0), kWhite);
  EXPECT_EQ(t.pixel(3, 0), kWhite);

  t.begin_draw();
  t.draw_bitmap(**bmp, {0, 0, 4, 1}, 1.0f, gfx::InterpolationMode::Linear);
  ASSERT_EQ(t.end_draw(), gfx::S_OK);
  // The centre of target pixel 1 maps to 1.5 / 2 = 0.75 in the source, between the pixel centres
  // at 0.5 and 1.5, so it must be a mix. The wide bounds leave room for differences in filtering.
  const int mid = static_cast<int>(t.pixel(1, 0) & 0xFF);
  EXPECT_GT(mid, 10);
  EXPECT_LT(mid, 245);
  EXPECT_FALSE(t.create_bitmap({0, 3}, nullptr, 0, {}));
}

TEST(CairoTarget, GeometriesFillFilledFiguresAndStrokeAll) {
  auto path = gfx::create_path_geometry();
  {
    auto sink = path->open();
    // A full circle of radius 20 round (50, 50) from two half arcs.
    sink.begin_figure({30, 50}, gfx::FigureBegin::Filled);
    // An arc whose start and end coincide does not define a circle, hence two halves.
    sink.add_arc({{70, 50}, {20, 20}, 0, gfx::SweepDirection::Clockwise, gfx::ArcSize::Small});
    sink.add_arc({{30, 50}, {20, 20}, 0, gfx::SweepDirection::Clockwise, gfx::ArcSize::Small});
    sink.end_figure(gfx::FigureEnd::Closed);
    // A hollow square that fill must skip.
    sink.begin_figure({80, 80}, gfx::FigureBegin::Hollow);
    const gfx::PointF pts[] = {{95, 80}, {95, 95}, {80, 95}};
    sink.add_lines(pts);
    sink.end_figure(gfx::FigureEnd::Closed);
    ASSERT_EQ(sink.close(), gfx::S_OK);
  }
  const RectF b = path->bounds();
  // The top, 50 - 20 = 30, comes from the circle and the bottom, 95, from the hollow square, so
  // bounds take in figures that fill skips.
  EXPECT_NEAR(b.top, 30, 0.5);
  EXPECT_NEAR(b.bottom, 95, 0.5);

  gfx::CairoRenderTarget t({100, 100}, 96);
  paint_red(t);
  t.begin_draw();
  t.fill_geometry(*path, *solid(t, {1, 1, 1, 1}));
  ASSERT_EQ(t.end_draw(), gfx::S_OK);
  EXPECT_EQ(t.pixel(50, 50), kWhite);
  EXPECT_EQ(t.pixel(50, 35), kWhite);
  EXPECT_EQ(t.pixel(33, 33), kRed);   // outside the circle, inside its box
  EXPECT_EQ(t.pixel(88, 88), kRed);   // hollow figure not filled

  t.begin_draw();
  // A stroke 2 wide centred on y = 80 covers 79 to 81, so pixel row 80 is fully covered and reads
  // as exact blue.
  t.draw_geometry(*path, *solid(t, {0, 0, 1, 1}), 2.0f);
  ASSERT_EQ(t.end_draw(), gfx::S_OK);
  EXPECT_EQ(t.pixel(88, 80), kBlue);  // its outline is stroked

  // Out-of-order sink calls fail at close and leave nothing.
  auto bad = gfx::create_path_geometry();
  auto s2 = bad->open();
  // A line before any begin_figure is out of order; the call itself returns nothing to check here,
  // and close reports it.
  s2.add_line({1, 1});
  EXPECT_EQ(s2.close(), gfx::D2DERR_WRONG_STATE);
  auto open_fig = gfx::create_path_geometry();
  auto s3 = open_fig->open();
  s3.begin_figure({0, 0}, gfx::FigureBegin::Filled);
  EXPECT_EQ(s3.close(), gfx::D2DERR_WRONG_STATE);
  EXPECT_TRUE(open_fig->figures.empty());
}

TEST(CairoTarget, ArcWithTooSmallRadiiIsEnlargedAndZeroRadiusIsALine) {
  // Radius 1 between points 10 apart: scaled up to a half circle of radius 5.
  auto segs = gfx::arc_to_beziers({0, 0}, {{10, 0}, {1, 1}, 0, gfx::SweepDirection::Clockwise, gfx::ArcSize::Small});
  // The half circle is split into two quarter curves, so the first ends at its middle: 5 along the
  // chord and 5 away from it. The absolute value leaves open on which side the arc bulges.
  ASSERT_EQ(segs.size(), 2u);
  EXPECT_NEAR(segs[0].p3.x, 5, 1e-3);
  EXPECT_NEAR(std::abs(segs[0].p3.y), 5, 1e-3);
  // An empty list stands for a straight line, and one zero radius is enough for that.
  EXPECT_TRUE(gfx::arc_to_beziers({0, 0}, {{10, 0}, {0, 5}, 0, gfx::SweepDirection::Clockwise, gfx::ArcSize::Small}).empty());
}

TEST(CairoTarget, TransformsGradientsAndPng) {
  gfx::CairoRenderTarget t({40, 40}, 96);
  t.begin_draw();
  t.clear({1, 1, 1, 1});
  t.set_transform(gfx::Matrix3x2F::translation(20, 0));
  t.fill_rectangle({0, 0, 10, 10}, *solid(t, {1, 0, 0, 1}));
  // The translation stays in force until replaced; without this reset the gradient rectangle would
  // start at x = 20 and miss the columns read below.
  t.set_transform({});
  const gfx::GradientStop stops[] = {{0, {0, 0, 0, 1}}, {1, {0, 0, 1, 1}}};
  auto coll = t.create_gradient_stop_collection(stops);
  ASSERT_TRUE(coll);
  auto grad = t.create_linear_gradient_brush({0, 20}, {0, 40}, *coll);
  ASSERT_TRUE(grad);
  t.fill_rectangle({0, 20, 40, 40}, **grad);
  ASSERT_EQ(t.end_draw(), gfx::S_OK);
  EXPECT_EQ(t.pixel(25, 5), kRed);
  EXPECT_EQ(t.pixel(5, 5), kWhite);
  // The gradient runs from black at y = 20 to blue at y = 40. The centre of row 21 is 7.5% along,
  // about 19 of 255, and that of row 39 is 97.5% along, about 249.
  EXPECT_LT(t.pixel(5, 21) & 0xFF, 40u);
  EXPECT_GT(t.pixel(5, 39) & 0xFF, 215u);

  kelvra::test::TempDir dir;
  ASSERT_TRUE(t.write_png(dir / "t.png"));
  auto back = gfx::read_png(dir / "t.png");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->width, 40u);
  EXPECT_EQ(back->pixel(25, 5), kRed);
  // The picture is opaque throughout, so converting between premultiplied and plain alpha loses
  // nothing and the bytes must match exactly.
  EXPECT_EQ(back->bgra, t.snapshot().bgra);
}

TEST(RecordingTarget, LogsCallsWithClipsColoursAndTransforms) {
  gfx::RecordingRenderTarget t({200, 100}, 96);
  auto red = solid(t, {1, 0, 0, 1});
  t.begin_draw();
  t.fill_rectangle({0, 0, 10, 10}, *red);
  t.push_axis_aligned_clip({5, 5, 50, 50}, gfx::AntialiasMode::PerPrimitive);
  t.set_transform(gfx::Matrix3x2F::translation(3, 4));
  // Each recorded call carries the clips, transform and colour in force when it was made, which is
  // what the checks on c[4] read. Creating a brush adds no entry to the log.
  t.draw_line({0, 0}, {10, 5}, *solid(t, {0, 1, 0, 1}), 1.0f);
  t.pop_axis_aligned_clip();
  t.set_transform({});
  t.push_layer({});
  // The layer is still pushed here. end_draw unwinds it, which is why the log holds a pop_layer
  // that the test never calls, placed before end_draw.
  EXPECT_EQ(t.end_draw(), gfx::D2DERR_PUSH_POP_UNBALANCED);
  EXPECT_EQ(t.ops(),
            "begin_draw\nfill_rectangle\npush_axis_aligned_clip\nset_transform\ndraw_line\npop_axis_aligned_clip\n"
            "set_transform\npush_layer\npop_layer\nend_draw\n");
  const auto& c = t.calls();
  EXPECT_TRUE(c[1].clips.empty());
  EXPECT_EQ(c[1].color, (ColorF{1, 0, 0, 1}));
  ASSERT_EQ(c[4].clips.size(), 1u);
  EXPECT_EQ(c[4].clips[0], (RectF{5, 5, 50, 50}));
  EXPECT_EQ(c[4].transform, gfx::Matrix3x2F::translation(3, 4));
  EXPECT_EQ(c[4].color, (ColorF{0, 1, 0, 1}));
  // The push is recorded with the depth before it takes effect, hence 0.
  EXPECT_EQ(c[7].layer_depth, 0u);
}
