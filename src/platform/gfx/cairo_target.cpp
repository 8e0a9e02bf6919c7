/*
 * Draws frames with cairo into a back buffer, surface_, and keeps the frame last shown in a second
 * one, front_. A cairo context exists from on_begin_draw to on_end_draw, and the drawing calls
 * paint through it. Outermost clips and layers, and moved pixels, add the device pixels they may
 * touch to damage_. on_frame_done compares the two buffers inside that region, copies forward what
 * differs and passes those rectangles to present_; after a failed frame it copies the old pixels
 * back instead. Clips and layers must be popped in the reverse order of their pushes, since each
 * pair shares one cairo save and restore.
 */
#include "platform/gfx/cairo_target.h"

#include <cairo.h>
#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

#include "platform/gfx/text_internal.h"

namespace kelvra::platform::gfx {

namespace {
// All four sides must reach 1e30. A rectangle open on some sides still counts as bounded and is
// clipped to.
bool is_infinite_rect(const RectF& r) { return r.left <= -1e30f && r.top <= -1e30f && r.right >= 1e30f && r.bottom >= 1e30f; }

// Replaces the context's current path. Cairo transforms points as they are added, so the matrix
// for the geometry must be set before this call. A straight segment uses p3 alone as its end
// point. Fills pass filled_only to leave out hollow figures; strokes and masks take every figure.
void append_path(cairo_t* cr, const Geometry& g, bool filled_only) {
  cairo_new_path(cr);
  for (const auto& f : g.figures) {
    if (filled_only && !f.filled) continue;
    cairo_move_to(cr, f.start.x, f.start.y);
    for (const auto& s : f.segments) {
      if (s.cubic)
        cairo_curve_to(cr, s.p1.x, s.p1.y, s.p2.x, s.p2.y, s.p3.x, s.p3.y);
      else
        cairo_line_to(cr, s.p3.x, s.p3.y);
    }
    if (f.closed) cairo_close_path(cr);
  }
}

// A gradient without stops falls back to the brush's plain colour. Opacity is multiplied into
// alpha, for gradients at each stop. Cairo fixes a pattern to the matrix in force when it becomes
// the source, so the gradient's points are read in the user space of the moment.
void set_source(cairo_t* cr, const Brush& b) {
  if (b.kind == Brush::Kind::Solid || !b.stops || b.stops->stops.empty()) {
    cairo_set_source_rgba(cr, b.color.r, b.color.g, b.color.b, b.color.a * b.opacity);
    return;
  }
  cairo_pattern_t* p = cairo_pattern_create_linear(b.start.x, b.start.y, b.end.x, b.end.y);
  for (const auto& s : b.stops->stops)
    cairo_pattern_add_color_stop_rgba(p, s.position, s.color.r, s.color.g, s.color.b, s.color.a * b.opacity);
  cairo_pattern_set_extend(p, b.stops->extend == ExtendMode::Wrap     ? CAIRO_EXTEND_REPEAT
                              : b.stops->extend == ExtendMode::Mirror ? CAIRO_EXTEND_REFLECT
                                                                      : CAIRO_EXTEND_PAD);
  cairo_set_source(cr, p);
  // The context holds its own reference, so the pattern lives on until another source replaces it.
  cairo_pattern_destroy(p);
}

constexpr std::size_t kHugePage = std::size_t{2} << 20;
// Only the address matters: cairo tells user data entries apart by the key's location.
const cairo_user_data_key_t kMappedPixels{};

// A window-sized buffer is first touched all at once (the first frame
// clears it): in pages of 2 MB that is two faults instead of a thousand.
// Smaller buffers, or when no such mapping can be had, come from cairo.
cairo_surface_t* new_surface(SizeU px) {
  // Cairo image surfaces hold at most 32767 pixels a side, so the buffer may be smaller than the
  // size asked for. Code that needs the real size reads it from the surface.
  const int w = static_cast<int>(std::min<std::uint32_t>(px.width, 32767));
  const int h = static_cast<int>(std::min<std::uint32_t>(px.height, 32767));
  const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, w);
  const std::size_t bytes = static_cast<std::size_t>(stride) * static_cast<std::size_t>(h);
  // Cairo returns a negative stride for a width it cannot handle, and cast to an unsigned size
  // that would look huge, so the stride is tested first.
  if (stride <= 0 || bytes < kHugePage) return cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  // Rounds up to whole huge pages: 1920 by 1080 pixels need 8,294,400 bytes, which become four
  // pages or 8,388,608 bytes.
  const std::size_t mapped = (bytes + kHugePage - 1) / kHugePage * kHugePage;
  // Mapped one huge page larger, so the buffer can start on a 2 MB boundary.
  void* area = ::mmap(nullptr, mapped + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (area == MAP_FAILED) return cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  auto* base = static_cast<unsigned char*>(area);
  const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(base);
  // Moves up to the next 2 MB boundary. The outer remainder turns a full page into 0 when the
  // mapping already starts on one.
  unsigned char* aligned = base + ((kHugePage - at % kHugePage) % kHugePage);
  if (aligned > base) ::munmap(base, static_cast<std::size_t>(aligned - base));
  // The extra huge page splits into the head released above and this tail. What stays mapped is
  // exactly `mapped` bytes from `aligned`.
  const std::size_t tail = static_cast<std::size_t>(base + mapped + kHugePage - (aligned + mapped));
  if (tail) ::munmap(aligned + mapped, tail);
  ::madvise(aligned, mapped, MADV_HUGEPAGE);
  // Cairo does not own memory handed in this way. The mapping's address and length are therefore
  // attached as user data, and their callback unmaps the pixels when the last reference to the
  // surface goes.
  cairo_surface_t* s = cairo_image_surface_create_for_data(aligned, CAIRO_FORMAT_ARGB32, w, h, stride);
  auto* mapping = new std::pair<void*, std::size_t>(aligned, mapped);
  const auto unmap = [](void* p) {
    auto* m = static_cast<std::pair<void*, std::size_t>*>(p);
    ::munmap(m->first, m->second);
    delete m;
  };
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS ||
      cairo_surface_set_user_data(s, &kMappedPixels, mapping, unmap) != CAIRO_STATUS_SUCCESS) {
    // When attaching fails cairo does not run the callback, so the mapping is released by hand,
    // after the surface that points into it.
    cairo_surface_destroy(s);
    unmap(mapping);
    return cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  }
  return s;
}

// A surface's pixel rows.
struct Rows {
  unsigned char* data;
  std::size_t stride;
  // Rows advance in bytes by the stride, columns in pixels of four bytes.
  std::uint32_t* at(int x, int y) const {
    return reinterpret_cast<std::uint32_t*>(data + static_cast<std::size_t>(y) * stride) + x;
  }
};

// Calls `each(rect, from_rows, to_rows)` for every rectangle of `region`
// clamped to both surfaces; false (and no call) when either has no pixels.
template <class Each>
bool for_each_rect(cairo_surface_t* from, cairo_surface_t* to, const cairo_region_t* region, Each&& each) {
  // Drawing that cairo still holds back must reach memory before the pixels are read or written
  // directly.
  cairo_surface_flush(from);
  cairo_surface_flush(to);
  const int w = std::min(cairo_image_surface_get_width(from), cairo_image_surface_get_width(to));
  const int h = std::min(cairo_image_surface_get_height(from), cairo_image_surface_get_height(to));
  const Rows a{cairo_image_surface_get_data(from), static_cast<std::size_t>(cairo_image_surface_get_stride(from))};
  const Rows b{cairo_image_surface_get_data(to), static_cast<std::size_t>(cairo_image_surface_get_stride(to))};
  if (!a.data || !b.data) return false;
  for (int i = 0, n = cairo_region_num_rectangles(region); i < n; ++i) {
    cairo_rectangle_int_t r;
    cairo_region_get_rectangle(region, i, &r);
    // A rectangle at x = -5 with width 20 is cut to x = 0 with width 15; one that lies wholly
    // outside is skipped.
    const int x0 = std::max(0, r.x), y0 = std::max(0, r.y);
    const int x1 = std::min(w, r.x + r.width), y1 = std::min(h, r.y + r.height);
    if (x1 > x0 && y1 > y0) each(cairo_rectangle_int_t{x0, y0, x1 - x0, y1 - y0}, a, b);
  }
  return true;
}

// Copies the pixels of `region` (clamped to both surfaces) row by row.
void copy_region(cairo_surface_t* from, cairo_surface_t* to, const cairo_region_t* region) {
  for_each_rect(from, to, region, [](const cairo_rectangle_int_t& r, const Rows& src, const Rows& dst) {
    for (int y = r.y; y < r.y + r.height; ++y)
      std::memcpy(dst.at(r.x, y), src.at(r.x, y), static_cast<std::size_t>(r.width) * 4);
  });
  // Cairo did not see these writes, and has to be told before it uses the surface again.
  cairo_surface_mark_dirty(to);
}

// The part of `region` where `from` differs from `to`: in each rectangle,
// every run of pixel rows that differ, as wide as the columns that differ in
// it. A frame that draws again what the window shows (a row redrawn around
// one typed character, a status bar around one changed number, rows of
// background moved sideways) then sends the server only what changed.
cairo_region_t* changed_part(cairo_surface_t* from, cairo_surface_t* to, const cairo_region_t* region) {
  // The caller owns the returned region and must destroy it.
  cairo_region_t* out = cairo_region_create();
  const bool compared = for_each_rect(from, to, region, [&](const cairo_rectangle_int_t& r, const Rows& a, const Rows& b) {
    // A run_top of -1 means no run is open. The edges start crossed over, left at the far right
    // and right at the far left, so the first differing row sets both through min and max.
    int run_top = -1, left = r.x + r.width, right = r.x;
    const auto close_run = [&](int bottom) {
      if (run_top < 0) return;
      const cairo_rectangle_int_t box{left, run_top, right - left, bottom - run_top};
      cairo_region_union_rectangle(out, &box);
      run_top = -1, left = r.x + r.width, right = r.x;
    };
    for (int y = r.y; y < r.y + r.height; ++y) {
      const std::uint32_t* p = a.at(r.x, y);
      const std::uint32_t* q = b.at(r.x, y);
      if (std::memcmp(p, q, static_cast<std::size_t>(r.width) * 4) == 0) {
        close_run(y);
        continue;
      }
      // The memcmp above found a difference, so both scans stop inside the row without a bounds
      // check. In a row of 10 pixels that differs at 3 and 6, first becomes 3 and last 7, which
      // gives a box 4 pixels wide.
      int first = 0, last = r.width;
      while (p[first] == q[first]) ++first;
      while (p[last - 1] == q[last - 1]) --last;
      if (run_top < 0) run_top = y;
      left = std::min(left, r.x + first);
      right = std::max(right, r.x + last);
    }
    // Closes a run that reaches the rectangle's last row, where no equal row follows to end it.
    close_run(r.y + r.height);
  });
  // Without pixels to compare, the whole region counts as changed.
  if (!compared) cairo_region_union(out, region);
  return out;
}

std::vector<PixelRect> rects_of(const cairo_region_t* region) {
  std::vector<PixelRect> rects(static_cast<std::size_t>(cairo_region_num_rectangles(region)));
  for (std::size_t i = 0; i < rects.size(); ++i) {
    cairo_rectangle_int_t r;
    cairo_region_get_rectangle(region, static_cast<int>(i), &r);
    rects[i] = {r.x, r.y, r.width, r.height};
  }
  return rects;
}

// The whole of `from` over the top-left of `to`, keeping what fits.
void copy_all(cairo_surface_t* from, cairo_surface_t* to) {
  cairo_t* cr = cairo_create(to);
  cairo_set_source_surface(cr, from, 0, 0);
  // SOURCE replaces colour and alpha instead of blending. Where `to` is larger than `from`, the
  // pixels beyond it become transparent.
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  cairo_destroy(cr);
}
}  // namespace

