/*
 * Turns the icon table into geometries once and then draws icons from them at any size.
 * build_svg_icon visits each shape, sending path data through PathParser into a geometry sink, and
 * stores shapes, ranges and view boxes in parallel with the table. draw_glyph_icon finds an icon's
 * range, fits its view box into the given box with a temporary transform, and fills or strokes
 * each shape. Building must come before drawing, since an empty cache draws nothing; after
 * release_icon_cache the next build starts afresh.
 */
#include "render/icons.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <span>

#include "base/text.h"
#include "core/unicode_text.h"

namespace kelvra {

// ------------------------------------------------------------ the parser

namespace {

bool is_ascii_digit(char32_t c) { return c >= U'0' && c <= U'9'; }
bool is_ascii_letter(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'); }
// Letters beyond ASCII count as commands too, so that step() reports them as unknown instead of
// reading them as a malformed number.
bool is_command_letter(char32_t c) { return is_ascii_letter(c) || (c >= 0xAA && is_unicode_alphabetic(c)); }

void skip_separators(std::u32string_view chars, std::size_t& pos) {
  while (pos < chars.size() && (chars[pos] == U',' || is_unicode_white_space(chars[pos]))) ++pos;
}

// A finite float of the ASCII text, or none. Out-of-range magnitudes are not
// numbers here: an infinite coordinate would poison the whole frame's drawing.
std::optional<float> to_float(std::string_view text) {
  // std::from_chars does not accept a leading plus, which path data may contain.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  const char* end = text.data() + text.size();
  float f = 0;
  auto [p, ec] = std::from_chars(text.data(), end, f, std::chars_format::general);
  // The whole text must be used up: "1e" stops after the 1 and is refused.
  if (p != end) return std::nullopt;
  if (ec == std::errc{}) return std::isfinite(f) ? std::optional<float>(f) : std::nullopt;
  // Reached by a lone "+", which is empty once its sign is removed.
  if (ec != std::errc::result_out_of_range) return std::nullopt;
  // Beyond the float's range: tiny magnitudes become zero (or a subnormal),
  // huge ones are no number.
  double d = 0;
  // The wider type tells the two cases apart: 1e-50 fits a double and becomes 0, while 1e39
  // exceeds the largest float and is refused.
  auto [pd, ecd] = std::from_chars(text.data(), end, d, std::chars_format::general);
  if (ecd != std::errc{} || pd != end || !(std::fabs(d) <= std::numeric_limits<float>::max())) return std::nullopt;
  return static_cast<float>(d);
}

}  // namespace

// Reads one number and leaves pos behind it, so numbers may follow each other without separators:
// "10-5" gives 10 and -5, and "1.5.5" gives 1.5 and .5, because a sign or a second point ends the
// number. The characters are only collected here; to_float decides whether they form a number.
std::optional<float> parse_svg_number(std::u32string_view chars, std::size_t& pos) {
  skip_separators(chars, pos);
  if (pos >= chars.size()) return std::nullopt;
  std::string taken;
  // Only ASCII signs, digits, points and exponent letters get here, so narrowing to char loses
  // nothing.
  auto take = [&] { taken.push_back(static_cast<char>(chars[pos++])); };
  auto at_sign = [&] { return pos < chars.size() && (chars[pos] == U'+' || chars[pos] == U'-'); };
  if (at_sign()) take();
  bool point = false;
  while (pos < chars.size()) {
    const char32_t c = chars[pos];
    if (is_ascii_digit(c)) {
      take();
    } else if (c == U'.' && !point) {
      point = true;
      take();
    } else if (c == U'e' || c == U'E') {
      take();
      if (at_sign()) take();
    } else {
      break;
    }
  }
  if (taken.empty()) return std::nullopt;
  return to_float(taken);
}

namespace {

using gfx::PointF;

PointF operator+(PointF a, PointF b) { return {a.x + b.x, a.y + b.y}; }
PointF operator-(PointF a, PointF b) { return {a.x - b.x, a.y - b.y}; }
PointF operator*(float k, PointF a) { return {k * a.x, k * a.y}; }
// Mirrors a control point through another point: (2, 3) about (5, 5) gives (8, 7).
PointF reflect(PointF control, PointF about) { return about + (about - control); }

constexpr float kTwoThirds = 0.6666667f;

// Feeds one path string to a sink as figures. run() picks the command and step() reads its
// arguments and moves the pen, current_. The sink is held by reference and is not closed here, so
// the caller must keep it alive and close it.
class PathParser {
 public:
  PathParser(std::string_view data, gfx::GeometrySink& sink, gfx::FigureBegin begin)
      : chars_(utf8_to_chars(data)), sink_(sink), begin_(begin) {}

