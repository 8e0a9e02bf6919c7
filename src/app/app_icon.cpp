/*
 * Puts the compiled-in icon on disk and decodes ICO files into images. app_icon_dir chooses the
 * folder from a program path such as program_path gives, and ensure_app_icon creates the file
 * there. load_ico_frames reads a file whole and leaves all checks of its format to
 * read_ico_frames.
 */
#include "app/app_icon.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "platform/os/user_dirs.h"

namespace kelvra {

namespace fs = std::filesystem;

namespace {
constexpr std::uint8_t kIcon[] = {
#include "app_icon_bytes.inc"
};

// Assembled byte by byte, so neither alignment nor the host's byte order matters: 10 27 00 00
// gives 10000. The caller must have checked that at + 3 is inside the span.
std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
         static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
std::uint16_t le16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}
}  // namespace

std::span<const std::uint8_t> builtin_app_icon() { return kIcon; }

fs::path app_icon_dir(const std::optional<fs::path>& program) {
  // A bare file name has no parent path and takes the temporary folder too.
  if (program && program->has_parent_path()) return program->parent_path() / "resources" / "app_icons";
  return platform::os::product_temp_dir();
}

std::optional<fs::path> ensure_app_icon(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) {
    std::fprintf(stderr, "[app_icon] 创建图标目录失败: %s\n", ec.message().c_str());
    return std::nullopt;
  }
  const fs::path file = dir / "kelvra.ico";
  if (fs::exists(file, ec)) return file;
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  const auto icon = builtin_app_icon();
  out.write(reinterpret_cast<const char*>(icon.data()), static_cast<std::streamsize>(icon.size()));
  // Closing flushes, so a full disk shows in the stream state tested next.
  out.close();
  if (!out) {
    // Saved before other calls can change it; zero becomes EIO, so that the message does not
    // report success.
    const int err = errno;
    std::fprintf(stderr, "[app_icon] 写出图标失败: %s\n", std::strerror(err != 0 ? err : EIO));
    // A partial file must go, since the next call accepts the icon by its existence alone.
    fs::remove(file, ec);
    return std::nullopt;
  }
  return file;
}

Result<std::vector<platform::gfx::Image>> read_ico_frames(std::span<const std::uint8_t> b) {
  if (b.size() < 6 || le16(b, 0) != 0 || le16(b, 2) != 1) return fail("不是 ICO 文件");
  const std::size_t count = le16(b, 4);
  // Header 6 bytes, directory entry 16: six frames need at least 102 bytes.
  if (b.size() < 6 + 16 * count) return fail("ICO 目录不完整");
  std::vector<platform::gfx::Image> frames;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t entry = 6 + 16 * i;
    const std::uint32_t size = le32(b, entry + 8);
    const std::uint32_t offset = le32(b, entry + 12);
    // Subtracting avoids a 32-bit wrap of offset + size; the first test keeps the difference from
    // going below zero.
    if (offset > b.size() || size > b.size() - offset) return fail("ICO 图像越界");
    auto img = platform::gfx::decode_png(b.subspan(offset, size));
    if (!img) return std::unexpected(img.error());
    frames.push_back(std::move(*img));
  }
  // A count of 0 passes the size checks and ends here.
  if (frames.empty()) return fail("ICO 中没有图像");
  return frames;
}

Result<std::vector<platform::gfx::Image>> load_ico_frames(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return fail("无法读取图标: " + file.string());
  // The extra parentheses keep this from being parsed as a function declaration.
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return read_ico_frames(bytes);
}

std::optional<fs::path> program_path() {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  if (ec || p.empty()) return std::nullopt;
  return p;
}

}  // namespace kelvra