CairoRenderTarget::CairoRenderTarget(SizeU pixel_size, float dpi) : RenderTarget(pixel_size, dpi) {
  surface_ = new_surface(pixel_size);
  front_ = new_surface(pixel_size);
  damage_ = cairo_region_create();
}

CairoRenderTarget::~CairoRenderTarget() {
  if (cr_) cairo_destroy(cr_);
  cairo_surface_destroy(surface_);
  cairo_surface_destroy(front_);
  cairo_region_destroy(damage_);
}

// Asks the installed maker for a front buffer and takes ownership of what it returns. A surface is
// accepted only as a healthy ARGB32 image of exactly the size new_surface would give, because the
// comparing and copying code relies on four-byte pixels and equal sizes. Others are destroyed and
// null is returned; the caller owns an accepted one.
cairo_surface_t* CairoRenderTarget::made_shown_surface(SizeU px) const {
  if (!make_shown_) return nullptr;
  cairo_surface_t* made = make_shown_(px);
  if (made && cairo_surface_status(made) == CAIRO_STATUS_SUCCESS &&
      cairo_surface_get_type(made) == CAIRO_SURFACE_TYPE_IMAGE &&
      cairo_image_surface_get_format(made) == CAIRO_FORMAT_ARGB32 &&
      cairo_image_surface_get_width(made) == static_cast<int>(std::min<std::uint32_t>(px.width, 32767)) &&
      cairo_image_surface_get_height(made) == static_cast<int>(std::min<std::uint32_t>(px.height, 32767)))
    return made;
  if (made) cairo_surface_destroy(made);
  return nullptr;
}

