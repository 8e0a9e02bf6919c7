#pragma once
// The render target: what every renderer draws through. Drawing is in DIPs
// (DPI = 96 × scale); begin_draw/end_draw bracket a frame and end_draw reports
// an HRESULT-style code (failures inside a frame surface there, as the
// designed drawing service does). Two targets implement it: the cairo back
// buffer (cairo_target.h) and the call recorder for tests (recording_target.h).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/gfx/brush.h"
#include "platform/gfx/geometry.h"
#include "platform/gfx/text.h"
#include "platform/gfx/types.h"

namespace kelvra::platform::gfx {

enum class PixelFormat : std::uint8_t { Unknown = 0, B8G8R8A8 = 1 };
enum class AlphaMode : std::uint8_t { Unknown = 0, Premultiplied = 1, Ignore = 3 };

struct BitmapProperties {
  PixelFormat format = PixelFormat::B8G8R8A8;
  AlphaMode alpha = AlphaMode::Premultiplied;
  float dpi_x = 96.0f, dpi_y = 96.0f;
};

// Premultiplied BGRA pixels owned by the bitmap (stride = width * 4).
struct Bitmap {
  SizeU size;
  std::vector<std::uint8_t> pixels;
  float dpi_x = 96.0f, dpi_y = 96.0f;
  std::uint64_t owner = 0;
};

inline constexpr float kInfinity = 3.4028235e38f;  // the largest finite float

// A layer limits drawing to a geometric mask and blends it at an opacity.
struct LayerParameters {
  RectF content_bounds{-kInfinity, -kInfinity, kInfinity, kInfinity};
  std::shared_ptr<const Geometry> geometric_mask;  // none: only the bounds
  AntialiasMode mask_antialias = AntialiasMode::PerPrimitive;
  Matrix3x2F mask_transform;
  float opacity = 1.0f;
};

enum class DrawTextOptions : std::uint8_t { None = 0, Clip = 2 };

class RenderTarget {
 public:
  RenderTarget(SizeU pixel_size, float dpi);
  virtual ~RenderTarget();
  RenderTarget(const RenderTarget&) = delete;
  RenderTarget& operator=(const RenderTarget&) = delete;

  // --- resources (belong to this target) ---
  Result<std::shared_ptr<Brush>> create_solid_color_brush(ColorF color);
  Result<std::shared_ptr<const GradientStopCollection>> create_gradient_stop_collection(
      std::span<const GradientStop> stops, Gamma gamma = Gamma::Gamma22, ExtendMode extend = ExtendMode::Clamp);
  Result<std::shared_ptr<Brush>> create_linear_gradient_brush(PointF start, PointF end,
                                                              std::shared_ptr<const GradientStopCollection> stops);
  // `data` holds premultiplied BGRA rows `pitch` bytes apart; may be null for
  // a transparent bitmap.
  Result<std::shared_ptr<Bitmap>> create_bitmap(SizeU size, const void* data, std::uint32_t pitch,
                                                const BitmapProperties& props);
  std::uint64_t id() const { return id_; }

  // --- frame ---
  void begin_draw();
  // 0 on success; D2DERR_WRONG_STATE without begin_draw, D2DERR_PUSH_POP_UNBALANCED
  // with clips or layers left pushed (they are popped), the sticky error of a
  // bad pop, or an injected failure.
  HResult end_draw();
  bool drawing() const { return drawing_; }

  virtual void clear(ColorF color) = 0;
  void set_transform(const Matrix3x2F& t);
  const Matrix3x2F& transform() const { return transform_; }
  void push_axis_aligned_clip(RectF rect, AntialiasMode mode);
  void pop_axis_aligned_clip();
  void push_layer(const LayerParameters& params);
  void pop_layer();

