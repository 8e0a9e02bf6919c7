#pragma once
// The render target over a persistent cairo ARGB32 back buffer sized in device
// pixels. Pixels outside the clip of a frame keep what earlier frames drew.
#include <filesystem>
#include <functional>

#include "platform/gfx/image.h"
#include "platform/gfx/render_target.h"

typedef struct _cairo_surface cairo_surface_t;
typedef struct _cairo cairo_t;

namespace kelvra::platform::gfx {

// Copies an ARGB32 image surface into an Image (rows packed).
Image image_of_surface(cairo_surface_t* surface);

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

  // The back buffer (premultiplied BGRA). Valid outside a frame.
  Image snapshot() const;
  std::uint32_t pixel(std::uint32_t x, std::uint32_t y) const;  // 0xAARRGGBB premultiplied
  Result<void> write_png(const std::filesystem::path& path) const;
  cairo_surface_t* surface() const { return surface_; }

  // Called after every successful end_draw (the window layer shows the buffer).
  void set_present_callback(std::function<void()> present) { present_ = std::move(present); }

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

 private:
  bool ready(const Brush& brush);
  void apply_matrix();
  void stroke_current(const Brush& brush, float width);
  void fill_current(const Brush& brush);

  cairo_surface_t* surface_ = nullptr;
  cairo_t* cr_ = nullptr;
  std::vector<LayerParameters> layers_;
  std::function<void()> present_;
};

}  // namespace kelvra::platform::gfx