// Clearing the flag makes the refresh ask the new maker even when the present buffer came from an
// earlier one. With an empty maker the present buffer stays in use.
void CairoRenderTarget::set_shown_surface_maker(SurfaceMaker make) {
  make_shown_ = std::move(make);
  shown_made_ = false;
  refresh_shown_surface();
}

// Returns whether the front buffer comes from the maker. The shown pixels are copied before the
// old buffer goes, so replacing it loses nothing, and a refusal leaves everything as it was and
// can be retried.
bool CairoRenderTarget::refresh_shown_surface() {
  if (shown_made_) return true;
  cairo_surface_t* next = made_shown_surface(pixel_size());
  if (!next) return false;
  copy_all(front_, next);
  cairo_surface_destroy(front_);
  front_ = next;
  shown_made_ = true;
  return true;
}

// Both buffers receive the same pixels. The next frame is then compared with what was shown
// before, and a partial frame draws over the matching background.
void CairoRenderTarget::adopt_shown(const CairoRenderTarget& previous) {
  copy_all(previous.front_, front_);
  copy_all(previous.front_, surface_);
}

void CairoRenderTarget::damage_all() {
  const cairo_rectangle_int_t all{0, 0, cairo_image_surface_get_width(surface_), cairo_image_surface_get_height(surface_)};
  cairo_region_union_rectangle(damage_, &all);
}

// The device pixels a user-space rectangle covers under the current matrix:
// whole pixels by rounding (an aliased clip) or every pixel it touches.
void CairoRenderTarget::damage_user_rect(RectF r, bool snap) {
  // All four corners go through the matrix, since a rotation or skew can make any of them the
  // outermost. At 144 DPI, edges at 1 and 11 map to 1.5 and 16.5: snapping gives 2 to 17, covering
  // each touched pixel gives 1 to 17.
  double xs[4] = {r.left, r.right, r.left, r.right}, ys[4] = {r.top, r.top, r.bottom, r.bottom};
  double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
  for (int i = 0; i < 4; ++i) {
    cairo_user_to_device(cr_, &xs[i], &ys[i]);
    x0 = std::min(x0, xs[i]);
    y0 = std::min(y0, ys[i]);
    x1 = std::max(x1, xs[i]);
    y1 = std::max(y1, ys[i]);
  }
  // The limit of 1,048,576 either way lets enormous bounds, and their width and height, fit an
  // int.
  const double lim = 1 << 20;
  x0 = std::clamp(snap ? std::round(x0) : std::floor(x0), -lim, lim);
  y0 = std::clamp(snap ? std::round(y0) : std::floor(y0), -lim, lim);
  x1 = std::clamp(snap ? std::round(x1) : std::ceil(x1), -lim, lim);
  y1 = std::clamp(snap ? std::round(y1) : std::ceil(y1), -lim, lim);
  // Snapping can leave nothing: edges at 3.1 and 3.4 both round to 3.
  if (!(x1 > x0) || !(y1 > y0)) return;
  const cairo_rectangle_int_t d{static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0),
                                static_cast<int>(y1 - y0)};
  cairo_region_union_rectangle(damage_, &d);
}

