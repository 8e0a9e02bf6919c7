#pragma once
// Decoding an image file for the preview: PNG, JPEG, GIF (first frame),
// WebP, TIFF, BMP and ICO only. The header is read first and a picture whose
// RGBA pixels would exceed the memory limit is refused before anything is
// allocated; a picture wider or taller than the largest bitmap side is scaled
// down once while it loads.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"

namespace kelvra::platform::gfx {

inline constexpr std::uint64_t kImageDecodeLimitBytes = 512ull << 20;  // width × height × 4
inline constexpr std::uint32_t kImageMaxSide = 16384;

// RGBA8, straight (not premultiplied) alpha, rows top to bottom, packed.
struct DecodedImage {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0, height = 0;                  // of the pixels held
  std::uint32_t source_width = 0, source_height = 0;    // as the file states them
  std::string format;                                   // "PNG", "JPEG", "GIF", "WEBP", "TIFF", "BMP", "ICO"
};

// The format named by the file's first bytes, or empty for anything else
// (SVG, text, an unknown or truncated header).
std::string sniff_image_format(std::span<const std::uint8_t> bytes);

// Errors read "解码图片失败: ..." ("解码图片失败: 图片过大 (W x H)" for a
// picture over the limit).
Result<DecodedImage> decode_image(std::span<const std::uint8_t> bytes);
Result<DecodedImage> decode_image_file(const std::filesystem::path& path);

}  // namespace kelvra::platform::gfx
