// The icon table, the path-data parser, the icon cache and drawing an icon
// into a box (recording target and pixels of the cairo target).
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "platform/gfx/cairo_target.h"
#include "platform/gfx/recording_target.h"
#include "render/icons.h"

using namespace kelvra;

namespace {

constexpr float kEps = 1e-3f;

// The names in code order, written out independently of the table.
const std::array<std::string_view, kIconCount> kNamesByCode = {
    "FolderOpen", "NewFile", "GitBranch", "Folder", "File", "Save", "Undo", "Redo", "Cut", "Copy", "Paste",
    "SelectAll", "Search", "Replace", "PanelLeft", "PanelLeftOpen", "PanelBottom", "PanelRight", "GoToFile",
    "GoToLine", "Run", "Debug", "Terminal", "Review", "Error", "Warning", "Info", "Exit", "ArrowLeft",
    "ArrowRight", "Settings", "Account", "Close", "Add", "ChevronLeft", "ChevronRight", "ChevronDown",
    "Assistant", "Bot", "Send", "Microphone", "Sparkles", "List", "Python", "Java", "Text", "C", "Cpp", "CSharp",
    "Go", "Rust", "JavaScript", "TypeScript", "Html", "Css", "Json", "Yaml", "Toml", "Markdown", "Shell", "Sql",
    "Ruby", "Php", "Lua", "Swift", "Kotlin", "Docker", "Dart", "Haskell", "Vue", "React", "Svelte", "Zig", "R",
    "Scala", "Perl", "Clojure", "Elixir", "Erlang", "Julia", "FSharp", "History", "Delete", "Preview", "Edit",
    "Refresh", "Image"};

IconId code(std::size_t c) { return static_cast<IconId>(c); }

Result<gfx::PathGeometry> parse(std::string_view data) {
  auto g = gfx::create_path_geometry();
  auto sink = g->open();
  if (auto r = parse_svg_path(data, sink, gfx::FigureBegin::Hollow); !r) return std::unexpected(r.error());
  if (gfx::failed(sink.close())) return fail("sink refused the figures");
  return std::move(*g);
}

void expect_point(gfx::PointF p, float x, float y, const std::string& what) {
  EXPECT_NEAR(p.x, x, kEps) << what;
  EXPECT_NEAR(p.y, y, kEps) << what;
}

std::vector<float> read_numbers(std::u32string_view text, std::size_t& pos) {
  std::vector<float> out;
  while (auto v = parse_svg_number(text, pos)) out.push_back(*v);
  return out;
}

}  // namespace

// ------------------------------------------------------------------ table

TEST(IconTable, CodesMapOntoEveryEntryOnceAndNameTheRightIcon) {
  std::set<std::size_t> entries;
  for (std::size_t c = 0; c < kIconCount; ++c) {
    entries.insert(icon_entry_index(code(c)));
    const IconDef& def = icon_def(code(c));
    EXPECT_EQ(def.name, kNamesByCode[c]) << "code " << c;
    const float size = (c >= 43 && c <= 80) ? 16.0f : 24.0f;
    EXPECT_EQ(def.view_box.x, 0.0f);
    EXPECT_EQ(def.view_box.y, 0.0f);
    EXPECT_EQ(def.view_box.width, size) << def.name;
    EXPECT_EQ(def.view_box.height, size) << def.name;
  }
  EXPECT_EQ(entries.size(), kIconCount);
  EXPECT_EQ(*entries.rbegin(), kIconCount - 1);
  for (std::size_t c = kIconCount; c <= 255; ++c) EXPECT_EQ(icon_entry_index(code(c)), 0u) << c;
  // The order of the table itself, at its seams.
  EXPECT_EQ(icon_table()[17].name, "GoToFile");
  EXPECT_EQ(icon_table()[64].name, "Docker");
  EXPECT_EQ(icon_table()[65].name, "PanelRight");
  EXPECT_EQ(icon_table()[66].name, "ChevronDown");
}

