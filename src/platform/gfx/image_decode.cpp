/*
 * Decodes an image from memory or from a file into packed RGBA by feeding a gdk-pixbuf loader in
 * chunks. The first chunk is sniffed to pick the loader by name, and both entry points then hand
 * decode_stream a callback that supplies the rest. While data is written, the loader's signals
 * fill a Guard with the stated size, the refusal flag and the rows reached. At the end, finish
 * closes the loader, weighs those facts and either copies the pixels or reports one error.
 */
#include "platform/gfx/image_decode.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <string_view>

namespace kelvra::platform::gfx {

namespace {

constexpr std::string_view kPrefix = "解码图片失败: ";
constexpr std::size_t kChunk = 64 * 1024;

struct Format {
  std::string_view name;    // shown in the preview
  const char* loader;       // the gdk-pixbuf module that reads it
};

// The sv literals keep embedded zero bytes, which the TIFF and ICO signatures need. WEBP is looked
// for at offset 8, past the RIFF tag and its 4-byte length. "BM" is only two letters, so it also
// needs 26 bytes of input.
std::optional<Format> sniff(std::span<const std::uint8_t> b) {
  auto starts = [&](std::string_view magic, std::size_t at = 0) {
    return b.size() >= at + magic.size() && std::memcmp(b.data() + at, magic.data(), magic.size()) == 0;
  };
  using namespace std::string_view_literals;
  if (starts("\x89PNG\r\n\x1a\n"sv)) return Format{"PNG", "png"};
  if (starts("\xff\xd8\xff"sv)) return Format{"JPEG", "jpeg"};
  if (starts("GIF87a"sv) || starts("GIF89a"sv)) return Format{"GIF", "gif"};
  if (starts("RIFF"sv) && starts("WEBP"sv, 8)) return Format{"WEBP", "webp"};
  if (starts("II*\0"sv) || starts("MM\0*"sv)) return Format{"TIFF", "tiff"};
  if (starts("BM"sv) && b.size() >= 26) return Format{"BMP", "bmp"};
  if (starts("\0\0\1\0"sv) && b.size() >= 6) return Format{"ICO", "ico"};
  return std::nullopt;
}

// Shared by the two signal handlers and decode_stream, which keeps it on its stack, so it must
// outlive the loader's last signal.
struct Guard {
  std::uint32_t width = 0, height = 0;
  bool refused = false;
  std::int64_t rows_done = 0;  // bottom of the rows the loader has filled
};

// Some loaders close a file that ends inside its pixel data without an
// error; the rows they filled tell the truth.
void on_area_updated(GdkPixbufLoader*, gint, gint y, gint, gint h, gpointer data) {
  auto* g = static_cast<Guard*>(data);
  // Keeps the lowest edge seen, so updates that arrive out of order cannot lower it. Widening
  // before the sum avoids int overflow; y = 96 with h = 8 gives 104.
  g->rows_done = std::max<std::int64_t>(g->rows_done, std::int64_t{y} + h);
}

// Called by the loader once the header is known, before any pixel memory is
// taken: a refused size becomes 0 × 0, which every loader stops at.
void on_size_prepared(GdkPixbufLoader* loader, gint w, gint h, gpointer data) {
  auto* g = static_cast<Guard*>(data);
  g->width = static_cast<std::uint32_t>(std::max(w, 0));
  g->height = static_cast<std::uint32_t>(std::max(h, 0));
  // Done in 64 bits, where even two maximal gint sides times 4 still fit. 16384 x 8192 comes to
  // exactly the limit and passes, since only a larger size is refused.
  if (std::uint64_t{g->width} * g->height * 4 > kImageDecodeLimitBytes) {
    g->refused = true;
    gdk_pixbuf_loader_set_size(loader, 0, 0);
    return;
  }
  const std::uint32_t side = std::max(g->width, g->height);
  if (side > kImageMaxSide) {
    const double f = static_cast<double>(kImageMaxSide) / side;
    const auto fit = [&](std::uint32_t v) {
      // 20000 x 5000 has f = 0.8192 and becomes 16384 x 4096. The lower clamp matters for thin
      // pictures: 100000 x 1 would round to a height of 0, which means refusal, so it is held at
      // 1.
      return static_cast<gint>(std::clamp<double>(std::round(v * f), 1.0, kImageMaxSide));
    };
    gdk_pixbuf_loader_set_size(loader, fit(g->width), fit(g->height));
  }
}

std::unexpected<Error> failure(std::string_view detail) { return fail(std::string(kPrefix) + std::string(detail)); }

// Takes ownership of `e` and frees it; the text is copied first. The fallback serves a null error
// or an empty message.
std::string gerror_text(GError* e, std::string_view fallback) {
  std::string t = e && e->message && *e->message ? e->message : std::string(fallback);
  if (e) g_error_free(e);
  return t;
}

// Whether a JPEG stream got to its end: the last end-of-image marker comes
// after the last start-of-scan (a cut file decodes "whole", padded with grey,
// and an embedded thumbnail's end marker comes before the main scan).
struct JpegEnd {
  std::uint64_t at = 0, last_scan = 0, last_end = 0;
  bool after_ff = false;
  void feed(std::span<const std::uint8_t> bytes) {
    for (std::uint8_t b : bytes) {
      ++at;
      if (after_ff && b == 0xDA) last_scan = at;
      if (after_ff && b == 0xD9) last_end = at;
      // Kept between calls, so a marker split across two chunks is still found.
      after_ff = b == 0xFF;
    }
  }
  bool complete() const { return last_end > last_scan; }
};

// `next` fills its buffer and returns the count, 0 at the end; the first
// chunk has already been read into `first`.
Result<DecodedImage> decode_stream(std::span<const std::uint8_t> first,
                                   const std::function<std::size_t(std::uint8_t*, std::size_t)>& next) {
  const auto format = sniff(first);
  if (!format) return failure("不支持的图片格式");
  GError* err = nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type(format->loader, &err);
  if (!loader) return failure(gerror_text(err, "缺少图片解码器"));
  Guard guard;
  JpegEnd jpeg;
  const bool is_jpeg = format->name == "JPEG";
  // Connected before the first write, because the loader can emit both signals from inside it.
  g_signal_connect(loader, "size-prepared", G_CALLBACK(on_size_prepared), &guard);
  g_signal_connect(loader, "area-updated", G_CALLBACK(on_area_updated), &guard);

  // Refusal outranks other errors: the 0 x 0 size makes the loader fail with a message of its own,
  // which would hide the real cause.
  auto refused_or = [&](std::string detail) -> std::unexpected<Error> {
    if (guard.refused)
      return failure("图片过大 (" + std::to_string(guard.width) + " x " + std::to_string(guard.height) + ")");
    return failure(detail);
  };
  // Ends each path once the loader exists, and is called once, since it closes and releases it. An
  // error from writing takes precedence over one from closing.
  auto finish = [&](std::optional<std::string> error) -> Result<DecodedImage> {
    GError* close_err = nullptr;
    const bool closed = gdk_pixbuf_loader_close(loader, &close_err);
    std::string close_text = closed ? std::string() : gerror_text(close_err, "文件不完整");
    if (error || !closed || guard.refused) {
      g_object_unref(loader);
      return refused_or(error ? *error : close_text);
    }
    // The pixbuf belongs to the loader, so its pixels must be copied before the loader is
    // released.
    GdkPixbuf* pb = gdk_pixbuf_loader_get_pixbuf(loader);  // an animation's first frame
    if (!pb || gdk_pixbuf_get_bits_per_sample(pb) != 8 || gdk_pixbuf_get_n_channels(pb) < 3) {
      g_object_unref(loader);
      return failure("没有可用的图像数据");
    }
    // Reached only when the loader reported no error. The rows are compared with the height of the
    // pixbuf held, not the height stated in the file.
    if (guard.rows_done < gdk_pixbuf_get_height(pb) || (is_jpeg && !jpeg.complete())) {
      g_object_unref(loader);
      return failure("文件不完整");
    }
    DecodedImage img;
    img.width = static_cast<std::uint32_t>(gdk_pixbuf_get_width(pb));
    img.height = static_cast<std::uint32_t>(gdk_pixbuf_get_height(pb));
    // Falls back to the decoded size if the header gave a zero dimension.
    img.source_width = guard.width ? guard.width : img.width;
    img.source_height = guard.height ? guard.height : img.height;
    img.format = std::string(format->name);
    const int n = gdk_pixbuf_get_n_channels(pb);
    const bool alpha = gdk_pixbuf_get_has_alpha(pb);
    const std::size_t stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(pb));
    const guchar* src = gdk_pixbuf_read_pixels(pb);
    img.rgba.resize(std::size_t{img.width} * img.height * 4);
    for (std::uint32_t y = 0; y < img.height; ++y) {
      // Source rows may be padded, so each starts from the rowstride, while the output is packed.
      const guchar* row = src + y * stride;
      std::uint8_t* out = img.rgba.data() + std::size_t{y} * img.width * 4;
      for (std::uint32_t x = 0; x < img.width; ++x, row += n, out += 4) {
        out[0] = row[0];
        out[1] = row[1];
        out[2] = row[2];
        // Three-channel sources have no alpha byte to read, so they become opaque.
        out[3] = alpha ? row[3] : 255;
      }
    }
    g_object_unref(loader);
    return img;
  };