// A layer shows only inside its mask and bounds: a mask of rectangles (the
// frame's damage) counts figure by figure.
void CairoRenderTarget::damage_layer(const LayerParameters& p) {
  // Without a mask the content bounds decide, and unbounded content damages the whole surface.
  // With a mask the bounds are not consulted, so the recorded area may be larger than what finally
  // shows.
  if (!p.geometric_mask) {
    if (is_infinite_rect(p.content_bounds)) return damage_all();
    return damage_user_rect(p.content_bounds, false);
  }
  cairo_save(cr_);
  const double s = dpi() / 96.0;
  // Points pass through the mask's own transform, then the target's, then the DPI scale. The
  // parameters arrive here as the caller gave them, so the target's transform is multiplied in at
  // this point.
  const Matrix3x2F& t = p.mask_transform * transform();
  cairo_matrix_t m;
  cairo_matrix_init(&m, t.m11 * s, t.m12 * s, t.m21 * s, t.m22 * s, t.dx * s, t.dy * s);
  cairo_set_matrix(cr_, &m);
  for (const Figure& f : p.geometric_mask->figures) {
    RectF b{f.start.x, f.start.y, f.start.x, f.start.y};
    auto grow = [&](PointF q) {
      b = {std::min(b.left, q.x), std::min(b.top, q.y), std::max(b.right, q.x), std::max(b.bottom, q.y)};
    };
    for (const PathSegment& seg : f.segments) {
      // A cubic curve lies within the hull of its end and control points, so growing the box by
      // the control points covers it without solving for its extremes.
      if (seg.cubic) {
        grow(seg.p1);
        grow(seg.p2);
      }
      grow(seg.p3);
    }
    damage_user_rect(b, false);
  }
  cairo_restore(cr_);
  apply_matrix();
}

// User space is measured in units of 1/96 inch, so at 144 DPI the scale is 1.5 and x = 10 lands on
// pixel 15; translations scale as well. Outside a frame there is no context to set, and
// on_begin_draw applies the latest values.
void CairoRenderTarget::apply_matrix() {
  if (!cr_) return;
  const double s = dpi() / 96.0;
  const Matrix3x2F& t = transform();
  cairo_matrix_t m;
  cairo_matrix_init(&m, t.m11 * s, t.m12 * s, t.m21 * s, t.m22 * s, t.dx * s, t.dy * s);
  cairo_set_matrix(cr_, &m);
}

// Fills, strokes and text pass through here before they touch the context. Outside a frame the
// wrong-state error is recorded and the caller draws nothing.
bool CairoRenderTarget::ready(const Brush&) {
  if (!cr_) {
    set_frame_error(D2DERR_WRONG_STATE);
    return false;
  }
  touch_unclipped();
  return true;
}

void CairoRenderTarget::fill_current(const Brush& brush) {
  set_source(cr_, brush);
  cairo_fill(cr_);
}

// Sets every stroke setting each time, because the context keeps them between calls. The width is
// in user space and scales with the matrix. Stroking uses up the path.
void CairoRenderTarget::stroke_current(const Brush& brush, float width) {
  set_source(cr_, brush);
  cairo_set_line_width(cr_, width);
  cairo_set_line_cap(cr_, CAIRO_LINE_CAP_BUTT);
  cairo_set_line_join(cr_, CAIRO_LINE_JOIN_MITER);
  cairo_set_miter_limit(cr_, 10.0);
  cairo_stroke(cr_);
}

void CairoRenderTarget::on_begin_draw() {
  // The back buffer is not cleared, so a frame may redraw just a part and keep the rest. A new
  // context starts with the identity matrix, hence the apply_matrix call below.
  cr_ = cairo_create(surface_);
  layers_.clear();
  depth_ = 0;
  cairo_region_destroy(damage_);
  damage_ = cairo_region_create();
  apply_matrix();
}

HResult CairoRenderTarget::on_end_draw() {
  HResult hr = S_OK;
  if (cr_) {
    // A cairo context keeps its first error and ignores later drawing, so one check at the end
    // covers the whole frame. Clearing cr_ makes drawing calls between frames report the wrong
    // state.
    if (cairo_status(cr_) != CAIRO_STATUS_SUCCESS) hr = E_FAIL;
    cairo_destroy(cr_);
    cr_ = nullptr;
  }
  cairo_surface_flush(surface_);
  return hr;
}

// Leaves both buffers with the same pixels inside the damage, whichever way the frame ended. This
// rests on the damage covering everything drawn: a pixel changed outside it would be neither shown
// nor undone.
void CairoRenderTarget::on_frame_done(bool succeeded) {
  const cairo_rectangle_int_t all{0, 0, cairo_image_surface_get_width(surface_), cairo_image_surface_get_height(surface_)};
  cairo_region_intersect_rectangle(damage_, &all);
  if (cairo_region_is_empty(damage_)) return;
  if (!succeeded) {
    // The back buffer gets the last good pixels again, so a later partial
    // frame never shows what this one left half-drawn.
    copy_region(front_, surface_, damage_);
    return;
  }
  // drawn_ hears of all the damage, present_ only of the pixels that really changed. A frame that
  // repaints identical content reaches the first and not the second.
  if (drawn_) drawn_(rects_of(damage_));
  cairo_region_t* changed = changed_part(surface_, front_, damage_);
  cairo_region_destroy(damage_);
  damage_ = changed;
  if (cairo_region_is_empty(damage_)) return;
  copy_region(surface_, front_, damage_);
  if (present_) present_(rects_of(damage_));
}