TEST(IconTable, EveryBuiltInShapeBuildsInsideItsViewBox) {
  // Path data is checked directly so that a failure names the error.
  for (const IconDef& def : icon_table())
    for (const ShapeDef& shape : def.shapes)
      if (auto* p = std::get_if<PathShape>(&shape)) {
        auto g = parse(p->data);
        ASSERT_TRUE(g) << def.name << ": " << g.error().message << " in \"" << p->data << "\"";
      }

  IconCache cache;
  build_svg_icon(cache);
  ASSERT_EQ(cache.ranges.size(), kIconCount);
  ASSERT_EQ(cache.view_boxes.size(), kIconCount);
  std::uint32_t next = 0;
  for (std::size_t i = 0; i < kIconCount; ++i) {
    const IconDef& def = icon_table()[i];
    EXPECT_EQ(cache.ranges[i].first, next) << def.name;
    EXPECT_EQ(cache.ranges[i].count, def.shapes.size()) << def.name;
    next += cache.ranges[i].count;
    EXPECT_EQ(cache.view_boxes[i].width, def.view_box.width);
    for (std::uint32_t s = cache.ranges[i].first; s < next && s < cache.shapes.size(); ++s) {
      const IconShape& shape = cache.shapes[s];
      ASSERT_TRUE(shape.geometry);
      ASSERT_FALSE(shape.geometry->figures.empty()) << def.name << " shape " << s - cache.ranges[i].first;
      // Control points included, so allow a little overshoot of curves.
      const gfx::RectF b = shape.geometry->bounds();
      const float size = def.view_box.width;
      EXPECT_TRUE(b.left >= -0.5f && b.top >= -0.5f && b.right <= size + 0.5f && b.bottom <= size + 0.5f)
          << def.name << " shape " << s - cache.ranges[i].first << " bounds " << b.left << "," << b.top << " "
          << b.right << "," << b.bottom;
      for (const auto& f : shape.geometry->figures) EXPECT_EQ(f.filled, shape.filled) << def.name;
    }
  }
  EXPECT_EQ(cache.shapes.size(), next);
}

TEST(IconTable, FillsCarryTheirBrandColours) {
  IconCache cache;
  build_svg_icon(cache);
  auto fills = [&](IconId icon) {
    std::vector<gfx::ColorF> out;
    const IconRange r = cache.ranges[icon_entry_index(icon)];
    for (std::uint32_t i = r.first; i < r.first + r.count; ++i)
      if (cache.shapes[i].filled) out.push_back(cache.shapes[i].color);
    return out;
  };
  const auto cpp = fills(IconId::Cpp);
  ASSERT_EQ(cpp.size(), 5u);  // the C and four bars of the plus signs
  for (const auto& c : cpp) EXPECT_EQ(c, parse_fill_color("#00599C"));
  EXPECT_EQ(fills(IconId::Python).size(), 2u);
  EXPECT_EQ(fills(IconId::Assistant).size(), 2u);
  EXPECT_TRUE(fills(IconId::Close).empty());
  EXPECT_TRUE(fills(IconId::Folder).empty());
}

// ----------------------------------------------------------------- parser

TEST(SvgNumber, ReadsSignsPointsAndExponentsAndStopsWhereTheNumberEnds) {
  struct Case {
    std::u32string text;
    std::vector<float> numbers;
    std::size_t end;  // the cursor after the last attempt
  } cases[] = {
      {U"1.5.5", {1.5f, 0.5f}, 5},
      {U"1-2", {1.0f, -2.0f}, 3},
      {U" ,\u3000-3e2", {-300.0f}, 7},  // Unicode white space and commas separate
      {U"+.5,7.", {0.5f, 7.0f}, 6},
      {U"1e-2x", {0.01f}, 4},
      {U"1e-50", {0.0f}, 5},  // too small: zero
      {U"", {}, 0},
      {U"-", {}, 1},          // a lone sign is no number
      {U" .", {}, 2},         // nor a lone point
      {U"1e", {}, 2},         // nor an exponent without digits
      {U"1e50", {}, 4},       // nor a number beyond the float range
      {U"#5", {}, 0},
  };
  for (const auto& c : cases) {
    std::size_t pos = 0;
    const auto got = read_numbers(c.text, pos);
    ASSERT_EQ(got.size(), c.numbers.size()) << std::string(c.text.begin(), c.text.end());
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_FLOAT_EQ(got[i], c.numbers[i]);
    EXPECT_EQ(pos, c.end) << std::string(c.text.begin(), c.text.end());
  }
}

