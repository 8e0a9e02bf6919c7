#pragma once
// Screenshots for the agent and the commands: the whole desktop as
// "shot-{ms}.png", the program's own window as "selfshot.png", both in the
// private screenshots folder of the temporary product folder.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "platform/win/messages.h"

namespace kelvra {

// RGBA pixels, rows top to bottom, width × height × 4 bytes.
struct CapturedImage {
  std::vector<std::uint8_t> pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The whole desktop, every monitor.
Result<CapturedImage> capture_screen();

// $XDG_CACHE_HOME/Kelvra/screenshots (nothing is created).
std::filesystem::path screenshots_dir();

// Writes a desktop picture as "shot-{Unix ms}.png"; the file's path.
Result<std::filesystem::path> save_screenshot_png(const CapturedImage& image);

// Captures the window as it shows itself and writes it to `target`
// (replacing it); the target path.
Result<std::filesystem::path> capture_own_window(platform::win::Hwnd hwnd, const std::filesystem::path& target);

// An RGBA PNG of the first width × height × 4 bytes.
Result<std::string> encode_png(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> pixels);

}  // namespace kelvra