  // command_ outlives its step, so further numbers without a letter repeat it. On failure a figure
  // may still be open in the sink, so the caller has to discard the geometry, as build_geometry
  // does.
  Result<void> run() {
    while (true) {
      skip_separators(chars_, pos_);
      if (pos_ >= chars_.size()) break;
      if (is_command_letter(chars_[pos_])) {
        command_ = chars_[pos_++];
      } else if (command_ == U'Z' || command_ == U'z') {
        // Numbers right after a close-path have no command to repeat.
        command_ = U' ';
      }
      if (auto r = step(); !r) return r;
    }
    if (open_) sink_.end_figure(gfx::FigureEnd::Open);
    return {};
  }

 private:
  // Drawing after a close-path (or before any move) starts a figure where the
  // pen is, as SVG does.
  void ensure_figure() {
    if (open_) return;
    sink_.begin_figure(current_, begin_);
    open_ = true;
  }

  void line_to(PointF p) {
    // Must run before current_ changes, because a new figure begins at the old pen position.
    ensure_figure();
    sink_.add_line(p);
    current_ = p;
  }

  void cubic_to(PointF c1, PointF c2, PointF end) {
    ensure_figure();
    sink_.add_bezier(c1, c2, end);
    last_cubic_control_ = c2;
    current_ = end;
  }

  // Raises the quadratic curve to the cubic of the same shape, each control lying two thirds of
  // the way to q. From (0, 0) with q (3, 6) and end (6, 0) the controls are (2, 4) and (4, 4). The
  // original q is kept for a following T.
  void quadratic_to(PointF q, PointF end) {
    cubic_to(current_ + kTwoThirds * (q - current_), end + kTwoThirds * (q - end), end);
    last_quad_control_ = q;
  }

  // The argument names of each command, in order; none for an unknown letter.
  static std::optional<std::span<const char* const>> argument_names(char32_t upper) {
    static constexpr const char* kPoint[] = {"x", "y"};
    static constexpr const char* kH[] = {"x"};
    static constexpr const char* kV[] = {"y"};
    static constexpr const char* kC[] = {"c1x", "c1y", "c2x", "c2y", "x", "y"};
    static constexpr const char* kS[] = {"c2x", "c2y", "x", "y"};
    static constexpr const char* kQ[] = {"cpx", "cpy", "x", "y"};
    static constexpr const char* kA[] = {"rx", "ry", "rot", "large", "sweep", "x", "y"};
    switch (upper) {
      case U'M': case U'L': case U'T': return kPoint;
      case U'H': return kH;
      case U'V': return kV;
      case U'C': return kC;
      case U'S': return kS;
      case U'Q': return kQ;
      case U'A': return kA;
      // An empty list marks a known command without arguments, unlike the nullopt of an unknown
      // one.
      case U'Z': return std::span<const char* const>{};
      default: return std::nullopt;
    }
  }

