/*
 * Runs the part of drawing that does not depend on the back end: frame brackets, the clip and
 * layer stack, the transform, DPI, and the making of brushes and bitmaps. begin_draw resets the
 * frame, push and pop check the frame state and their order before calling the target's hooks, and
 * the first error waits in frame_error_ until end_draw returns it. end_draw then tells the target
 * through on_frame_done whether the frame succeeded.
 */
#include "platform/gfx/render_target.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "base/text.h"
#include "platform/gfx/cairo_target.h"

namespace kelvra::platform::gfx {

namespace {
// Starts at 1, so a Bitmap whose owner is still the default 0 matches no target.
std::atomic<std::uint64_t> g_next_target_id{1};

Error hr_error(HResult hr) { return Error("绘图调用失败 " + format_hresult(hr), static_cast<int>(hr)); }
}  // namespace

// A DPI of zero, below zero or NaN fails the test and becomes 96, which is scale 1.
RenderTarget::RenderTarget(SizeU pixel_size, float dpi)
    : id_(g_next_target_id.fetch_add(1)), pixel_size_(pixel_size), dpi_(dpi > 0 ? dpi : 96.0f) {}

RenderTarget::~RenderTarget() = default;

// Spends one injected failure per call. The create methods ask here before they check their
// arguments, so a call with bad arguments uses one up too.
std::optional<HResult> RenderTarget::take_create_failure() {
  if (injected_create_count_ == 0) return std::nullopt;
  --injected_create_count_;
  return injected_create_;
}

Result<std::shared_ptr<Brush>> RenderTarget::create_solid_color_brush(ColorF color) {
  if (auto f = take_create_failure()) return std::unexpected(hr_error(*f));
  auto b = std::make_shared<Brush>();
  b->kind = Brush::Kind::Solid;
  b->color = color;
  b->owner = id_;
  return b;
}

Result<std::shared_ptr<const GradientStopCollection>> RenderTarget::create_gradient_stop_collection(
    std::span<const GradientStop> stops, Gamma gamma, ExtendMode extend) {
  if (auto f = take_create_failure()) return std::unexpected(hr_error(*f));
  if (stops.empty()) return std::unexpected(hr_error(E_INVALIDARG));
  auto c = std::make_shared<GradientStopCollection>();
  c->stops.assign(stops.begin(), stops.end());
  // Stable, so stops at the same position keep the caller's order: red at 0.5 followed by blue at
  // 0.5 stays a hard edge from red to blue.
  std::stable_sort(c->stops.begin(), c->stops.end(),
                   [](const GradientStop& a, const GradientStop& b) { return a.position < b.position; });
  c->gamma = gamma;
  c->extend = extend;
  return std::shared_ptr<const GradientStopCollection>(std::move(c));
}

Result<std::shared_ptr<Brush>> RenderTarget::create_linear_gradient_brush(
    PointF start, PointF end, std::shared_ptr<const GradientStopCollection> stops) {
  if (auto f = take_create_failure()) return std::unexpected(hr_error(*f));
  if (!stops) return std::unexpected(hr_error(E_INVALIDARG));
  auto b = std::make_shared<Brush>();
  b->kind = Brush::Kind::LinearGradient;
  b->start = start;
  b->end = end;
  b->stops = std::move(stops);
  // create_gradient_stop_collection refuses an empty list, so there is a first stop to read.
  b->color = b->stops->stops.front().color;
  b->owner = id_;
  return b;
}

Result<std::shared_ptr<Bitmap>> RenderTarget::create_bitmap(SizeU size, const void* data, std::uint32_t pitch,
                                                            const BitmapProperties& props) {
  if (auto f = take_create_failure()) return std::unexpected(hr_error(*f));
  if (size.width == 0 || size.height == 0 || size.width > 32768 || size.height > 32768)
    return std::unexpected(hr_error(E_INVALIDARG));
  // Widened before multiplying: 32768 * 4 bytes * 32768 rows is 4294967296, which 32 bits cannot
  // hold.
  const std::size_t row = std::size_t{size.width} * 4;
  if (data && pitch < row) return std::unexpected(hr_error(E_INVALIDARG));
  auto b = std::make_shared<Bitmap>();
  b->size = size;
  b->pixels.assign(row * size.height, 0);
  if (data) {
    const auto* src = static_cast<const std::uint8_t*>(data);
    // Rows are packed as they are copied: at width 2 and pitch 12, 8 bytes of each row are taken
    // and 4 skipped.
    for (std::uint32_t y = 0; y < size.height; ++y) std::memcpy(b->pixels.data() + y * row, src + std::size_t{y} * pitch, row);
    if (props.alpha == AlphaMode::Ignore)
      for (std::size_t i = 3; i < b->pixels.size(); i += 4) b->pixels[i] = 255;
  }
  b->dpi_x = props.dpi_x > 0 ? props.dpi_x : 96.0f;
  b->dpi_y = props.dpi_y > 0 ? props.dpi_y : 96.0f;
  b->owner = id_;
  return b;
}

void RenderTarget::begin_draw() {
  // A nested begin leaves the running frame as it is and only makes its end_draw fail.
  if (drawing_) {
    set_frame_error(D2DERR_WRONG_STATE);
    return;
  }
  drawing_ = true;
  frame_error_ = S_OK;
  stack_.clear();
  transform_ = {};
  on_begin_draw();
}

HResult RenderTarget::end_draw() {
  if (!drawing_) return D2DERR_WRONG_STATE;
  HResult hr = frame_error_;
  if (!stack_.empty()) {
    if (hr == S_OK) hr = D2DERR_PUSH_POP_UNBALANCED;
    // Popped from the top, so the target undoes its pushes in reverse, and before on_end_draw, so
    // that it finishes with nothing pushed.
    while (!stack_.empty()) {
      if (stack_.back() == Pushed::Clip)
        on_pop_clip();
      else
        on_pop_layer();
      stack_.pop_back();
    }
  }
  drawing_ = false;
  const HResult own = on_end_draw();
  if (hr == S_OK) hr = own;
  // Spent only on a frame that would have succeeded; an earlier error is returned in its place.
  if (hr == S_OK && injected_end_count_ > 0) {
    --injected_end_count_;
    hr = injected_end_;
  }
  // Only now is the outcome known: a failed frame is never shown.
  on_frame_done(hr == S_OK);
  return hr;
}

void RenderTarget::set_frame_error(HResult hr) {
  if (frame_error_ == S_OK) frame_error_ = hr;
}

void RenderTarget::set_transform(const Matrix3x2F& t) {
  transform_ = t;
  if (drawing_) on_transform_changed();
}

void RenderTarget::push_axis_aligned_clip(RectF rect, AntialiasMode mode) {
  if (!drawing_) return set_frame_error(D2DERR_WRONG_STATE);
  stack_.push_back(Pushed::Clip);
  on_push_clip(rect, mode);
}

void RenderTarget::pop_axis_aligned_clip() {
  if (!drawing_) return set_frame_error(D2DERR_WRONG_STATE);
  // A mismatched pop changes nothing. After a clip and then a layer, this call records the error
  // and leaves both for end_draw, which pops them and returns this error, not the unbalanced one.
  if (stack_.empty() || stack_.back() != Pushed::Clip) return set_frame_error(D2DERR_POP_CALL_DID_NOT_MATCH_PUSH);
  stack_.pop_back();
  on_pop_clip();
}

void RenderTarget::push_layer(const LayerParameters& params) {
  if (!drawing_) return set_frame_error(D2DERR_WRONG_STATE);
  stack_.push_back(Pushed::Layer);
  on_push_layer(params);
}

void RenderTarget::pop_layer() {
  if (!drawing_) return set_frame_error(D2DERR_WRONG_STATE);
  if (stack_.empty() || stack_.back() != Pushed::Layer) return set_frame_error(D2DERR_POP_CALL_DID_NOT_MATCH_PUSH);
  stack_.pop_back();
  on_pop_layer();
}

void RenderTarget::draw_text(std::u16string_view utf16, const TextFormat& format, RectF rect, const Brush& brush,
                             DrawTextOptions options) {
  // Callers may pass the zero-terminated form; the terminator is not text.
  if (!utf16.empty() && utf16.back() == u'\0') utf16.remove_suffix(1);
  // Naming string_view picks the UTF-8 overload; the converted string lives until that call
  // returns.
  draw_text(std::string_view(utf16_to_utf8_lossy(utf16)), format, rect, brush, options);
}

bool RenderTarget::move_pixels(RectF, PointF) { return false; }

// 1920 pixels at 144 DPI give a scale of 1.5 and 1280 DIPs.
SizeF RenderTarget::size() const {
  const float s = dpi_ / 96.0f;
  return {pixel_size_.width / s, pixel_size_.height / s};
}

void RenderTarget::set_dpi(float dpi_x, float /*dpi_y*/) {
  dpi_ = dpi_x > 0 ? dpi_x : 96.0f;
  on_dpi_changed();
}

HResult RenderTarget::resize(SizeU pixel_size) {
  if (drawing_) return D2DERR_WRONG_STATE;
  const HResult hr = on_resize(pixel_size);
  // Updated only once the target has resized, so a failure keeps the old size.
  if (succeeded(hr)) pixel_size_ = pixel_size;
  return hr;
}

void RenderTarget::inject_end_draw_failure(HResult hr, unsigned count) {
  injected_end_ = hr;
  injected_end_count_ = count;
}

void RenderTarget::inject_create_failure(HResult hr, unsigned count) {
  injected_create_ = hr;
  injected_create_count_ = count;
}

Result<std::shared_ptr<RenderTarget>> ImageTargetFactory::create_window_render_target(std::uint64_t, SizeU pixel_size,
                                                                                      float dpi) {
  return std::shared_ptr<RenderTarget>(std::make_shared<CairoRenderTarget>(pixel_size, dpi));
}

}  // namespace kelvra::platform::gfx