void CairoRenderTarget::on_transform_changed() { apply_matrix(); }

void CairoRenderTarget::on_push_clip(RectF r, AntialiasMode mode) {
  // Only the outermost clip or layer records damage. Whatever is pushed inside it can only narrow
  // what shows.
  if (depth_++ == 0) damage_user_rect(r, mode == AntialiasMode::Aliased);
  cairo_save(cr_);
  cairo_new_path(cr_);
  if (mode == AntialiasMode::Aliased) {
    // Whole pixels whose centres lie inside the rectangle.
    double x0 = r.left, y0 = r.top, x1 = r.right, y1 = r.bottom;
    // Corners are taken to device pixels and sorted, since a flipping transform swaps them. An
    // edge at 2.4 rounds to 2 and one at 2.6 to 3.
    cairo_user_to_device(cr_, &x0, &y0);
    cairo_user_to_device(cr_, &x1, &y1);
    const double l = std::round(std::min(x0, x1)), t = std::round(std::min(y0, y1));
    const double rr = std::round(std::max(x0, x1)), b = std::round(std::max(y0, y1));
    // The rounded edges are device pixels, so they are added under the identity matrix; the clip
    // then has no partly covered border. A rectangle that rounds to nothing clips everything away.
    cairo_identity_matrix(cr_);
    cairo_rectangle(cr_, l, t, std::max(0.0, rr - l), std::max(0.0, b - t));
    cairo_clip(cr_);
    apply_matrix();
  } else {
    cairo_rectangle(cr_, r.left, r.top, r.right - r.left, r.bottom - r.top);
    cairo_clip(cr_);
  }
}

void CairoRenderTarget::on_pop_clip() {
  --depth_;
  // The restore lifts the clip but also brings back the matrix saved at the push. The transform
  // may have changed since, so the current one is applied again.
  cairo_restore(cr_);
  apply_matrix();
}

void CairoRenderTarget::on_push_layer(const LayerParameters& params) {
  if (depth_++ == 0) damage_layer(params);
  // Matched by the restore in on_pop_layer, on both the clip and the group path.
  cairo_save(cr_);
  if (!is_infinite_rect(params.content_bounds)) {
    const RectF& b = params.content_bounds;
    cairo_new_path(cr_);
    cairo_rectangle(cr_, b.left, b.top, b.right - b.left, b.bottom - b.top);
    cairo_clip(cr_);
  }
  LayerParameters kept = params;
  // The mask is placed with the transform in force when the layer is pushed.
  kept.mask_transform = params.mask_transform * transform();
  if (kept.geometric_mask && kept.opacity >= 1.0f) {
    // Fully opaque through a mask is the same as a clip to the mask, and a
    // clip needs no offscreen group the size of the target (the partial
    // frame's union of damage rectangles comes this way every frame).
    apply_mask_clip(kept);
    layers_.push_back({std::move(kept), false});
    return;
  }
  // Layers without a mask come this way even at full opacity. The true flag tells on_pop_layer
  // that there is an offscreen group to put back.
  layers_.push_back({std::move(kept), true});
  cairo_push_group(cr_);
}

// Expects mask_transform to include the target's transform already, as on_push_layer arranges, and
// therefore adds only the DPI scale. Multiplying the current transform in again would move the
// mask twice.
void CairoRenderTarget::apply_mask_clip(const LayerParameters& p) {
  const double s = dpi() / 96.0;
  const Matrix3x2F& t = p.mask_transform;
  cairo_matrix_t m;
  cairo_matrix_init(&m, t.m11 * s, t.m12 * s, t.m21 * s, t.m22 * s, t.dx * s, t.dy * s);
  cairo_set_matrix(cr_, &m);
  append_path(cr_, *p.geometric_mask, false);
  cairo_set_fill_rule(cr_, p.geometric_mask->fill_mode == FillMode::Winding ? CAIRO_FILL_RULE_WINDING
                                                                            : CAIRO_FILL_RULE_EVEN_ODD);
  // Antialiasing is switched for the clip alone and then put back; otherwise everything drawn
  // inside an aliased layer would lose its smooth edges.
  const cairo_antialias_t aa = cairo_get_antialias(cr_);
  cairo_set_antialias(cr_, p.mask_antialias == AntialiasMode::Aliased ? CAIRO_ANTIALIAS_NONE : CAIRO_ANTIALIAS_DEFAULT);
  cairo_clip(cr_);
  cairo_set_antialias(cr_, aa);
  // A clip is fixed in device space once made, so resetting the matrix does not move it.
  apply_matrix();
}

void CairoRenderTarget::on_pop_layer() {
  --depth_;
  // Copies the entry, because pop_back destroys the original. The stack must not be empty, so each
  // call needs an earlier push in the same frame.
  const auto [p, grouped] = layers_.back();
  layers_.pop_back();
  if (!grouped) {
    cairo_restore(cr_);
    apply_matrix();
    return;
  }
  // The group is popped before the mask is applied: popping brings back the state from before the
  // push, which would discard a clip made earlier. The mask then limits the single paint that lays
  // the group over what lies beneath, with the layer's opacity.
  cairo_pattern_t* group = cairo_pop_group(cr_);
  if (p.geometric_mask) apply_mask_clip(p);
  cairo_set_source(cr_, group);
  cairo_paint_with_alpha(cr_, std::clamp(p.opacity, 0.0f, 1.0f));
  cairo_pattern_destroy(group);
  cairo_restore(cr_);
  apply_matrix();
}