  Result<void> step() {
    const char32_t c = command_;
    const bool relative = c >= U'a' && c <= U'z';
    const char32_t upper = relative ? c - (U'a' - U'A') : c;
    const auto names = argument_names(upper);
    if (!names) {
      std::string text = "未知命令 ";
      append_utf8(text, c);
      return fail(std::move(text));
    }
    // Seven slots fit the longest list, that of A.
    float v[7] = {};
    for (std::size_t i = 0; i < names->size(); ++i) {
      auto n = parse_svg_number(chars_, pos_);
      // The message names the missing argument: "C 1 2 3" fails at c2y.
      if (!n) return fail(std::string(1, static_cast<char>(upper)) + " 缺 " + (*names)[i]);
      v[i] = *n;
    }
    // The point made of arguments i and i + 1.
    auto at = [&](std::size_t i) { return relative ? current_ + PointF{v[i], v[i + 1]} : PointF{v[i], v[i + 1]}; };

    // The previous command's flags are saved before being overwritten; S and T need them to decide
    // whether there is a control point to reflect. Without one, the control is the pen position.
    const bool was_curve = last_curve_, was_quad = last_quad_;
    last_curve_ = upper == U'C' || upper == U'S' || upper == U'Q' || upper == U'T';
    last_quad_ = upper == U'Q' || upper == U'T';
    switch (upper) {
      case U'M':
        if (open_) sink_.end_figure(gfx::FigureEnd::Open);
        current_ = subpath_start_ = at(0);
        sink_.begin_figure(current_, begin_);
        open_ = true;
        // Further pairs after a move are lines: "M0 0 10 0 10 10" is one move and two lines.
        command_ = relative ? U'l' : U'L';
        break;
      case U'L': line_to(at(0)); break;
      case U'H': line_to({relative ? current_.x + v[0] : v[0], current_.y}); break;
      case U'V': line_to({current_.x, relative ? current_.y + v[0] : v[0]}); break;
      // All three points are worked out before cubic_to moves the pen, so relative ones share the
      // same origin.
      case U'C': cubic_to(at(0), at(2), at(4)); break;
      case U'S': cubic_to(was_curve ? reflect(last_cubic_control_, current_) : current_, at(0), at(2)); break;
      case U'Q': quadratic_to(at(0), at(2)); break;
      case U'T': quadratic_to(was_quad ? reflect(last_quad_control_, current_) : current_, at(0)); break;
      case U'A': {
        // Zero radii or a zero-length arc become a straight line inside
        // add_arc; radii too small for the end points grow until they reach.
        const PointF end = at(5);
        ensure_figure();
        // The sweep flag v[4] is passed before the large flag v[3], the reverse of their order in
        // the path, and any non-zero value sets a flag. Relative form affects the end point but
        // not the radii.
        sink_.add_arc({end, {v[0], v[1]}, v[2],
                       v[4] != 0 ? gfx::SweepDirection::Clockwise : gfx::SweepDirection::CounterClockwise,
                       v[3] != 0 ? gfx::ArcSize::Large : gfx::ArcSize::Small});
        current_ = end;
        break;
      }
      case U'Z':
        if (open_) {
          sink_.end_figure(gfx::FigureEnd::Closed);
          open_ = false;
        }
        // The pen returns to the start of the subpath, so in "M5 5 L9 5 Z L5 9" the last line
        // starts a new figure at (5, 5).
        current_ = subpath_start_;
        break;
    }
    return {};
  }

