#pragma once
// In-memory images in the layout of the back buffer: premultiplied BGRA,
// 4 bytes a pixel, rows top to bottom, stride = width * 4.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"

namespace kelvra::platform::gfx {

struct Image {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> bgra;  // premultiplied

  // Pixel as 0xAARRGGBB (premultiplied); 0 outside the image.
  std::uint32_t pixel(std::uint32_t x, std::uint32_t y) const;
};

// Writes the image as PNG (un-premultiplied by the encoder).
Result<void> write_png(const Image& image, const std::filesystem::path& path);
// The PNG file's bytes, for writers that place the file themselves.
Result<std::string> encode_png(const Image& image);
// Reads a PNG into the same layout.
Result<Image> read_png(const std::filesystem::path& path);
Result<Image> decode_png(std::span<const std::uint8_t> bytes);

}  // namespace kelvra::platform::gfx