  // --- primitives (DIPs; strokes with flat caps and miter joins) ---
  virtual void fill_rectangle(RectF r, const Brush& brush) = 0;
  virtual void draw_rectangle(RectF r, const Brush& brush, float stroke_width = 1.0f) = 0;
  virtual void fill_rounded_rectangle(const RoundedRect& r, const Brush& brush) = 0;
  virtual void draw_rounded_rectangle(const RoundedRect& r, const Brush& brush, float stroke_width = 1.0f) = 0;
  virtual void fill_ellipse(const Ellipse& e, const Brush& brush) = 0;
  virtual void draw_ellipse(const Ellipse& e, const Brush& brush, float stroke_width = 1.0f) = 0;
  virtual void draw_line(PointF p0, PointF p1, const Brush& brush, float stroke_width = 1.0f) = 0;
  virtual void fill_geometry(const Geometry& g, const Brush& brush) = 0;
  virtual void draw_geometry(const Geometry& g, const Brush& brush, float stroke_width = 1.0f) = 0;
  // Lays the text out in `rect` with the format and draws it; text is not
  // clipped to the rectangle unless asked.
  virtual void draw_text(std::string_view utf8, const TextFormat& format, RectF rect, const Brush& brush,
                         DrawTextOptions options = DrawTextOptions::None) = 0;
  void draw_text(std::u16string_view utf16, const TextFormat& format, RectF rect, const Brush& brush,
                 DrawTextOptions options = DrawTextOptions::None);
  virtual void draw_text_layout(PointF origin, const TextLayout& layout, const Brush& brush) = 0;
  virtual void draw_bitmap(const Bitmap& bitmap, RectF dest, float opacity = 1.0f,
                           InterpolationMode mode = InterpolationMode::Linear,
                           std::optional<RectF> source = std::nullopt) = 0;
  // Moves what `area` shows by `offset` (DIPs), as a scroll does: pixels
  // moved out of the area are dropped, and the part the move uncovers keeps
  // its old pixels for the frame to draw over. Whole device pixels only, in
  // a frame, outside every clip and layer, under no transform; false (and
  // nothing moved) where the target cannot, so the caller draws instead.
  virtual bool move_pixels(RectF area, PointF offset);

  // --- size and DPI ---
  SizeU pixel_size() const { return pixel_size_; }
  SizeF size() const;  // DIPs
  float dpi() const { return dpi_; }
  void set_dpi(float dpi_x, float dpi_y);  // one DPI for both axes is used
  HResult resize(SizeU pixel_size);

  // --- test hooks ---
  // The next `count` end_draw calls fail with `hr` (after finishing the frame).
  void inject_end_draw_failure(HResult hr, unsigned count = 1);
  // The next `count` resource creations fail with `hr`.
  void inject_create_failure(HResult hr, unsigned count = 1);

 protected:
  virtual void on_begin_draw() = 0;
  virtual HResult on_end_draw() = 0;
  virtual void on_transform_changed() = 0;
  virtual void on_push_clip(RectF rect, AntialiasMode mode) = 0;
  virtual void on_pop_clip() = 0;
  virtual void on_push_layer(const LayerParameters& params) = 0;
  virtual void on_pop_layer() = 0;
  virtual HResult on_resize(SizeU pixel_size) = 0;
  virtual void on_dpi_changed() {}
  // The end of a frame once its outcome is settled (frame errors, unbalanced
  // pushes, the target's own state and injected failures all counted).
  virtual void on_frame_done(bool succeeded) {}
  // Records a failure that end_draw will report (first one wins).
  void set_frame_error(HResult hr);

 private:
  std::optional<HResult> take_create_failure();
  enum class Pushed : std::uint8_t { Clip, Layer };
  std::uint64_t id_;
  SizeU pixel_size_;
  float dpi_;
  bool drawing_ = false;
  Matrix3x2F transform_;
  std::vector<Pushed> stack_;
  HResult frame_error_ = S_OK;
  HResult injected_end_ = S_OK;
  unsigned injected_end_count_ = 0;
  HResult injected_create_ = S_OK;
  unsigned injected_create_count_ = 0;
};

// Makes render targets for windows (the window layer's factory presents them
// on screen; the image factory below makes plain back buffers).
class TargetFactory {
 public:
  virtual ~TargetFactory() = default;
  // `window`: the window's handle value (0 for none).
  virtual Result<std::shared_ptr<RenderTarget>> create_window_render_target(std::uint64_t window,
                                                                            SizeU pixel_size, float dpi) = 0;
};

// Makes CairoRenderTargets that are not shown anywhere (tests, off-screen work).
class ImageTargetFactory : public TargetFactory {
 public:
  Result<std::shared_ptr<RenderTarget>> create_window_render_target(std::uint64_t window, SizeU pixel_size,
                                                                    float dpi) override;
};

}  // namespace kelvra::platform::gfx
