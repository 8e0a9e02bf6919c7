#pragma once
// The render target over a persistent cairo ARGB32 back buffer sized in device
// pixels. Pixels outside the clip of a frame keep what earlier frames drew.
// Beside the back buffer it keeps the shown buffer: a frame that succeeds
// copies what it drew there and reports those rectangles to the window layer;
// a frame that fails is dropped, and the shown pixels stay the last good ones.
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/gfx/image.h"
#include "platform/gfx/render_target.h"

typedef struct _cairo_surface cairo_surface_t;
typedef struct _cairo cairo_t;
typedef struct _cairo_region cairo_region_t;

namespace kelvra::platform::gfx {

// Copies an ARGB32 image surface into an Image (rows packed).
Image image_of_surface(cairo_surface_t* surface);

// A rectangle of device pixels.
struct PixelRect {
  std::int32_t x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

class CairoRenderTarget final : public RenderTarget {
 public:
  CairoRenderTarget(SizeU pixel_size, float dpi);
  ~CairoRenderTarget() override;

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
  bool move_pixels(RectF area, PointF offset) override;

  // What the window shows (premultiplied BGRA): the last good frame.
  Image snapshot() const;
  std::uint32_t pixel(std::uint32_t x, std::uint32_t y) const;  // 0xAARRGGBB premultiplied
  Result<void> write_png(const std::filesystem::path& path) const;
  cairo_surface_t* shown_surface() const { return front_; }

  // Called after every successful end_draw that changed what is shown, with
  // device rectangles around the pixels that changed (of those a drawing
  // call could have touched); the window layer puts just those on screen.
  using RectsCallback = std::function<void(std::span<const PixelRect>)>;
  void set_present_callback(RectsCallback present) { present_ = std::move(present); }
  // Called after every successful end_draw that drew anything, with the
  // device rectangles it drew, changed or not: the frame's work.
  void set_drawn_callback(RectsCallback drawn) { drawn_ = std::move(drawn); }
  // Takes over what another target showed (a target made in place of a lost
  // one keeps the window's last good picture until its own first frame).
  void adopt_shown(const CairoRenderTarget& previous);
  // Makes the shown buffer from now on (at once, keeping its pixels, and at
  // every resize): the window layer hands in image surfaces the window system
  // reads in place, so showing a frame needs no second copy of it. None, or a
  // maker that fails, gives plain image surfaces.
  using SurfaceMaker = std::function<cairo_surface_t*(SizeU)>;
  void set_shown_surface_maker(SurfaceMaker make);
  // Asks the maker again when the shown buffer is still a plain one (a
  // window can make its buffers only once the window system knows it); true
  // when the shown buffer is the maker's.
  bool refresh_shown_surface();

 protected:
  void on_begin_draw() override;
  HResult on_end_draw() override;
  void on_transform_changed() override;
  void on_push_clip(RectF rect, AntialiasMode mode) override;
  void on_pop_clip() override;
  void on_push_layer(const LayerParameters& params) override;
  void on_pop_layer() override;
  HResult on_resize(SizeU pixel_size) override;
  void on_dpi_changed() override;
  void on_frame_done(bool succeeded) override;

 private:
  bool ready(const Brush& brush);
  // Drawing outside every clip may touch any pixel.
  void touch_unclipped() {
    if (depth_ == 0) damage_all();
  }
  void damage_all();
  void damage_user_rect(RectF r, bool snap);
  void damage_layer(const LayerParameters& params);
  void apply_mask_clip(const LayerParameters& params);
  void apply_matrix();
  void stroke_current(const Brush& brush, float width);
  void fill_current(const Brush& brush);

  // The maker's buffer of `px`, or none when it has none to give.
  cairo_surface_t* made_shown_surface(SizeU px) const;

  cairo_surface_t* surface_ = nullptr;  // drawn into
  cairo_surface_t* front_ = nullptr;    // shown
  SurfaceMaker make_shown_;
  bool shown_made_ = false;  // front_ is the maker's
  cairo_t* cr_ = nullptr;
  struct PushedLayer {
    LayerParameters params;
    bool grouped;  // drawn into a group blended at the end, or only clipped
  };
  std::vector<PushedLayer> layers_;
  // Layouts of draw_text, kept across frames: a frame draws mostly the same
  // labels as the last one, and laying text out costs far more than drawing
  // it. Two generations; the older is dropped when the newer fills.
  std::shared_ptr<TextLayout> layout_for(std::string_view utf8, const TextFormat& format, float width, float height);
  using LayoutMap = std::unordered_map<std::string, std::shared_ptr<TextLayout>>;
  LayoutMap layouts_, old_layouts_;
  cairo_region_t* damage_ = nullptr;  // device pixels the current frame may have drawn
  int depth_ = 0;                     // clips and layers pushed
  RectsCallback present_, drawn_;
};

}  // namespace kelvra::platform::gfx
