#pragma once
// Pictures of the whole X screen: the root window read back with all its
// monitors, as straight RGBA rows with full alpha (the server leaves the
// fourth byte at 0, which would make the picture transparent).
#include <cstdint>
#include <vector>

#include "base/error.h"

namespace kelvra::platform::os {

struct ScreenPixels {
  std::vector<std::uint8_t> rgba;  // width × height × 4, rows top to bottom
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The root window of $DISPLAY. Errors: "获取屏幕 DC 失败" (no display),
// "无法获取屏幕尺寸", "屏幕拷贝失败" (the server refused the read),
// "读取像素失败（{}）" (a pixel layout we cannot read, with its bits per pixel).
Result<ScreenPixels> capture_root_window();

// Converts one row-major image of the server (32 bits a pixel, any channel
// masks) to RGBA with alpha 255. Kept apart so the layouts can be tested
// without a server.
struct ServerImageLayout {
  std::uint32_t width = 0, height = 0;
  std::uint32_t bytes_per_line = 0;
  std::uint32_t red_mask = 0, green_mask = 0, blue_mask = 0;
  bool msb_first = false;  // the server's byte order
};
Result<ScreenPixels> convert_server_pixels(const ServerImageLayout& layout, const std::uint8_t* data);

}  // namespace kelvra::platform::os