  if (is_jpeg) jpeg.feed(first);
  if (!gdk_pixbuf_loader_write(loader, first.data(), first.size(), &err))
    return finish(gerror_text(err, "文件已损坏"));
  std::array<std::uint8_t, kChunk> buf;
  // A refusal raised during the first write ends the loop before more input is fetched.
  while (!guard.refused) {
    const std::size_t got = next(buf.data(), buf.size());
    if (got == 0) break;
    if (is_jpeg) jpeg.feed({buf.data(), got});
    if (!gdk_pixbuf_loader_write(loader, buf.data(), got, &err)) return finish(gerror_text(err, "文件已损坏"));
  }
  return finish(std::nullopt);
}

}  // namespace

std::string sniff_image_format(std::span<const std::uint8_t> bytes) {
  const auto f = sniff(bytes);
  return f ? std::string(f->name) : std::string();
}

Result<DecodedImage> decode_image(std::span<const std::uint8_t> bytes) {
  const std::span<const std::uint8_t> first = bytes.first(std::min(bytes.size(), kChunk));
  std::size_t at = first.size();
  return decode_stream(first, [&](std::uint8_t* out, std::size_t cap) {
    // At the end of the data this is 0, which stops the loop. 150000 bytes arrive as 65536, 65536
    // and 18928.
    const std::size_t n = std::min(cap, bytes.size() - at);
    std::memcpy(out, bytes.data() + at, n);
    at += n;
    return n;
  });
}

Result<DecodedImage> decode_image_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return failure("无法读取文件");
  // Read as it decodes, so a refused header never costs the whole file.
  std::vector<std::uint8_t> first(kChunk);
  in.read(reinterpret_cast<char*>(first.data()), static_cast<std::streamsize>(first.size()));
  // A file shorter than one chunk sets the stream's fail bit, yet gcount is still right; only
  // bad() signals a real read error.
  first.resize(static_cast<std::size_t>(in.gcount()));
  if (in.bad()) return failure("无法读取文件");
  return decode_stream(first, [&](std::uint8_t* out, std::size_t cap) -> std::size_t {
    // The previous short read left the stream failed, so this reports the end without reading
    // again.
    if (!in) return 0;
    in.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(cap));
    return in.bad() ? 0 : static_cast<std::size_t>(in.gcount());
  });
}

}  // namespace kelvra::platform::gfx