TEST(SvgPath, EveryMissingArgumentAndUnknownCommandIsNamed) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"5 5", "未知命令  "},  // numbers before any command
      {"M1 2 B3", "未知命令 B"},
      {"M0 0 é1", "未知命令 é"},  // any alphabetic character is a command letter
      {"M0 0 ×1", "L 缺 x"},      // other characters are just not numbers
      {"M0 0h4Z 5 5", "未知命令  "},  // nothing repeats a close-path
      {"M", "M 缺 x"}, {"m1", "M 缺 y"}, {"M1,2 L3", "L 缺 y"}, {"M1 2 3", "L 缺 y"},
      {"M0 0H", "H 缺 x"}, {"M0 0v", "V 缺 y"},
      {"M0 0C", "C 缺 c1x"}, {"M0 0C1", "C 缺 c1y"}, {"M0 0C1 2", "C 缺 c2x"}, {"M0 0C1 2 3", "C 缺 c2y"},
      {"M0 0C1 2 3 4", "C 缺 x"}, {"M0 0c1 2 3 4 5", "C 缺 y"},
      {"M0 0S", "S 缺 c2x"}, {"M0 0S1", "S 缺 c2y"}, {"M0 0S1 2", "S 缺 x"}, {"M0 0s1 2 3", "S 缺 y"},
      {"M0 0Q", "Q 缺 cpx"}, {"M0 0Q1", "Q 缺 cpy"}, {"M0 0Q1 2", "Q 缺 x"}, {"M0 0q1 2 3", "Q 缺 y"},
      {"M0 0T", "T 缺 x"}, {"M0 0t1", "T 缺 y"},
      {"M0 0A", "A 缺 rx"}, {"M0 0A1", "A 缺 ry"}, {"M0 0A1 1", "A 缺 rot"}, {"M0 0A1 1 0", "A 缺 large"},
      {"M0 0A1 1 0 0", "A 缺 sweep"}, {"M0 0A1 1 0 0 1", "A 缺 x"}, {"M0 0a1 1 0 0 1 5", "A 缺 y"},
      {"M0 0L+ 2", "L 缺 x"}, {"M0 0L. 2", "L 缺 x"}, {"M0 0L1e 2", "L 缺 x"},
  };
  for (const auto& [data, message] : cases) {
    auto g = parse(data);
    ASSERT_FALSE(g) << data;
    EXPECT_EQ(g.error().message, message) << data;
  }
}

TEST(SvgPath, MovesLinesAndClosePaths) {
  // A relative move with three pairs: the move and two relative lines.
  auto g = parse("m1 1 2 0 0 2");
  ASSERT_TRUE(g);
  ASSERT_EQ(g->figures.size(), 1u);
  const auto& f = g->figures[0];
  expect_point(f.start, 1, 1, "start");
  ASSERT_EQ(f.segments.size(), 2u);
  expect_point(f.segments[0].p3, 3, 1, "first line");
  expect_point(f.segments[1].p3, 3, 3, "second line");
  EXPECT_FALSE(f.closed);

  g = parse("M1.5.5H4V2h1v1");
  ASSERT_TRUE(g);
  expect_point(g->figures[0].start, 1.5f, 0.5f, "1.5.5");
  expect_point(g->figures[0].segments[1].p3, 4, 2, "V");
  expect_point(g->figures[0].segments[3].p3, 5, 3, "relative v");

  // Close returns the pen to the subpath start; drawing on begins a figure there.
  g = parse("M2 2h4v4zl1 1M9 9 8 8");
  ASSERT_TRUE(g);
  ASSERT_EQ(g->figures.size(), 3u);
  EXPECT_TRUE(g->figures[0].closed);
  expect_point(g->figures[1].start, 2, 2, "after z");
  expect_point(g->figures[1].segments[0].p3, 3, 3, "l after z");
  EXPECT_FALSE(g->figures[1].closed);
  EXPECT_FALSE(g->figures[2].closed);  // left open at the end
}