HResult CairoRenderTarget::on_resize(SizeU px) {
  // The window system confirms the size a window was made with when it is
  // first shown: the buffers stay, with their pixels.
  if (px == pixel_size()) return S_OK;
  // Both new buffers exist before either old one is given up, so running out of memory leaves the
  // target as it was.
  cairo_surface_t* next = new_surface(px);
  if (cairo_surface_status(next) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(next);
    return E_OUTOFMEMORY;
  }
  // Keep what fits: the buffers persist, and the next frame repaints the rest.
  cairo_surface_t* kept = new_surface(px);
  if (cairo_surface_status(kept) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(next);
    cairo_surface_destroy(kept);
    return E_OUTOFMEMORY;
  }
  copy_all(surface_, next);
  copy_all(front_, kept);
  cairo_surface_destroy(surface_);
  surface_ = next;
  // The shown frame goes before its successor is made: the toolkit's shared
  // segment holding it is freed only once empty and done with by the server,
  // and a smaller frame made meanwhile would be placed in it, keeping the
  // segment of the largest size the window ever had.
  cairo_surface_flush(front_);
  cairo_surface_destroy(front_);
  front_ = kept;
  // The plain copy serves as the front buffer unless the maker supplies one. While the flag stays
  // false, refresh_shown_surface can try again later.
  shown_made_ = false;
  if (cairo_surface_t* made = made_shown_surface(px)) {
    copy_all(kept, made);
    cairo_surface_destroy(kept);
    front_ = made;
    shown_made_ = true;
  }
  return S_OK;
}

void CairoRenderTarget::on_dpi_changed() { apply_matrix(); }

