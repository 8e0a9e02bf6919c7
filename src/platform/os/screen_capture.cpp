/*
 * Reads the whole X screen into RGBA bytes. capture_root_window opens its own display connection,
 * fetches the root window as a client-side image and describes its layout to
 * convert_server_pixels, which works on plain memory. Server errors reach note_x_error, which
 * leaves the code in g_x_error for the capture to check. That variable and Xlib's error handler
 * are both process-wide, so captures must run one at a time.
 */
#include "platform/os/screen_capture.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <bit>
#include <fmt/format.h>
#include <memory>

namespace kelvra::platform::os {

namespace {

// unique_ptr skips its deleter for null, so a failed XOpenDisplay or XGetImage needs no special
// case on return.
struct DisplayCloser {
  void operator()(Display* d) const { XCloseDisplay(d); }
};
struct ImageDestroyer {
  void operator()(XImage* i) const { XDestroyImage(i); }
};

// The channel's value scaled to 8 bits, whatever the mask's width.
std::uint8_t channel(std::uint32_t pixel, std::uint32_t mask) {
  // countr_zero(0) is 32, and shifting a 32-bit value by that much is undefined.
  if (mask == 0) return 0;
  const int shift = std::countr_zero(mask);
  const int bits = std::popcount(mask);
  const std::uint32_t v = (pixel & mask) >> shift;
  // Wide channels keep their top 8 bits: 1023 of a 10-bit channel becomes 1023 >> 2 = 255.
  if (bits >= 8) return static_cast<std::uint8_t>(v >> (bits - 8));
  const std::uint32_t max = (1u << bits) - 1;
  // Adding max / 2 rounds to nearest: 16 of a 5-bit channel gives (4080 + 15) / 31 = 132, and 31
  // gives 255.
  return static_cast<std::uint8_t>((v * 255 + max / 2) / max);
}

// A refused read must come back as a value, not end the process through
// Xlib's default handler.
int g_x_error = 0;
int note_x_error(Display*, XErrorEvent* e) {
  g_x_error = e->error_code;
  return 0;
}

}  // namespace

Result<ScreenPixels> convert_server_pixels(const ServerImageLayout& layout, const std::uint8_t* data) {
  if (layout.width == 0 || layout.height == 0) return fail("无法获取屏幕尺寸");
  // Rows may carry padding beyond width × 4, but with a shorter stride the last row would be read
  // past its end.
  if (layout.bytes_per_line < layout.width * 4u) return fail("读取像素失败（行宽不足）");
  ScreenPixels out;
  out.width = layout.width;
  out.height = layout.height;
  out.rgba.resize(static_cast<std::size_t>(layout.width) * layout.height * 4);
  std::uint8_t* dst = out.rgba.data();
  for (std::uint32_t y = 0; y < layout.height; ++y) {
    const std::uint8_t* row = data + static_cast<std::size_t>(y) * layout.bytes_per_line;
    for (std::uint32_t x = 0; x < layout.width; ++x, dst += 4) {
      const std::uint8_t* p = row + x * 4;
      // Assembled byte by byte, so the host's own byte order does not matter: least significant
      // first, 10 20 30 00 (hex) becomes 0x00302010.
      const std::uint32_t pixel = layout.msb_first
                                      ? (std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3])
                                      : (std::uint32_t{p[3]} << 24 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0]);
      dst[0] = channel(pixel, layout.red_mask);
      dst[1] = channel(pixel, layout.green_mask);
      dst[2] = channel(pixel, layout.blue_mask);
      dst[3] = 255;
    }
  }
  return out;
}

Result<ScreenPixels> capture_root_window() {
  std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(nullptr));
  if (!display) return fail("获取屏幕 DC 失败");
  // The root window spans every monitor, those left of or above the primary
  // one included: its origin is the desktop's top-left corner.
  const int screen = DefaultScreen(display.get());
  const int width = DisplayWidth(display.get(), screen);
  const int height = DisplayHeight(display.get(), screen);
  if (width <= 0 || height <= 0) return fail("无法获取屏幕尺寸");
  g_x_error = 0;
  auto* previous = XSetErrorHandler(&note_x_error);
  std::unique_ptr<XImage, ImageDestroyer> image(XGetImage(display.get(), RootWindow(display.get(), screen), 0, 0,
                                                          static_cast<unsigned>(width), static_cast<unsigned>(height),
                                                          AllPlanes, ZPixmap));
  // Waits for the server to finish all requests, so a late error still meets our handler and not
  // the restored one.
  XSync(display.get(), False);
  XSetErrorHandler(previous);
  if (g_x_error != 0) return fail("屏幕拷贝失败");
  if (!image) return fail("屏幕拷贝失败");
  if (image->bits_per_pixel != 32) return fail(fmt::format("读取像素失败（{} 位像素）", image->bits_per_pixel));
  ServerImageLayout layout;
  layout.width = static_cast<std::uint32_t>(image->width);
  layout.height = static_cast<std::uint32_t>(image->height);
  layout.bytes_per_line = static_cast<std::uint32_t>(image->bytes_per_line);
  layout.red_mask = static_cast<std::uint32_t>(image->red_mask);
  layout.green_mask = static_cast<std::uint32_t>(image->green_mask);
  layout.blue_mask = static_cast<std::uint32_t>(image->blue_mask);
  layout.msb_first = image->byte_order == MSBFirst;
  // The converter copies the pixels into its own vector, so the result outlives the image
  // destroyed on return.
  return convert_server_pixels(layout, reinterpret_cast<const std::uint8_t*>(image->data));
}

}  // namespace kelvra::platform::os
