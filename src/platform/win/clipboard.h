#pragma once
// The system clipboard. Reads wait for the owner's answer without letting
// this window's timers, posted messages or input run in between.
#include <cstdint>
#include <expected>
#include <span>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace kelvra::platform::win {

Result<void> set_clipboard_text(const std::string& utf8);
std::optional<std::string> get_clipboard_text();

struct ClipboardImage {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgba;  // straight alpha, rows top to bottom, width × 4 bytes each
};
std::optional<ClipboardImage> get_clipboard_image();

// Why image bytes gave no pixels: a declared size over the limits (refused
// before any pixel is allocated), or bytes no decoder reads.
struct ImageRefusal {
  bool too_large = false;
  std::uint32_t width = 0, height = 0;  // as declared, when too large
};
inline constexpr std::uint32_t kMaxImageSide = 16384;
inline constexpr std::uint64_t kMaxImagePixels = 64000000;
std::expected<ClipboardImage, ImageRefusal> decode_image_bytes(std::span<const std::uint8_t> bytes);
// The clipboard's image bytes decoded as above; none when it offers no image.
std::optional<std::expected<ClipboardImage, ImageRefusal>> read_clipboard_image();
// Offers `bytes` as the clipboard's content of type `mime` (tests, copy of an image).
Result<void> set_clipboard_image_bytes(const std::string& mime, std::string bytes);

// Files copied in a file manager (a uri-list of local files).
std::vector<std::filesystem::path> get_clipboard_files();

// Parses a text/uri-list into local paths (comments and non-file URIs skipped).
std::vector<std::filesystem::path> paths_from_uri_list(const std::string& uri_list);
std::string uri_list_from_paths(const std::vector<std::filesystem::path>& paths);

}  // namespace kelvra::platform::win