  std::u32string chars_;
  std::size_t pos_ = 0;
  gfx::GeometrySink& sink_;
  gfx::FigureBegin begin_;
  // Starts as an unknown command, so data that opens with a number is refused.
  char32_t command_ = U' ';
  // The two control points are meaningful only while last_curve_ or last_quad_ says that the
  // preceding command set them.
  PointF current_, subpath_start_, last_cubic_control_, last_quad_control_;
  bool open_ = false, last_curve_ = false, last_quad_ = false;
};

}  // namespace

Result<void> parse_svg_path(std::string_view data, gfx::GeometrySink& sink, gfx::FigureBegin begin) {
  return PathParser(data, sink, begin).run();
}

// Reads three or six hexadecimal digits after optional # signs, with alpha 1; any other length
// gives opaque white. A bad digit zeroes its own component and leaves the others.
gfx::ColorF parse_fill_color(std::string_view text) {
  while (!text.empty() && text.front() == '#') text.remove_prefix(1);
  const std::u32string chars = utf8_to_chars(text);
  // A one- or two-character hexadecimal byte; a sign is allowed before a single digit.
  auto byte = [](std::u32string_view digits) -> float {
    if (digits.size() == 2 && digits[0] == U'+') digits.remove_prefix(1);
    unsigned value = 0;
    for (char32_t c : digits) {
      unsigned d;
      if (c >= U'0' && c <= U'9') d = c - U'0';
      else if (c >= U'a' && c <= U'f') d = c - U'a' + 10;
      else if (c >= U'A' && c <= U'F') d = c - U'A' + 10;
      else return 0.0f;
      value = value * 16 + d;
    }
    return static_cast<float>(value);
  };
  const std::u32string_view v = chars;
  // Times 17 doubles a digit: 8 becomes 136, which is 0x88, so "#0f8" equals "#00ff88".
  if (v.size() == 3)
    return {byte(v.substr(0, 1)) * 17 / 255, byte(v.substr(1, 1)) * 17 / 255, byte(v.substr(2, 1)) * 17 / 255, 1};
  if (v.size() == 6) return {byte(v.substr(0, 2)) / 255, byte(v.substr(2, 2)) / 255, byte(v.substr(4, 2)) / 255, 1};
  return {1, 1, 1, 1};
}

// ------------------------------------------------------------- the cache

namespace {

std::shared_ptr<gfx::PathGeometry> closed_sink_or_null(std::shared_ptr<gfx::PathGeometry> g, gfx::GeometrySink& sink) {
  return gfx::succeeded(sink.close()) ? std::move(g) : nullptr;
}

// The geometry of one shape, or null when it cannot be built.
std::shared_ptr<const gfx::Geometry> build_geometry(const ShapeDef& shape, gfx::FigureBegin begin) {
  struct Visitor {
    gfx::FigureBegin begin;
    std::shared_ptr<const gfx::Geometry> operator()(const RectShape& s) const {
      // The radius is held to half the shorter side: 3 on a 10 by 4 rectangle becomes 2. No radius
      // counts as 0 and gives plain corners.
      const float r = std::min({s.corner_radius.value_or(0.0f), s.width / 2, s.height / 2});
      const gfx::RectF rect{s.x, s.y, s.x + s.width, s.y + s.height};
      return finish(r > 0 ? gfx::create_rounded_rectangle_geometry({rect, r, r}) : gfx::create_rectangle_geometry(rect));
    }
    std::shared_ptr<const gfx::Geometry> operator()(const CircleShape& s) const {
      return finish(gfx::create_ellipse_geometry({{s.cx, s.cy}, s.r, s.r}));
    }
    std::shared_ptr<const gfx::Geometry> operator()(const EllipseShape& s) const {
      return finish(gfx::create_ellipse_geometry({{s.cx, s.cy}, s.rx, s.ry}));
    }
    std::shared_ptr<const gfx::Geometry> operator()(const LineShape& s) const {
      auto g = gfx::create_path_geometry();
      auto sink = g->open();
      // A single segment encloses no area, so it is hollow whatever the visitor's begin says.
      sink.begin_figure({s.x1, s.y1}, gfx::FigureBegin::Hollow);
      sink.add_line({s.x2, s.y2});
      sink.end_figure(gfx::FigureEnd::Open);
      return closed_sink_or_null(std::move(g), sink);
    }
    std::shared_ptr<const gfx::Geometry> operator()(const PathShape& s) const {
      auto g = gfx::create_path_geometry();
      auto sink = g->open();
      if (!parse_svg_path(s.data, sink, begin)) return nullptr;
      return closed_sink_or_null(std::move(g), sink);
    }
    // Rectangles and ellipses come as filled figures; an outline's are hollow.
    std::shared_ptr<const gfx::Geometry> finish(std::shared_ptr<gfx::Geometry> g) const {
      for (auto& f : g->figures) f.filled = begin == gfx::FigureBegin::Filled;
      return g;
    }
  };
  return std::visit(Visitor{begin}, shape);
}

FillText fill_of(const ShapeDef& shape) {
  return std::visit([](const auto& s) -> FillText {
    // Shape types without a fill member take the other branch at compile time and end up as
    // outlines.
    if constexpr (requires { s.fill; }) return s.fill;
    else return std::nullopt;
  }, shape);
}

}  // namespace

void build_svg_icon(IconCache& cache) {
  // Ranges that are already present mean the table has been built, so repeated calls cost nothing
  // and do not add the shapes twice.
  if (!cache.ranges.empty()) return;
  for (const IconDef& def : icon_table()) {
    const auto first = static_cast<std::uint32_t>(cache.shapes.size());
    for (const ShapeDef& shape : def.shapes) {
      const FillText fill = fill_of(shape);
      auto geometry = build_geometry(shape, fill ? gfx::FigureBegin::Filled : gfx::FigureBegin::Hollow);
      // A shape that fails is dropped alone. With 5 shapes stored and one of an icon's three
      // failing, the range becomes {5, 2}; an icon that loses all of them still gets a range,
      // which keeps the indices in step with the table.
      if (!geometry) continue;
      cache.shapes.push_back({std::move(geometry), fill.has_value(), fill ? parse_fill_color(*fill) : gfx::ColorF{}});
    }
    cache.ranges.push_back({first, static_cast<std::uint32_t>(cache.shapes.size()) - first});
    cache.view_boxes.push_back(def.view_box);
  }
}

void release_icon_cache(IconCache& cache) {
  // The three lists go together: build_svg_icon tests ranges alone, and drawing uses the same
  // index for ranges and view boxes.
  cache.shapes.clear();
  cache.ranges.clear();
  cache.view_boxes.clear();
}

void draw_glyph_icon(const IconCache& cache, BrushCache& brushes, gfx::RenderTarget& target, IconId icon, float x,
                     float y, float width, float height, const gfx::Brush& brush) {
  const std::size_t entry = icon_entry_index(icon);
  if (entry >= cache.ranges.size() || entry >= cache.view_boxes.size()) return;
  const IconRange range = cache.ranges[entry];
  // Widening before the addition keeps the sum from wrapping at 32 bits.
  if (range.count == 0 || std::size_t{range.first} + range.count > cache.shapes.size()) return;
  const ViewBox vb = cache.view_boxes[entry];
  // fmin takes the other ratio when one is not a number.
  const float s = std::fmin(width / vb.width, height / vb.height);
  // An empty or unbounded box has nothing to draw; a zero or non-finite scale
  // or offset would put the target itself in error and fail the frame.
  if (!(s > 0) || !std::isfinite(s)) return;
  // Centres the scaled view box and rounds the offset to whole units. A 16 by 16 view box at
  // origin 0 in a box at x 10, 20 wide and 16 high, has scale 1 and offset 10 + 2 = 12.
  const float ox = std::round(x + (width - vb.width * s) * 0.5f - vb.x * s);
  const float oy = std::round(y + (height - vb.height * s) * 0.5f - vb.y * s);
  if (!std::isfinite(ox) || !std::isfinite(oy)) return;

  const gfx::Matrix3x2F saved = target.transform();
  // The icon's matrix stands on the left and so applies first, keeping the caller's transform in
  // force.
  target.set_transform(gfx::Matrix3x2F{s, 0, 0, s, ox, oy} * saved);
  // The width is in icon units and is scaled along with the shape: at scale 0.5 it is 2 and draws
  // as 1, at scale 2 it is 1.5 and draws as 3. Lines therefore do not get thinner than one unit
  // before the caller's transform.
  const float stroke = std::max(1.0f / s, 1.5f);
  for (std::uint32_t i = range.first; i < range.first + range.count; ++i) {
    const IconShape& shape = cache.shapes[i];
    if (shape.filled) {
      auto fill = get_brush(brushes, target, shape.color);
      // Without a brush this shape is skipped and the rest of the icon is still drawn.
      if (fill) target.fill_geometry(*shape.geometry, **fill);
    } else {
      target.draw_geometry(*shape.geometry, brush, stroke);
    }
  }
  // Later drawing relies on the old transform, so no return may be added between setting and
  // restoring it.
  target.set_transform(saved);
}

}  // namespace kelvra
