/*
 * Copies pixels between packed images and cairo image surfaces, and lets cairo write and read the
 * PNG format. Writing passes through surface_of, which fills a new surface that is then encoded to
 * a file or into a string. Reading passes through image_of_png_surface, which brings the surface
 * from cairo's reader to ARGB32 and copies it out. Surfaces are reference counted by hand, so the
 * error paths release them too.
 */
#include "platform/gfx/image.h"

#include "platform/gfx/cairo_target.h"

#include <cairo.h>

#include <cstring>

namespace kelvra::platform::gfx {

std::uint32_t Image::pixel(std::uint32_t x, std::uint32_t y) const {
  if (x >= width || y >= height) return 0;
  // The bytes lie in memory as B, G, R, A, so 10 20 30 FF (hex) comes back as 0xFF302010.
  const std::uint8_t* p = bgra.data() + (static_cast<std::size_t>(y) * width + x) * 4;
  return static_cast<std::uint32_t>(p[3]) << 24 | static_cast<std::uint32_t>(p[2]) << 16 |
         static_cast<std::uint32_t>(p[1]) << 8 | p[0];
}

// Assumes 4 bytes a pixel; the surface still belongs to the caller.
Image image_of_surface(cairo_surface_t* surface) {
  cairo_surface_flush(surface);
  Image img;
  img.width = static_cast<std::uint32_t>(cairo_image_surface_get_width(surface));
  img.height = static_cast<std::uint32_t>(cairo_image_surface_get_height(surface));
  const int stride = cairo_image_surface_get_stride(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  img.bgra.resize(std::size_t{img.width} * img.height * 4);
  // Copied row by row because cairo's stride is its own choice, while the image is packed. With no
  // data pointer the pixels stay zero.
  for (std::uint32_t y = 0; y < img.height && data; ++y)
    std::memcpy(img.bgra.data() + std::size_t{y} * img.width * 4, data + static_cast<std::size_t>(y) * stride,
                std::size_t{img.width} * 4);
  return img;
}

namespace {
// A cairo surface holding the image; null for an empty image.
cairo_surface_t* surface_of(const Image& image) {
  if (image.width == 0 || image.height == 0 || image.bgra.size() < std::size_t{image.width} * image.height * 4)
    return nullptr;
  const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, static_cast<int>(image.width));
  cairo_surface_t* s =
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(image.width), static_cast<int>(image.height));
  cairo_surface_flush(s);
  unsigned char* dst = cairo_image_surface_get_data(s);
  for (std::uint32_t y = 0; y < image.height; ++y)
    std::memcpy(dst + static_cast<std::size_t>(y) * stride, image.bgra.data() + std::size_t{y} * image.width * 4,
                std::size_t{image.width} * 4);
  // The pixels were written behind cairo's back, so it has to be told before it uses the surface
  // again.
  cairo_surface_mark_dirty(s);
  return s;
}

cairo_status_t append_bytes(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}
}  // namespace

Result<void> write_png(const Image& image, const std::filesystem::path& path) {
  cairo_surface_t* s = surface_of(image);
  if (!s) return fail("图片尺寸为 0");
  const cairo_status_t st = cairo_surface_write_to_png(s, path.c_str());
  // The status is a plain value, so the surface can go before the check and both outcomes release
  // it.
  cairo_surface_destroy(s);
  if (st != CAIRO_STATUS_SUCCESS) return fail(std::string("PNG 写入失败: ") + cairo_status_to_string(st));
  return {};
}

Result<std::string> encode_png(const Image& image) {
  cairo_surface_t* s = surface_of(image);
  if (!s) return fail("图片尺寸为 0");
  std::string bytes;
  const cairo_status_t st = cairo_surface_write_to_png_stream(s, &append_bytes, &bytes);
  cairo_surface_destroy(s);
  if (st != CAIRO_STATUS_SUCCESS) return fail(std::string("PNG 编码失败: ") + cairo_status_to_string(st));
  return bytes;
}

namespace {
// Takes over the caller's reference to `s` and drops it on success and on failure.
Result<Image> image_of_png_surface(cairo_surface_t* s) {
  const cairo_status_t st = cairo_surface_status(s);
  if (st != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return fail(std::string("PNG 读取失败: ") + cairo_status_to_string(st));
  }
  cairo_surface_t* argb = s;
  // Cairo may load an opaque PNG as RGB24, whose fourth byte is undefined. Painting it onto an
  // ARGB32 surface gives those pixels a real alpha of 255.
  if (cairo_image_surface_get_format(s) != CAIRO_FORMAT_ARGB32) {
    argb = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, cairo_image_surface_get_width(s),
                                      cairo_image_surface_get_height(s));
    cairo_t* cr = cairo_create(argb);
    cairo_set_source_surface(cr, s, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_destroy(s);
  }
  Image img = image_of_surface(argb);
  cairo_surface_destroy(argb);
  return img;
}

struct ByteReader {
  std::span<const std::uint8_t> bytes;
  std::size_t pos = 0;
};

cairo_status_t read_bytes(void* closure, unsigned char* data, unsigned int length) {
  auto* r = static_cast<ByteReader*>(closure);
  // All or nothing: `pos` moves only after this check, so it never passes the end and the
  // subtraction cannot wrap.
  if (r->bytes.size() - r->pos < length) return CAIRO_STATUS_READ_ERROR;
  std::memcpy(data, r->bytes.data() + r->pos, length);
  r->pos += length;
  return CAIRO_STATUS_SUCCESS;
}
}  // namespace

Result<Image> read_png(const std::filesystem::path& path) {
  return image_of_png_surface(cairo_image_surface_create_from_png(path.c_str()));
}

Result<Image> decode_png(std::span<const std::uint8_t> bytes) {
  // The reader can live on the stack because cairo pulls the whole stream before the create call
  // returns.
  ByteReader reader{bytes, 0};
  return image_of_png_surface(cairo_image_surface_create_from_png_stream(read_bytes, &reader));
}

}  // namespace kelvra::platform::gfx
