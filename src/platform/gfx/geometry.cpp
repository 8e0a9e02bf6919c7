/*
 * Builds shapes as figures made of straight lines and cubic Béziers: ellipses, arcs, quadratics
 * and rounded corners are all turned into cubics here, so a reader of the figures handles two
 * segment kinds. Fixed shapes come ready from the create functions, while free paths go through a
 * sink that collects figures and hands them to its target on closing. The sink expects begin, add,
 * end for each figure and then one close. A call out of order sets a flag instead of failing at
 * once, and the close reports it.
 */
#include "platform/gfx/geometry.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kelvra::platform::gfx {

namespace {
constexpr float kKappa = 0.5522847f;  // control-point factor of a quarter circle

// In a segment the leading flag marks a cubic with controls p1 and p2 ending at p3; a line leaves
// both controls empty and uses p3 alone.
void add_cubic(std::vector<PathSegment>& out, PointF c1, PointF c2, PointF end) {
  out.push_back({true, c1, c2, end});
}

// Four cubics around an ellipse starting at its leftmost point, clockwise.
Figure ellipse_figure(const Ellipse& e) {
  const float cx = e.center.x, cy = e.center.y, rx = e.radius_x, ry = e.radius_y;
  const float kx = rx * kKappa, ky = ry * kKappa;
  Figure f;
  f.start = {cx - rx, cy};
  f.closed = true;
  add_cubic(f.segments, {cx - rx, cy - ky}, {cx - kx, cy - ry}, {cx, cy - ry});
  add_cubic(f.segments, {cx + kx, cy - ry}, {cx + rx, cy - ky}, {cx + rx, cy});
  add_cubic(f.segments, {cx + rx, cy + ky}, {cx + kx, cy + ry}, {cx, cy + ry});
  add_cubic(f.segments, {cx - kx, cy + ry}, {cx - rx, cy + ky}, {cx - rx, cy});
  return f;
}
}  // namespace

// Points are transformed before they are measured, so the box fits the transformed shape. Control
// points count too: a cubic stays inside their hull, so the box always holds the curve but can be
// larger. A unit circle turned by 45 degrees gives about 1.097 on each side instead of 1. Stroke
// width is not included.
RectF Geometry::bounds(const Matrix3x2F& t) const {
  float l = std::numeric_limits<float>::infinity(), tp = l, r = -l, b = -l;
  auto take = [&](PointF p) {
    p = t.transform_point(p);
    l = std::min(l, p.x);
    tp = std::min(tp, p.y);
    r = std::max(r, p.x);
    b = std::max(b, p.y);
  };
  for (const auto& f : figures) {
    take(f.start);
    for (const auto& s : f.segments) {
      if (s.cubic) {
        take(s.p1);
        take(s.p2);
      }
      take(s.p3);
    }
  }
  // With no figures the limits keep their infinite start values, left above right, and the result
  // is an empty rectangle.
  if (l > r) return {};
  return {l, tp, r, b};
}

GeometrySink::GeometrySink(PathGeometry& target) : target_(&target) {}

void GeometrySink::set_fill_mode(FillMode mode) { mode_ = mode; }

// Figures can't nest: the previous one must be ended first, or this start is dropped and the whole
// path fails at close.
void GeometrySink::begin_figure(PointF start, FigureBegin begin) {
  if (open_ || closed_) {
    broken_ = true;
    return;
  }
  Figure f;
  f.start = start;
  f.filled = begin == FigureBegin::Filled;
  figures_.push_back(std::move(f));
  open_ = true;
  current_ = start;
}

void GeometrySink::add_line(PointF p) {
  if (!open_) {
    broken_ = true;
    return;
  }
  figures_.back().segments.push_back({false, {}, {}, p});
  current_ = p;
}

void GeometrySink::add_lines(std::span<const PointF> points) {
  for (auto p : points) add_line(p);
}

void GeometrySink::add_bezier(PointF c1, PointF c2, PointF end) {
  if (!open_) {
    broken_ = true;
    return;
  }
  add_cubic(figures_.back().segments, c1, c2, end);
  current_ = end;
}

void GeometrySink::add_quadratic_bezier(PointF q, PointF end) {
  const PointF p0 = current_;
  // Raises the quadratic to the same curve as a cubic, each control lying two thirds of the way
  // from an end point to q. From (0,0) with q (3,3) and end (6,0), the controls are (2,2) and
  // (4,2).
  const PointF c1{p0.x + 2.0f / 3.0f * (q.x - p0.x), p0.y + 2.0f / 3.0f * (q.y - p0.y)};
  const PointF c2{end.x + 2.0f / 3.0f * (q.x - end.x), end.y + 2.0f / 3.0f * (q.y - end.y)};
  add_bezier(c1, c2, end);
}