TEST(SvgPath, SmoothCurvesReflectTheRightControlPoint) {
  struct Case {
    std::string_view data;
    float c1x, c1y;  // first control point of the second segment
  } cases[] = {
      {"M0 0C0 5 5 5 5 0S10 -5 10 0", 5, -5},             // S after C
      {"M0 0L5 5S10 0 10 5", 5, 5},                       // S after a line: the current point
      {"M0 0Q5 10 10 0T20 0", 13.333333f, -6.666667f},    // T after Q: q reflected, then raised
      {"M0 0Q5 10 10 0S15 -5 20 0", 13.333333f, -6.666667f},  // S after Q: the cubic's control
      {"M0 0C1 1 2 2 3 3T9 0", 3, 3},                     // T after C: the current point
  };
  for (const auto& c : cases) {
    auto g = parse(c.data);
    ASSERT_TRUE(g) << c.data;
    ASSERT_EQ(g->figures[0].segments.size(), 2u) << c.data;
    const auto& s = g->figures[0].segments[1];
    EXPECT_TRUE(s.cubic);
    expect_point(s.p1, c.c1x, c.c1y, std::string(c.data));
  }
  // A quadratic becomes the cubic with its control points two thirds of the way.
  auto g = parse("M0 0Q6 6 12 0");
  ASSERT_TRUE(g);
  expect_point(g->figures[0].segments[0].p1, 4, 4, "c1");
  expect_point(g->figures[0].segments[0].p2, 8, 4, "c2");
}

TEST(SvgPath, ArcsDegenerateToLinesAndGrowTooSmallRadii) {
  // A zero x radius draws a straight line.
  auto g = parse("M0 0A0 5 0 0 1 10 0");
  ASSERT_TRUE(g);
  ASSERT_EQ(g->figures[0].segments.size(), 1u);
  EXPECT_FALSE(g->figures[0].segments[0].cubic);
  expect_point(g->figures[0].segments[0].p3, 10, 0, "line end");

  // Radius 1 cannot span 10 units: it grows to 5, a half circle of two quarters.
  for (auto [data, mid_y] : {std::pair{"M0 0A1 1 0 0 1 10 0", -5.0f}, std::pair{"M0 0a1 1 0 0 0 10 0", 5.0f}}) {
    g = parse(data);
    ASSERT_TRUE(g) << data;
    const auto& segs = g->figures[0].segments;
    ASSERT_EQ(segs.size(), 2u) << data;
    expect_point(segs[0].p3, 5, mid_y, data);
    expect_point(segs[1].p3, 10, 0, data);
    // Quarter-circle control points sit 4/3·tan(π/8)·r along the tangents.
    EXPECT_NEAR(std::fabs(segs[0].p1.y), 5 * 0.5522847f, 1e-3f) << data;
  }

  // A large arc of a circle that fits goes the long way round (three quarters).
  g = parse("M0 5A5 5 0 1 1 5 0");
  ASSERT_TRUE(g);
  EXPECT_EQ(g->figures[0].segments.size(), 3u);
  expect_point(g->figures[0].segments.back().p3, 5, 0, "large arc end");
}

TEST(SvgPath, FillColours) {
  struct Case {
    std::string_view text;
    gfx::ColorF color;
  } cases[] = {
      {"#F0A", {1, 0, 170.0f / 255, 1}},
      {"#FFFFFF", {1, 1, 1, 1}},
      {"##00599C", {0, 0x59 / 255.0f, 0x9C / 255.0f, 1}},
      {"blue", {1, 1, 1, 1}},                          // any other length: opaque white
      {"#", {1, 1, 1, 1}},
      {"red", {0, 14 * 17 / 255.0f, 13 * 17 / 255.0f, 1}},  // digit by digit; r is no digit
      {"#+F00G0", {15 / 255.0f, 0, 0, 1}},            // a sign before one digit; "G0" is no byte
  };
  for (const auto& c : cases) {
    const gfx::ColorF got = parse_fill_color(c.text);
    EXPECT_NEAR(got.r, c.color.r, 1e-4f) << c.text;
    EXPECT_NEAR(got.g, c.color.g, 1e-4f) << c.text;
    EXPECT_NEAR(got.b, c.color.b, 1e-4f) << c.text;
    EXPECT_EQ(got.a, 1.0f) << c.text;
  }
}

// ------------------------------------------------------------------ cache

