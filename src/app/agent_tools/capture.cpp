#include "app/agent_tools/capture.h"

#include <chrono>
#include <fmt/format.h>
#include <limits>

#include "platform/gfx/image.h"
#include "platform/os/atomic_file.h"
#include "platform/os/screen_capture.h"
#include "platform/os/user_dirs.h"
#include "platform/win/window.h"

namespace kelvra {

namespace fs = std::filesystem;
namespace win = platform::win;

namespace {

// Encodes first, so a failed encoding leaves no file behind.
Result<fs::path> write_png_file(const fs::path& target, std::uint32_t width, std::uint32_t height,
                                std::span<const std::uint8_t> rgba) {
  if (auto dir = platform::os::ensure_private_dir(target.parent_path()); !dir)
    return fail("创建截图目录失败: " + dir.error().message);
  auto png = encode_png(width, height, rgba);
  if (!png) return std::unexpected(png.error());
  // What the screen showed is the user's alone, as the automation's own shots are.
  const platform::os::TempReplaceOptions private_file{0600, true};
  if (auto w = platform::os::replace_through_temp(platform::os::atomic_temp_path(target), target, *png, private_file);
      !w)
    return fail("写入截图失败: " + w.error().message);
  return target;
}

}  // namespace

Result<CapturedImage> capture_screen() {
  auto shot = platform::os::capture_root_window();
  if (!shot) return std::unexpected(shot.error());
  return CapturedImage{std::move(shot->rgba), shot->width, shot->height};
}

fs::path screenshots_dir() { return platform::os::product_temp_dir() / "screenshots"; }

Result<fs::path> save_screenshot_png(const CapturedImage& image) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  return write_png_file(screenshots_dir() / fmt::format("shot-{}.png", ms), image.width, image.height, image.pixels);
}

Result<fs::path> capture_own_window(win::Hwnd hwnd, const fs::path& target) {
  // A minimised window is refused before anything asks the server for it.
  if (win::is_iconic(hwnd)) return fail("窗口尺寸无效（可能已最小化）");
  const auto rect = win::get_window_rect(hwnd);
  if (!rect) return fail("获取窗口矩形失败");
  if (rect->width() <= 0 || rect->height() <= 0) return fail("窗口尺寸无效（可能已最小化）");
  auto image = win::capture_window(hwnd);
  if (!image) return fail("截取窗口失败");
  // The window's pixels are premultiplied BGRA; the picture is straight RGBA
  // and opaque, as a window on screen is.
  std::vector<std::uint8_t> rgba(image->bgra.size());
  bool any_colour = false;
  for (std::size_t i = 0; i + 3 < image->bgra.size(); i += 4) {
    rgba[i] = image->bgra[i + 2];
    rgba[i + 1] = image->bgra[i + 1];
    rgba[i + 2] = image->bgra[i];
    rgba[i + 3] = 255;
    any_colour = any_colour || rgba[i] != 0 || rgba[i + 1] != 0 || rgba[i + 2] != 0;
  }
  // Alpha is always full here, so "all black" looks at the colours only.
  if (!any_colour) return fail("窗口内容全黑（可能尚未渲染或已最小化）");
  return write_png_file(target, image->width, image->height, rgba);
}

Result<std::string> encode_png(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> pixels) {
  const std::uint64_t row = std::uint64_t{width} * 4;
  if (height != 0 && row > std::numeric_limits<std::uint64_t>::max() / height) return fail("像素数据尺寸不匹配");
  const std::uint64_t need = row * height;
  if (pixels.size() < need) return fail("像素数据尺寸不匹配");
  if (width == 0 || height == 0) return fail("PNG 编码失败: 图片尺寸为 0");
  platform::gfx::Image image;
  image.width = width;
  image.height = height;
  image.bgra.resize(need);
  // The window layer's encoder takes premultiplied BGRA.
  for (std::uint64_t i = 0; i < need; i += 4) {
    const std::uint32_t a = pixels[i + 3];
    image.bgra[i] = static_cast<std::uint8_t>((pixels[i + 2] * a + 127) / 255);
    image.bgra[i + 1] = static_cast<std::uint8_t>((pixels[i + 1] * a + 127) / 255);
    image.bgra[i + 2] = static_cast<std::uint8_t>((pixels[i] * a + 127) / 255);
    image.bgra[i + 3] = static_cast<std::uint8_t>(a);
  }
  auto png = platform::gfx::encode_png(image);
  if (!png) {
    const std::string& m = png.error().message;
    return fail(m.starts_with("PNG 编码失败") ? m : "PNG 编码失败: " + m);
  }
  return png;
}

}  // namespace kelvra