void CairoRenderTarget::clear(ColorF c) {
  if (!cr_) return set_frame_error(D2DERR_WRONG_STATE);
  touch_unclipped();
  cairo_save(cr_);
  // SOURCE overwrites the pixels, alpha included, so clearing to a transparent colour really
  // empties them. The current clip still applies, and the save and restore keep the operator from
  // leaking into later drawing.
  cairo_set_operator(cr_, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_rgba(cr_, c.r, c.g, c.b, c.a);
  cairo_paint(cr_);
  cairo_restore(cr_);
}

void CairoRenderTarget::fill_rectangle(RectF r, const Brush& brush) {
  if (!ready(brush)) return;
  cairo_new_path(cr_);
  cairo_rectangle(cr_, r.left, r.top, r.right - r.left, r.bottom - r.top);
  fill_current(brush);
}

void CairoRenderTarget::draw_rectangle(RectF r, const Brush& brush, float w) {
  if (!ready(brush)) return;
  cairo_new_path(cr_);
  cairo_rectangle(cr_, r.left, r.top, r.right - r.left, r.bottom - r.top);
  stroke_current(brush, w);
}

void CairoRenderTarget::fill_rounded_rectangle(const RoundedRect& r, const Brush& brush) {
  // The temporary geometry lives until the call returns. Going through fill_geometry also gives
  // this shape the same state check as the others.
  fill_geometry(*create_rounded_rectangle_geometry(r), brush);
}

void CairoRenderTarget::draw_rounded_rectangle(const RoundedRect& r, const Brush& brush, float w) {
  draw_geometry(*create_rounded_rectangle_geometry(r), brush, w);
}

void CairoRenderTarget::fill_ellipse(const Ellipse& e, const Brush& brush) {
  fill_geometry(*create_ellipse_geometry(e), brush);
}

void CairoRenderTarget::draw_ellipse(const Ellipse& e, const Brush& brush, float w) {
  draw_geometry(*create_ellipse_geometry(e), brush, w);
}

void CairoRenderTarget::draw_line(PointF p0, PointF p1, const Brush& brush, float w) {
  if (!ready(brush)) return;
  cairo_new_path(cr_);
  cairo_move_to(cr_, p0.x, p0.y);
  cairo_line_to(cr_, p1.x, p1.y);
  // With butt caps, a line whose two ends coincide draws nothing.
  stroke_current(brush, w);
}

void CairoRenderTarget::fill_geometry(const Geometry& g, const Brush& brush) {
  if (!ready(brush)) return;
  // Figures marked as hollow are left out of a fill, while draw_geometry outlines them too.
  append_path(cr_, g, true);
  cairo_set_fill_rule(cr_, g.fill_mode == FillMode::Winding ? CAIRO_FILL_RULE_WINDING : CAIRO_FILL_RULE_EVEN_ODD);
  fill_current(brush);
}

void CairoRenderTarget::draw_geometry(const Geometry& g, const Brush& brush, float w) {
  if (!ready(brush)) return;
  append_path(cr_, g, false);
  stroke_current(brush, w);
}

void CairoRenderTarget::draw_text(std::string_view utf8, const TextFormat& format, RectF rect, const Brush& brush,
                                  DrawTextOptions options) {
  if (!ready(brush)) return;
  if (!format.engine()) return set_frame_error(E_INVALIDARG);
  // A rectangle turned inside out gives a layout box of size 0 rather than a negative one.
  auto layout = layout_for(utf8, format, std::max(0.0f, rect.right - rect.left), std::max(0.0f, rect.bottom - rect.top));
  // Without the clip option, text too large for the rectangle may run past its edges.
  if (options == DrawTextOptions::Clip) {
    cairo_save(cr_);
    cairo_new_path(cr_);
    cairo_rectangle(cr_, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
    cairo_clip(cr_);
    draw_text_layout({rect.left, rect.top}, *layout, brush);
    cairo_restore(cr_);
    return;
  }
  draw_text_layout({rect.left, rect.top}, *layout, brush);
}

std::shared_ptr<TextLayout> CairoRenderTarget::layout_for(std::string_view utf8, const TextFormat& format, float width,
                                                          float height) {
  // Two generations bound the cache. When the current one holds 512 layouts it becomes the old one
  // and the previous old one is dropped. A hit in the old generation is entered into the current
  // one again, so layouts in steady use survive while unused ones go after at most two turnovers.
  constexpr std::size_t kGeneration = 512;
  // Everything the layout depends on: the format's engine, font and
  // paragraph settings, the box and the text.
  const TextFormatParams& p = format.params();
  const Trimming& trim = format.trimming();
  std::string key;
  key.reserve(utf8.size() + p.family.size() + p.locale.size() + 64);
  auto put = [&](const void* data, std::size_t n) { key.append(static_cast<const char*>(data), n); };
  const void* engine = format.engine().get();
  // Numbers enter the key as raw bytes of fixed length, which keeps their positions the same in
  // every key.
  const std::uint32_t fields[] = {p.weight,
                                  static_cast<std::uint32_t>(p.style),
                                  p.stretch,
                                  static_cast<std::uint32_t>(format.text_alignment()),
                                  static_cast<std::uint32_t>(format.paragraph_alignment()),
                                  static_cast<std::uint32_t>(format.word_wrapping()),
                                  static_cast<std::uint32_t>(trim.granularity),
                                  trim.delimiter,
                                  trim.delimiter_count,
                                  format.has_trimming_sign() ? 1u : 0u};
  const float sizes[] = {p.size, width, height};
  put(&engine, sizeof engine);
  put(fields, sizeof fields);
  put(sizes, sizeof sizes);
  key += p.family;
  // The zero byte keeps neighbouring texts apart: "ab" with "c" and "a" with "bc" would otherwise
  // give one key.
  key += '\0';
  key += p.locale;
  key += '\0';
  key += utf8;
  if (auto it = layouts_.find(key); it != layouts_.end()) return it->second;
  std::shared_ptr<TextLayout> layout;
  if (auto it = old_layouts_.find(key); it != old_layouts_.end())
    layout = it->second;
  else
    layout = make_text_layout(format.engine(), utf8, format, width, height);
  // The turnover comes before the insertion, so a layout just taken from the old generation is
  // kept even as that generation is discarded.
  if (layouts_.size() >= kGeneration) old_layouts_ = std::exchange(layouts_, {});
  layouts_.emplace(std::move(key), layout);
  return layout;
}

void CairoRenderTarget::draw_text_layout(PointF origin, const TextLayout& layout, const Brush& brush) {
  if (!ready(brush)) return;
  // Settling comes before the fields below are read.
  layout.impl().settle();
  const TextLayoutImpl& m = layout.impl();
  cairo_save(cr_);
  if (m.clip_to_box) {
    cairo_new_path(cr_);
    // The box is capped at a million units a side, since cairo's fixed-point coordinates cannot
    // hold an unlimited size.
    cairo_rectangle(cr_, origin.x, origin.y, std::min(m.max_width, 1.0e6f), std::min(m.max_height, 1.0e6f));
    cairo_clip(cr_);
  }
  cairo_new_path(cr_);
  // Pango draws with the layout's top-left corner at the current point, so the offsets are added
  // to the origin here.
  cairo_move_to(cr_, origin.x + m.offset_x, origin.y + m.offset_y);
  set_source(cr_, brush);
  pango_cairo_show_layout(cr_, m.layout);
  cairo_restore(cr_);
}

// Shifts pixels already in the back buffer, as for scrolling. False means nothing was moved and
// the caller has to draw the area itself. The copy bypasses cairo, so it would ignore clips and
// miss a layer's group; hence it is refused while either is open, outside a frame, or under a
// transform.
bool CairoRenderTarget::move_pixels(RectF area, PointF offset) {
  if (!cr_ || depth_ != 0 || !transform().is_identity()) return false;
  const double s = dpi() / 96.0;
  const double dx = offset.x * s, dy = offset.y * s;
  const double mx = std::round(dx), my = std::round(dy);
  // Only whole pixel distances can be copied. At 144 DPI an offset of 2 makes 3 pixels and passes;
  // an offset of 1 makes 1.5 and is refused.
  if (std::fabs(dx - mx) > 1e-3 || std::fabs(dy - my) > 1e-3) return false;
  // The whole pixels inside the area; the partly covered ones are the
  // caller's to draw.
  const int w = cairo_image_surface_get_width(surface_), h = cairo_image_surface_get_height(surface_);
  // Rounds inward, so 10.4 to 20.6 becomes 11 to 20. The small tolerance keeps an edge such as
  // 10.0005, meant as 10, from losing a pixel.
  const auto inner = [](double lo, double hi, int limit) {
    const double a = std::ceil(lo - 1e-3), b = std::floor(hi + 1e-3);
    return std::pair<int, int>{static_cast<int>(std::clamp(a, 0.0, double(limit))),
                               static_cast<int>(std::clamp(b, 0.0, double(limit)))};
  };
  const auto [x0, x1] = inner(area.left * s, area.right * s, w);
  const auto [y0, y1] = inner(area.top * s, area.bottom * s, h);
  const int ox = static_cast<int>(mx), oy = static_cast<int>(my);
  // Where the moved pixels land inside the area.
  const int left = std::max(x0, x0 + ox), right = std::min(x1, x1 + ox);
  // Moving rows 0 to 100 down by 30 fills 30 to 100; moving them up by 30 fills 0 to 70. The strip
  // left uncovered keeps its old pixels until the caller draws it.
  const int top = std::max(y0, y0 + oy), bottom = std::min(y1, y1 + oy);
  if (right <= left || bottom <= top) return true;  // all of it uncovered
  cairo_surface_flush(surface_);
  unsigned char* data = cairo_image_surface_get_data(surface_);
  if (!data) return false;
  const std::size_t stride = static_cast<std::size_t>(cairo_image_surface_get_stride(surface_));
  const std::size_t bytes = static_cast<std::size_t>(right - left) * 4;
  // Rows in the order that reads each before it is overwritten.
  for (int i = 0; i < bottom - top; ++i) {
    // Moving down works from the bottom row up, other moves from the top down. In a purely
    // sideways move source and target share a row, which is why memmove is used.
    const int y = oy > 0 ? bottom - 1 - i : top + i;
    std::memmove(data + static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(left) * 4,
                 data + static_cast<std::size_t>(y - oy) * stride + static_cast<std::size_t>(left - ox) * 4, bytes);
  }
  cairo_surface_mark_dirty_rectangle(surface_, left, top, right - left, bottom - top);
  const cairo_rectangle_int_t moved{left, top, right - left, bottom - top};
  // Records where pixels landed; the uncovered strip is not included and must be damaged by the
  // drawing that fills it.
  cairo_region_union_rectangle(damage_, &moved);
  return true;
}

void CairoRenderTarget::draw_bitmap(const Bitmap& bitmap, RectF dest, float opacity, InterpolationMode mode,
                                    std::optional<RectF> source) {
  if (!cr_) return set_frame_error(D2DERR_WRONG_STATE);
  touch_unclipped();
  if (bitmap.size.width == 0 || bitmap.size.height == 0) return;
  const RectF src = source.value_or(RectF{0, 0, static_cast<float>(bitmap.size.width), static_cast<float>(bitmap.size.height)});
  if (dest.width() <= 0 || dest.height() <= 0 || src.width() <= 0 || src.height() <= 0) return;
  // Wraps the bitmap's memory without a copy, so rows must be packed at four bytes a pixel. The
  // wrapper is a source only and is gone before the call returns.
  cairo_surface_t* img = cairo_image_surface_create_for_data(
      const_cast<unsigned char*>(bitmap.pixels.data()), CAIRO_FORMAT_ARGB32, static_cast<int>(bitmap.size.width),
      static_cast<int>(bitmap.size.height), static_cast<int>(bitmap.size.width * 4));
  cairo_pattern_t* p = cairo_pattern_create_for_surface(img);
  cairo_matrix_t m;
  // A pattern matrix maps drawing positions back to image positions, the reverse of the usual
  // direction. With dest from 100, 50 wide, and a source from 0, 200 wide, x = 110 reads image
  // column (110 - 100) * 4 = 40.
  cairo_matrix_init_translate(&m, src.left, src.top);
  cairo_matrix_scale(&m, src.width() / dest.width(), src.height() / dest.height());
  cairo_matrix_translate(&m, -dest.left, -dest.top);
  cairo_pattern_set_matrix(p, &m);
  cairo_pattern_set_filter(p, mode == InterpolationMode::NearestNeighbor ? CAIRO_FILTER_NEAREST : CAIRO_FILTER_BILINEAR);
  // Repeating the edge pixels keeps smooth scaling from blending the border with transparency. The
  // pattern then has no end, so the clip below confines it to dest.
  cairo_pattern_set_extend(p, CAIRO_EXTEND_PAD);
  cairo_save(cr_);
  cairo_new_path(cr_);
  cairo_rectangle(cr_, dest.left, dest.top, dest.width(), dest.height());
  cairo_clip(cr_);
  cairo_set_source(cr_, p);
  cairo_paint_with_alpha(cr_, std::clamp(opacity, 0.0f, 1.0f));
  cairo_restore(cr_);
  cairo_pattern_destroy(p);
  cairo_surface_destroy(img);
}

// Reads the front buffer, so during a frame this still gives the last one completed.
Image CairoRenderTarget::snapshot() const { return image_of_surface(front_); }

// Also reads the last completed frame, in device pixels; a position outside it gives 0. Colour
// values are premultiplied by alpha, as cairo stores them.
std::uint32_t CairoRenderTarget::pixel(std::uint32_t x, std::uint32_t y) const {
  cairo_surface_flush(front_);
  if (x >= static_cast<std::uint32_t>(cairo_image_surface_get_width(front_)) ||
      y >= static_cast<std::uint32_t>(cairo_image_surface_get_height(front_)))
    return 0;
  const unsigned char* data = cairo_image_surface_get_data(front_);
  std::uint32_t v;
  std::memcpy(&v, data + static_cast<std::size_t>(y) * cairo_image_surface_get_stride(front_) + x * 4, 4);
  return v;  // native-endian ARGB32 is 0xAARRGGBB
}

Result<void> CairoRenderTarget::write_png(const std::filesystem::path& path) const {
  return gfx::write_png(snapshot(), path);
}

}  // namespace kelvra::platform::gfx
