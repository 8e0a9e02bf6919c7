/*
 * Draws the document's decoded picture with an information line above it, or a notice when there
 * is no decoded picture. The pixels are converted to premultiplied BGRA and uploaded once; the
 * bitmap then stays in the workbench's image state until the picture or the render target changes.
 * Each draw works out the destination from the content rectangle, zoom and pan, and clips to the
 * picture area.
 */
#include "app/render/image_preview.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/editor_state.h"
#include "base/log.h"
#include "platform/gfx/image_decode.h"

namespace kelvra {

namespace {

constexpr const char* kBitmapLog = "kelvra_win32::bitmap_loader";
constexpr const char* kPreviewLog = "kelvra_win32::render::dialogs";

// Zoom 1.5 gives 150. NaN gives 0, and the clamp comes before the cast because converting an
// out-of-range double to an integer is undefined.
std::int32_t saturating_percent(float zoom) {
  const double v = std::round(static_cast<double>(zoom) * 100.0);  // halves away from zero
  if (std::isnan(v)) return 0;
  return static_cast<std::int32_t>(std::clamp<double>(v, std::numeric_limits<std::int32_t>::min(),
                                                      std::numeric_limits<std::int32_t>::max()));
}

// The pixel buffer must hold width × 4 bytes for each row, since that is the pitch passed on. If
// the first upload is refused, the same bytes are tried again with unknown format and alpha mode;
// only a second refusal is returned as an error.
Result<std::shared_ptr<gfx::Bitmap>> make_bitmap(gfx::RenderTarget& t, const gfx::DecodedImage& img) {
  if (img.width == 0 || img.height == 0) return fail("图片尺寸为 0");
  std::vector<std::uint8_t> bgra(img.rgba.size());
  premultiply_rgba_to_bgra(img.rgba, bgra);
  const gfx::SizeU size{img.width, img.height};
  auto bitmap = t.create_bitmap(size, bgra.data(), img.width * 4, gfx::BitmapProperties{});
  if (bitmap) return bitmap;
  KLOG_WARN(kBitmapLog, "BGRA8 PREMULTIPLIED 失败，尝试默认属性", {{"error", bitmap.error().message}});
  gfx::BitmapProperties zeroed{gfx::PixelFormat::Unknown, gfx::AlphaMode::Unknown, 0, 0};
  bitmap = t.create_bitmap(size, bgra.data(), img.width * 4, zeroed);
  if (bitmap) return bitmap;
  KLOG_ERROR(kBitmapLog, "D2D CreateBitmap 默认属性也失败", {{"error", bitmap.error().message}});
  return fail("D2D CreateBitmap 失败: " + bitmap.error().message);
}

// Draws one run of text, or nothing when its format or brush cannot be had, so a missing resource
// costs that text and not the frame.
void text_in(EditorState& s, gfx::RenderTarget& t, std::string_view text, float size, std::uint32_t weight,
             std::uint8_t align, gfx::RectF box, gfx::ColorF color) {
  auto format = get_text_format(s.render.formats, size, weight, align, 2);
  auto brush = get_brush(s.render.brushes, t, color);
  if (format && *format && brush) t.draw_text(text, **format, box, **brush);
}

}  // namespace

// Only whole pixels that fit both spans are converted; bytes after them stay untouched. The spans
// must not be the same memory: blue is written over the place red is read from two lines later.
// For example, 200 at alpha 128 becomes (51200 + 255) / 510 = 100.
void premultiply_rgba_to_bgra(std::span<const std::uint8_t> rgba, std::span<std::uint8_t> bgra) {
  const std::size_t n = std::min(rgba.size(), bgra.size()) / 4 * 4;
  // round(v × a / 255), halves up, in integers.
  const auto mul = [](unsigned v, unsigned a) { return static_cast<std::uint8_t>((2 * v * a + 255) / 510); };
  for (std::size_t i = 0; i < n; i += 4) {
    const unsigned a = rgba[i + 3];
    bgra[i] = mul(rgba[i + 2], a);
    bgra[i + 1] = mul(rgba[i + 1], a);
    bgra[i + 2] = mul(rgba[i], a);
    bgra[i + 3] = static_cast<std::uint8_t>(a);
  }
}

gfx::RectF image_preview_rect(LayoutRect c, std::uint32_t iw, std::uint32_t ih, float zoom, float pan_x, float pan_y) {
  // The margins are 20 left, right and below, and 60 above for the information line. The floor of
  // 1 keeps the scale positive in a tiny view.
  const float aw = std::max(c.width - 40, 1.0f), ah = std::max(c.height - 80, 1.0f);
  // The tighter side decides, and small pictures are enlarged too. A 1600 × 400 picture in 840 ×
  // 480 content has 800 × 400 to fill, so the scale is 0.5 and it lands 800 × 200 at left 20, top
  // 160. Zoom 2 doubles it about the same centre, giving left -380, top 60.
  const float scale = std::min(aw / static_cast<float>(std::max(iw, 1u)), ah / static_cast<float>(std::max(ih, 1u))) * zoom;
  const float dw = static_cast<float>(iw) * scale, dh = static_cast<float>(ih) * scale;
  const float left = c.x + 20 + (aw - dw) / 2 + pan_x;
  const float top = c.y + 60 + (ah - dh) / 2 + pan_y;
  return {left, top, left + dw, top + dh};
}

std::string image_preview_info(const DocumentState& d, float zoom) {
  std::string name = d.path ? d.path->filename().string() : std::string();
  if (name.empty()) name = "图片";
  const gfx::DecodedImage* img = d.image_preview.get();
  // The text gives the source size, while the drawing fits the decoded width and height. Without a
  // picture it reads 0 x 0 and "?".
  const std::uint32_t w = img ? img->source_width : 0, h = img ? img->source_height : 0;
  return name + "  |  " + std::to_string(w) + " x " + std::to_string(h) + "  |  " +
         (img ? img->format : std::string("?")) + "  |  " + std::to_string(saturating_percent(zoom)) + "%";
}

void draw_image_preview(EditorState& s, gfx::RenderTarget& t, LayoutRect c) {
  const float top = c.y, right = c.x + c.width;
  if (auto bg = get_brush(s.render.brushes, t, s.theme[0])) t.fill_rectangle({c.x, top, right, top + c.height}, **bg);
  ImagePreviewState& p = s.workbench.image;
  const std::shared_ptr<const gfx::DecodedImage>& img = s.document.image_preview;
  if (!img) {
    // Releases the previous picture's bitmap, which nothing would draw any more.
    p.bitmap.reset();
    const float cy = top + c.height / 2;
    text_in(s, t, "🖼️", 20, 700, 2, {c.x, cy - 70, right, cy - 30}, {0.3f, 0.7f, 1, 1});
    text_in(s, t, "无法预览此图片", 20, 700, 2, {c.x, cy - 30, right, cy}, {0.83f, 0.83f, 0.83f, 1});
    text_in(s, t, "该格式暂不支持预览，或文件已损坏", 14, 400, 2, {c.x, cy + 4, right, cy + 30}, {0.5f, 0.5f, 0.5f, 1});
    if (s.document.path)
      text_in(s, t, s.document.path->string(), 14, 400, 2, {c.x + 20, cy + 34, right - 20, cy + 64},
              {0.5f, 0.5f, 0.5f, 1});
    return;
  }
  // A bitmap of another image or of a lost target is made anew.
  if (p.bitmap && (p.bitmap_image.lock() != img || p.bitmap->owner != t.id())) p.bitmap.reset();
  if (!p.bitmap) {
    if (auto made = make_bitmap(t, *img)) {
      p.bitmap = *made;
      // Remembers which picture the bitmap was made from without keeping that picture alive; the
      // check above compares against it.
      p.bitmap_image = img;
    } else if (p.failure_logged.lock() != img) {
      // The next frame tries again; saying so once is enough.
      KLOG_WARN(kPreviewLog, "创建图片预览位图失败", {{"error", made.error().message}});
      p.failure_logged = img;
    }
  }
  // Drawn before the bitmap is tested, so the line still shows when the upload failed.
  text_in(s, t, image_preview_info(s.document, p.zoom), 13, 400, 0, {c.x + 20, top, right - 20, top + 40},
          {0.6f, 0.6f, 0.6f, 1});
  if (!p.bitmap) return;
  const gfx::RectF dest = image_preview_rect(c, img->width, img->height, p.zoom, p.pan_x, p.pan_y);
  const float aw = std::max(c.width - 40, 1.0f), ah = std::max(c.height - 80, 1.0f);
  // Zoom and pan can push the picture far outside its area, even over the information line. The
  // clip uses the same margins as image_preview_rect, so the two must change together, and each
  // push needs its pop before returning.
  t.push_axis_aligned_clip({c.x + 20, top + 60, c.x + 20 + aw, top + 60 + ah}, gfx::AntialiasMode::PerPrimitive);
  t.draw_bitmap(*p.bitmap, dest, 1.0f, gfx::InterpolationMode::Linear);
  t.pop_axis_aligned_clip();
}

}  // namespace kelvra