TEST(IconCache, BuildsOnceAndAgainAfterRelease) {
  IconCache cache;
  build_svg_icon(cache);
  const auto* first = cache.shapes.front().geometry.get();
  const std::size_t count = cache.shapes.size();
  build_svg_icon(cache);  // already built: untouched
  EXPECT_EQ(cache.shapes.size(), count);
  EXPECT_EQ(cache.shapes.front().geometry.get(), first);

  release_icon_cache(cache);
  EXPECT_TRUE(cache.shapes.empty() && cache.ranges.empty() && cache.view_boxes.empty());
  gfx::RecordingRenderTarget target;
  BrushCache brushes;
  gfx::Brush ink;
  draw_glyph_icon(cache, brushes, target, IconId::Close, 0, 0, 16, 16, ink);
  EXPECT_TRUE(target.calls().empty());  // nothing to draw from an empty cache

  build_svg_icon(cache);
  EXPECT_EQ(cache.shapes.size(), count);
}

// ------------------------------------------------------------------ drawing

namespace {
class IconDraw : public ::testing::Test {
 protected:
  void SetUp() override { build_svg_icon(cache); }
  std::vector<gfx::RecordedCall> geometry_calls() const {
    std::vector<gfx::RecordedCall> out;
    for (const auto& c : target.calls())
      if (c.op == "fill_geometry" || c.op == "draw_geometry") out.push_back(c);
    return out;
  }
  IconCache cache;
  BrushCache brushes;
  gfx::RecordingRenderTarget target;
  gfx::Brush ink{gfx::Brush::Kind::Solid, {0.1f, 0.2f, 0.3f, 1}};
};
}  // namespace

TEST_F(IconDraw, FitsAndCentresOnWholeUnitsAndRestoresTheTransform) {
  struct Case {
    IconId icon;
    float x, y, w, h;
    float scale, dx, dy;
  } cases[] = {
      {IconId::Close, 0, 0, 16, 16, 16.0f / 24, 0, 0},
      {IconId::Close, 3, 7, 20, 10, 10.0f / 24, 8, 7},        // centred across: x + 5
      {IconId::Text, 10.3f, 20, 32, 40, 2, 10, 24},          // 16-unit box; offsets rounded
  };
  for (const auto& c : cases) {
    target.clear_calls();
    draw_glyph_icon(cache, brushes, target, c.icon, c.x, c.y, c.w, c.h, ink);
    const auto calls = geometry_calls();
    ASSERT_FALSE(calls.empty());
    for (const auto& call : calls) {
      EXPECT_EQ(call.op, "draw_geometry");
      EXPECT_EQ(call.color, ink.color);
      EXPECT_NEAR(call.transform.m11, c.scale, 1e-6f);
      EXPECT_NEAR(call.transform.m22, c.scale, 1e-6f);
      EXPECT_EQ(call.transform.dx, c.dx) << c.x << "," << c.y << " " << c.w << "x" << c.h;
      EXPECT_EQ(call.transform.dy, c.dy) << c.x << "," << c.y << " " << c.w << "x" << c.h;
    }
    EXPECT_TRUE(target.transform().is_identity());
  }

  // Drawn inside a caller's transform, the icon lands inside it too.
  target.clear_calls();
  target.set_transform(gfx::Matrix3x2F::translation(100, 50));
  draw_glyph_icon(cache, brushes, target, IconId::Close, 0, 0, 24, 24, ink);
  EXPECT_EQ(geometry_calls().front().transform, gfx::Matrix3x2F::translation(100, 50));
  EXPECT_EQ(target.transform(), gfx::Matrix3x2F::translation(100, 50));
}

TEST_F(IconDraw, FilledShapesUseCachedBrushesOfTheirColour) {
  draw_glyph_icon(cache, brushes, target, IconId::Cpp, 10, 20, 32, 32, ink);
  auto calls = geometry_calls();
  ASSERT_EQ(calls.size(), 5u);
  for (const auto& call : calls) {
    EXPECT_EQ(call.op, "fill_geometry");
    EXPECT_EQ(call.color, parse_fill_color("#00599C"));
    EXPECT_EQ(call.transform, (gfx::Matrix3x2F{2, 0, 0, 2, 10, 20}));
  }
  EXPECT_EQ(brushes.map.size(), 1u);

  // The next draw makes no brush: it still fills while creation is refused.
  target.clear_calls();
  target.inject_create_failure(gfx::E_FAIL, 100);
  draw_glyph_icon(cache, brushes, target, IconId::Cpp, 10, 20, 32, 32, ink);
  EXPECT_EQ(geometry_calls().size(), 5u);

  // A colour whose brush cannot be made skips its shapes, not the outlines.
  target.clear_calls();
  draw_glyph_icon(cache, brushes, target, IconId::Assistant, 0, 0, 24, 24, ink);
  calls = geometry_calls();
  EXPECT_EQ(calls.size(), icon_def(IconId::Assistant).shapes.size() - 2);
  for (const auto& call : calls) EXPECT_EQ(call.op, "draw_geometry");
}