void GeometrySink::add_arc(const ArcSegment& arc) {
  if (!open_) {
    broken_ = true;
    return;
  }
  auto segs = arc_to_beziers(current_, arc);
  // An arc with a vanishing radius or coinciding ends has no curve to build and becomes a line to
  // its end point.
  if (segs.empty()) {
    add_line(arc.point);
    return;
  }
  for (auto& s : segs) figures_.back().segments.push_back(s);
  current_ = arc.point;
}

void GeometrySink::end_figure(FigureEnd end) {
  if (!open_) {
    broken_ = true;
    return;
  }
  figures_.back().closed = end == FigureEnd::Closed;
  open_ = false;
}

// Works once: even a failed close marks the sink closed, so it can't be retried. The target is
// written only on success and otherwise keeps its old figures. It is held by plain pointer, so it
// must still exist here.
HResult GeometrySink::close() {
  if (closed_) return D2DERR_WRONG_STATE;
  closed_ = true;
  if (broken_ || open_) return D2DERR_WRONG_STATE;
  target_->fill_mode = mode_;
  target_->figures = std::move(figures_);
  return S_OK;
}

// Finds the ellipse's centre from the two end points, then the start angle and sweep, and cuts the
// sweep into cubics. From (0,0) to (5,5) with radii 5, clockwise and small, the centre is (0,5)
// and the sweep 90 degrees; the large arc has centre (5,0) and sweeps 270.
std::vector<PathSegment> arc_to_beziers(PointF from, const ArcSegment& arc) {
  const double x1 = from.x, y1 = from.y, x2 = arc.point.x, y2 = arc.point.y;
  double rx = std::fabs(arc.size.width), ry = std::fabs(arc.size.height);
  if (rx < 1e-6 || ry < 1e-6 || (std::fabs(x1 - x2) < 1e-6 && std::fabs(y1 - y2) < 1e-6)) return {};
  const double phi = arc.rotation_angle * 3.14159265358979323846 / 180.0;
  const double cp = std::cos(phi), sp = std::sin(phi);
  const double dx = (x1 - x2) / 2, dy = (y1 - y2) / 2;
  const double x1p = cp * dx + sp * dy, y1p = -sp * dx + cp * dy;
  const double lambda = x1p * x1p / (rx * rx) + y1p * y1p / (ry * ry);
  // Above 1 the radii are too small to span the end points, so both grow by the same factor until
  // they just do: radii 3 across a distance of 10 become 5.
  if (lambda > 1) {
    rx *= std::sqrt(lambda);
    ry *= std::sqrt(lambda);
  }
  const bool large = arc.arc_size == ArcSize::Large;
  const bool sweep = arc.sweep == SweepDirection::Clockwise;
  const double num = rx * rx * ry * ry - rx * rx * y1p * y1p - ry * ry * x1p * x1p;
  const double den = rx * rx * y1p * y1p + ry * ry * x1p * x1p;
  // After that scaling num should be zero, but rounding can leave it slightly negative, which the
  // square root must not see.
  double coef = den > 0 ? std::sqrt(std::max(num, 0.0) / den) : 0;
  // Two ellipses pass through both points; the sign picks the centre that suits the size and
  // direction flags.
  if (large == sweep) coef = -coef;
  const double cxp = coef * rx * y1p / ry, cyp = -coef * ry * x1p / rx;
  const double cx = cp * cxp - sp * cyp + (x1 + x2) / 2, cy = sp * cxp + cp * cyp + (y1 + y2) / 2;
  auto angle = [](double ux, double uy, double vx, double vy) {
    const double dot = ux * vx + uy * vy, len = std::sqrt((ux * ux + uy * uy) * (vx * vx + vy * vy));
    // Rounding can push the cosine just past 1, where acos gives NaN.
    double a = std::acos(std::clamp(len > 0 ? dot / len : 1.0, -1.0, 1.0));
    return ux * vy - uy * vx < 0 ? -a : a;
  };
  const double ux = (x1p - cxp) / rx, uy = (y1p - cyp) / ry, vx = (-x1p - cxp) / rx, vy = (-y1p - cyp) / ry;
  const double theta1 = angle(1, 0, ux, uy);
  double delta = angle(ux, uy, vx, vy);
  // The angle between two vectors is at most half a turn, so a full turn is added or taken off
  // when its sign disagrees with the direction.
  if (!sweep && delta > 0) delta -= 2 * 3.14159265358979323846;
  if (sweep && delta < 0) delta += 2 * 3.14159265358979323846;
  // Each piece covers at most a quarter turn to stay close to the ellipse; the small slack keeps
  // rounding from adding a piece to an exact multiple.
  const int n = std::max(1, static_cast<int>(std::ceil(std::fabs(delta) / (3.14159265358979323846 / 2) - 1e-9)));
  // Handle length for a piece of angle d; at 90 degrees it is about 0.5523, matching kKappa. It
  // takes the sign of d, so handles follow the direction of travel.
  const double d = delta / n, t = 4.0 / 3.0 * std::tan(d / 4);
  auto point = [&](double a) {
    const double ex = rx * std::cos(a), ey = ry * std::sin(a);
    return PointF{static_cast<float>(cp * ex - sp * ey + cx), static_cast<float>(sp * ex + cp * ey + cy)};
  };
  auto deriv = [&](double a) {
    const double ex = -rx * std::sin(a), ey = ry * std::cos(a);
    return PointF{static_cast<float>(cp * ex - sp * ey), static_cast<float>(sp * ex + cp * ey)};
  };
  std::vector<PathSegment> out;
  double a = theta1;
  PointF p = {static_cast<float>(x1), static_cast<float>(y1)};
  for (int i = 0; i < n; ++i) {
    const double b = a + d;
    // The last piece ends on the requested point itself, so rounding leaves no gap before the next
    // segment.
    PointF q = i == n - 1 ? arc.point : point(b);
    PointF da = deriv(a), db = deriv(b);
    PointF c1{p.x + static_cast<float>(t) * da.x, p.y + static_cast<float>(t) * da.y};
    PointF c2{q.x - static_cast<float>(t) * db.x, q.y - static_cast<float>(t) * db.y};
    out.push_back({true, c1, c2, q});
    p = q;
    a = b;
  }
  return out;
}

