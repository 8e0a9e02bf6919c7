#pragma once
// Device-independent geometries: paths made through a sink (lines, cubic and
// quadratic Béziers, elliptical arcs; open or closed, filled or hollow
// figures), rectangles, ellipses and groups of geometries.
#include <memory>
#include <span>
#include <vector>

#include "platform/gfx/types.h"

namespace kelvra::platform::gfx {

enum class FillMode : std::uint8_t { Alternate = 0, Winding = 1 };
enum class FigureBegin : std::uint8_t { Filled = 0, Hollow = 1 };
enum class FigureEnd : std::uint8_t { Open = 0, Closed = 1 };
enum class SweepDirection : std::uint8_t { CounterClockwise = 0, Clockwise = 1 };
enum class ArcSize : std::uint8_t { Small = 0, Large = 1 };

// An elliptical arc from the current point to `point` (endpoint form).
struct ArcSegment {
  PointF point;
  SizeF size;                 // radii
  float rotation_angle = 0;   // degrees
  SweepDirection sweep = SweepDirection::Clockwise;
  ArcSize arc_size = ArcSize::Small;
};

// Every segment is stored as a line or a cubic Bézier.
struct PathSegment {
  bool cubic = false;
  PointF p1, p2, p3;  // line: p3 only
};

struct Figure {
  PointF start;
  bool filled = true;
  bool closed = false;
  std::vector<PathSegment> segments;
};

class Geometry {
 public:
  FillMode fill_mode = FillMode::Alternate;
  std::vector<Figure> figures;

  // Bounds of every point of every figure (control points included), after `t`.
  RectF bounds(const Matrix3x2F& t = {}) const;
};

class PathGeometry;

// Writes figures into a path geometry. Calls out of order (a segment with no
// open figure, a figure begun inside another, close with a figure open) make
// close() fail with D2DERR_WRONG_STATE and leave the geometry empty.
class GeometrySink {
 public:
  explicit GeometrySink(PathGeometry& target);
  void set_fill_mode(FillMode mode);
  void begin_figure(PointF start, FigureBegin begin);
  void add_line(PointF p);
  void add_lines(std::span<const PointF> points);
  void add_bezier(PointF c1, PointF c2, PointF end);
  void add_quadratic_bezier(PointF control, PointF end);
  void add_arc(const ArcSegment& arc);
  void end_figure(FigureEnd end);
  HResult close();

 private:
  PathGeometry* target_;
  std::vector<Figure> figures_;
  FillMode mode_ = FillMode::Alternate;
  bool open_ = false;
  bool broken_ = false;
  bool closed_ = false;
  PointF current_;
};

class PathGeometry : public Geometry {
 public:
  // One sink per geometry; the figures appear when the sink closes.
  GeometrySink open() { return GeometrySink(*this); }
};

std::shared_ptr<PathGeometry> create_path_geometry();
std::shared_ptr<Geometry> create_rectangle_geometry(RectF r);
std::shared_ptr<Geometry> create_rounded_rectangle_geometry(const RoundedRect& r);
std::shared_ptr<Geometry> create_ellipse_geometry(const Ellipse& e);
// The union (Winding) or even-odd combination (Alternate) of the members.
std::shared_ptr<Geometry> create_geometry_group(FillMode mode,
                                                std::span<const std::shared_ptr<const Geometry>> members);

// Cubic Béziers that trace an elliptical arc given in endpoint form; empty
// when the arc degenerates to a straight line (zero radius or equal ends).
std::vector<PathSegment> arc_to_beziers(PointF from, const ArcSegment& arc);

}  // namespace kelvra::platform::gfx
