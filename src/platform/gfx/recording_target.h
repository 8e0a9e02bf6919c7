#pragma once
// A render target that draws nothing and logs every call with its colour,
// the clip in force and the transform, for tests of drawing order.
#include <string>
#include <vector>

#include "platform/gfx/render_target.h"

namespace kelvra::platform::gfx {

struct RecordedCall {
  std::string op;      // "fill_rectangle", "push_axis_aligned_clip", "draw_text", ...
  RectF rect;          // the call's rectangle (bounds for geometries, lines, ellipses)
  ColorF color;        // solid colour, or a gradient's first stop
  std::string text;    // draw_text / draw_text_layout
  std::vector<RectF> clips;  // axis-aligned clips in force (outermost first), DIPs
  std::size_t layer_depth = 0;
  Matrix3x2F transform;
};

class RecordingRenderTarget final : public RenderTarget {
 public:
  RecordingRenderTarget(SizeU pixel_size = {1280, 800}, float dpi = 96.0f);

  const std::vector<RecordedCall>& calls() const { return calls_; }
  void clear_calls() { calls_.clear(); }
  // The ops in order, one per line (for readable assertions).
  std::string ops() const;
  const std::vector<RectF>& clip_stack() const { return clips_; }

  void clear(ColorF color) override;
  void fill_rectangle(RectF r, const Brush& brush) override;
  void draw_rectangle(RectF r, const Brush& brush, float stroke_width = 1.0f) override;
  void fill_rounded_rectangle(const RoundedRect& r, const Brush& brush) override;
  void draw_rounded_rectangle(const RoundedRect& r, const Brush& brush, float stroke_width = 1.0f) override;
  void fill_ellipse(const Ellipse& e, const Brush& brush) override;
  void draw_ellipse(const Ellipse& e, const Brush& brush, float stroke_width = 1.0f) override;
  void draw_line(PointF p0, PointF p1, const Brush& brush, float stroke_width = 1.0f) override;
  void fill_geometry(const Geometry& g, const Brush& brush) override;
  void draw_geometry(const Geometry& g, const Brush& brush, float stroke_width = 1.0f) override;
  using RenderTarget::draw_text;
  void draw_text(std::string_view utf8, const TextFormat& format, RectF rect, const Brush& brush,
                 DrawTextOptions options = DrawTextOptions::None) override;
  void draw_text_layout(PointF origin, const TextLayout& layout, const Brush& brush) override;
  void draw_bitmap(const Bitmap& bitmap, RectF dest, float opacity = 1.0f,
                   InterpolationMode mode = InterpolationMode::Linear,
                   std::optional<RectF> source = std::nullopt) override;

 protected:
  void on_begin_draw() override;
  HResult on_end_draw() override;
  void on_transform_changed() override;
  void on_push_clip(RectF rect, AntialiasMode mode) override;
  void on_pop_clip() override;
  void on_push_layer(const LayerParameters& params) override;
  void on_pop_layer() override;
  HResult on_resize(SizeU pixel_size) override;

 private:
  void record(std::string op, RectF rect, const Brush* brush, std::string text = {});
  std::vector<RecordedCall> calls_;
  std::vector<RectF> clips_;
  std::size_t layers_ = 0;
};

}  // namespace kelvra::platform::gfx