std::shared_ptr<PathGeometry> create_path_geometry() { return std::make_shared<PathGeometry>(); }

std::shared_ptr<Geometry> create_rectangle_geometry(RectF r) {
  auto g = std::make_shared<Geometry>();
  Figure f;
  f.start = {r.left, r.top};
  f.closed = true;
  // Three lines are enough, since the closed flag supplies the left edge.
  f.segments = {{false, {}, {}, {r.right, r.top}}, {false, {}, {}, {r.right, r.bottom}}, {false, {}, {}, {r.left, r.bottom}}};
  g->figures.push_back(std::move(f));
  return g;
}

std::shared_ptr<Geometry> create_rounded_rectangle_geometry(const RoundedRect& rr) {
  const RectF r = rr.rect;
  // Radii stop at half the side so that opposite corners can't overlap: a 10 by 4 rectangle with
  // radii 5 gets 5 across and 2 down.
  const float rx = std::clamp(rr.radius_x, 0.0f, r.width() / 2), ry = std::clamp(rr.radius_y, 0.0f, r.height() / 2);
  if (rx <= 0 || ry <= 0) return create_rectangle_geometry(r);
  auto g = std::make_shared<Geometry>();
  const float kx = rx * kKappa, ky = ry * kKappa;
  Figure f;
  f.start = {r.left + rx, r.top};
  f.closed = true;
  auto& s = f.segments;
  s.push_back({false, {}, {}, {r.right - rx, r.top}});
  add_cubic(s, {r.right - rx + kx, r.top}, {r.right, r.top + ry - ky}, {r.right, r.top + ry});
  s.push_back({false, {}, {}, {r.right, r.bottom - ry}});
  add_cubic(s, {r.right, r.bottom - ry + ky}, {r.right - rx + kx, r.bottom}, {r.right - rx, r.bottom});
  s.push_back({false, {}, {}, {r.left + rx, r.bottom}});
  add_cubic(s, {r.left + rx - kx, r.bottom}, {r.left, r.bottom - ry + ky}, {r.left, r.bottom - ry});
  s.push_back({false, {}, {}, {r.left, r.top + ry}});
  add_cubic(s, {r.left, r.top + ry - ky}, {r.left + rx - kx, r.top}, {r.left + rx, r.top});
  g->figures.push_back(std::move(f));
  return g;
}

std::shared_ptr<Geometry> create_ellipse_geometry(const Ellipse& e) {
  auto g = std::make_shared<Geometry>();
  g->figures.push_back(ellipse_figure(e));
  return g;
}

// Copies the members' figures into one list, so the group's mode rules them all together and the
// members' own fill modes are not used. Null members are skipped.
std::shared_ptr<Geometry> create_geometry_group(FillMode mode,
                                                std::span<const std::shared_ptr<const Geometry>> members) {
  auto g = std::make_shared<Geometry>();
  g->fill_mode = mode;
  for (const auto& m : members) {
    if (!m) continue;
    g->figures.insert(g->figures.end(), m->figures.begin(), m->figures.end());
  }
  return g;
}

}  // namespace kelvra::platform::gfx