TEST_F(IconDraw, UnknownCodesDrawTheOpenFolderAndEmptyBoxesNothing) {
  draw_glyph_icon(cache, brushes, target, IconId::FolderOpen, 4, 4, 16, 16, ink);
  const auto folder = geometry_calls();
  target.clear_calls();
  draw_glyph_icon(cache, brushes, target, code(200), 4, 4, 16, 16, ink);
  const auto unknown = geometry_calls();
  ASSERT_EQ(unknown.size(), folder.size());
  for (std::size_t i = 0; i < folder.size(); ++i) EXPECT_EQ(unknown[i].rect, folder[i].rect);

  target.clear_calls();
  draw_glyph_icon(cache, brushes, target, IconId::Close, 4, 4, 0, 16, ink);
  draw_glyph_icon(cache, brushes, target, IconId::Close, 4, 4, NAN, 16, ink);
  draw_glyph_icon(cache, brushes, target, IconId::Close, 4, 4, NAN, NAN, ink);
  draw_glyph_icon(cache, brushes, target, IconId::Close, 4, 4, INFINITY, INFINITY, ink);
  EXPECT_TRUE(target.calls().empty());
}

// ----------------------------------------------------------------- pixels

namespace {
// Ink across rows [from, to] of column x on a white background, in pixels.
float column_ink(const gfx::CairoRenderTarget& t, std::uint32_t x, std::uint32_t from, std::uint32_t to) {
  float sum = 0;
  for (std::uint32_t y = from; y <= to; ++y) sum += 1.0f - static_cast<float>((t.pixel(x, y) >> 16) & 0xFF) / 255;
  return sum;
}
}  // namespace

TEST(IconPixels, StrokesAreOneTargetUnitAtLeastAndFillsKeepTheirColour) {
  IconCache cache;
  build_svg_icon(cache);
  BrushCache brushes;
  gfx::Brush black{gfx::Brush::Kind::Solid, {0, 0, 0, 1}};

  gfx::CairoRenderTarget t({64, 64}, 96.0f);
  t.begin_draw();
  t.clear({1, 1, 1, 1});
  // A 24-unit icon in 16 × 16: its bottom rule ("M3 15h18") lies at y 10.
  draw_glyph_icon(cache, brushes, t, IconId::PanelBottom, 0, 0, 16, 16, black);
  // A 16-unit icon in 16 × 16: 1.5 units; its middle line lies at y 8.
  draw_glyph_icon(cache, brushes, t, IconId::Text, 32, 0, 16, 16, black);
  // Filled shapes at 4×: the upright bar of the upper plus of "C++" spans x 46.8-49.6, y 22-34.
  draw_glyph_icon(cache, brushes, t, IconId::Cpp, 0, 0, 64, 64, black);
  ASSERT_EQ(t.end_draw(), gfx::S_OK);

  EXPECT_NEAR(column_ink(t, 8, 7, 12), 1.0f, 0.1f);
  EXPECT_NEAR(column_ink(t, 32 + 6, 6, 10), 1.5f, 0.1f);
  EXPECT_EQ(t.pixel(48, 28), 0xFF00599Cu);
}

TEST(IconPixels, AnEmptyBoxLeavesTheFrameHealthy) {
  IconCache cache;
  build_svg_icon(cache);
  BrushCache brushes;
  gfx::Brush black;
  gfx::CairoRenderTarget t({16, 16}, 96.0f);
  t.begin_draw();
  draw_glyph_icon(cache, brushes, t, IconId::Close, 0, 0, 0, 0, black);
  draw_glyph_icon(cache, brushes, t, IconId::Close, 0, 0, 16, 16, black);
  EXPECT_EQ(t.end_draw(), gfx::S_OK);
}
