/*
 * Turns drawing calls into log entries instead of pixels. The overrides reduce their arguments to
 * a name, a rectangle, and where they apply a colour and text, and pass them to record(), which
 * adds the clips, layer depth and transform current at that moment. The push and pop hooks
 * maintain that clip and layer state, so whether they record before or after changing it decides
 * what their own entries show. Stroke widths, opacity and text formats are not kept.
 */
#include "platform/gfx/recording_target.h"

#include <algorithm>

namespace kelvra::platform::gfx {

RecordingRenderTarget::RecordingRenderTarget(SizeU pixel_size, float dpi) : RenderTarget(pixel_size, dpi) {}

std::string RecordingRenderTarget::ops() const {
  std::string out;
  for (const auto& c : calls_) {
    out += c.op;
    out += '\n';
  }
  return out;
}

// The clip list is copied into the entry, so later pushes and pops leave it untouched. A null
// brush leaves the colour at its default.
void RecordingRenderTarget::record(std::string op, RectF rect, const Brush* brush, std::string text) {
  RecordedCall c;
  c.op = std::move(op);
  c.rect = rect;
  if (brush) c.color = brush->color;
  c.text = std::move(text);
  c.clips = clips_;
  c.layer_depth = layers_;
  c.transform = transform();
  calls_.push_back(std::move(c));
}

void RecordingRenderTarget::on_begin_draw() {
  // Clips and layers left from an earlier frame are dropped, but the log itself goes on growing
  // until clear_calls().
  clips_.clear();
  layers_ = 0;
  record("begin_draw", {}, nullptr);
}
HResult RecordingRenderTarget::on_end_draw() {
  record("end_draw", {}, nullptr);
  return S_OK;
}
// The new matrix is not passed in; record() reads it through transform().
void RecordingRenderTarget::on_transform_changed() { record("set_transform", {}, nullptr); }
void RecordingRenderTarget::on_push_clip(RectF rect, AntialiasMode) {
  // Recorded before the push, while the pop is recorded after its removal, so both entries of a
  // pair show only the outer clips. For a single clip, push and pop list none and a fill between
  // them lists one.
  record("push_axis_aligned_clip", rect, nullptr);
  clips_.push_back(rect);
}
void RecordingRenderTarget::on_pop_clip() {
  if (!clips_.empty()) clips_.pop_back();
  record("pop_axis_aligned_clip", {}, nullptr);
}
void RecordingRenderTarget::on_push_layer(const LayerParameters& params) {
  // A mask is logged by its bounds under its own transform; without one, the content bounds stand
  // in. As with clips, the entry carries the depth outside the layer.
  record("push_layer", params.geometric_mask ? params.geometric_mask->bounds(params.mask_transform) : params.content_bounds,
         nullptr);
  ++layers_;
}
void RecordingRenderTarget::on_pop_layer() {
  // The count is unsigned, so an unmatched pop must not take it below zero.
  if (layers_ > 0) --layers_;
  record("pop_layer", {}, nullptr);
}
HResult RecordingRenderTarget::on_resize(SizeU) { return S_OK; }

void RecordingRenderTarget::clear(ColorF color) {
  // record() takes colours only from a brush, and it copies the colour, so a temporary is enough.
  Brush b;
  b.color = color;
  record("clear", {0, 0, size().width, size().height}, &b);
}
void RecordingRenderTarget::fill_rectangle(RectF r, const Brush& brush) { record("fill_rectangle", r, &brush); }
void RecordingRenderTarget::draw_rectangle(RectF r, const Brush& brush, float) { record("draw_rectangle", r, &brush); }
void RecordingRenderTarget::fill_rounded_rectangle(const RoundedRect& r, const Brush& brush) {
  record("fill_rounded_rectangle", r.rect, &brush);
}
void RecordingRenderTarget::draw_rounded_rectangle(const RoundedRect& r, const Brush& brush, float) {
  record("draw_rounded_rectangle", r.rect, &brush);
}
void RecordingRenderTarget::fill_ellipse(const Ellipse& e, const Brush& brush) {
  // Centre (50, 40) with radii 20 and 10 gives {30, 30, 70, 50}.
  record("fill_ellipse",
         {e.center.x - e.radius_x, e.center.y - e.radius_y, e.center.x + e.radius_x, e.center.y + e.radius_y}, &brush);
}
void RecordingRenderTarget::draw_ellipse(const Ellipse& e, const Brush& brush, float) {
  record("draw_ellipse",
         {e.center.x - e.radius_x, e.center.y - e.radius_y, e.center.x + e.radius_x, e.center.y + e.radius_y}, &brush);
}
void RecordingRenderTarget::draw_line(PointF p0, PointF p1, const Brush& brush, float) {
  // Ordering the ends keeps the rectangle upright whichever way the line runs: (30, 5) to (10, 20)
  // gives {10, 5, 30, 20}.
  record("draw_line", {std::min(p0.x, p1.x), std::min(p0.y, p1.y), std::max(p0.x, p1.x), std::max(p0.y, p1.y)}, &brush);
}
void RecordingRenderTarget::fill_geometry(const Geometry& g, const Brush& brush) {
  // Bounds are taken without the current transform, which the entry holds separately. They include
  // control points, so a curve may fill less than the rectangle.
  record("fill_geometry", g.bounds(), &brush);
}
void RecordingRenderTarget::draw_geometry(const Geometry& g, const Brush& brush, float) {
  record("draw_geometry", g.bounds(), &brush);
}
void RecordingRenderTarget::draw_text(std::string_view utf8, const TextFormat&, RectF rect, const Brush& brush,
                                      DrawTextOptions) {
  record("draw_text", rect, &brush, std::string(utf8));
}
void RecordingRenderTarget::draw_text_layout(PointF origin, const TextLayout& layout, const Brush& brush) {
  // This is the layout's maximum box placed at the origin, not the extent of the glyphs.
  record("draw_text_layout", {origin.x, origin.y, origin.x + layout.max_width(), origin.y + layout.max_height()}, &brush,
         layout.text());
}
void RecordingRenderTarget::draw_bitmap(const Bitmap&, RectF dest, float, InterpolationMode, std::optional<RectF>) {
  record("draw_bitmap", dest, nullptr);
}

}  // namespace kelvra::platform::gfx
