/*
 * Turns image bytes, image files and clipboard content into attachments waiting on the AI panel
 * for its next message. The routes meet in attach_image_bytes, which appends to the panel's image
 * list after image_to_data_part has accepted the content, so a refused image leaves the list as it
 * was. Files get there through load_image_attachment and clipboard pixels through rgba_to_png. The
 * loaders return a name or an error text, and the callers that face the user put the outcome in
 * the status line.
 */
#include "app/window/chat_images.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "ai/stream.h"
#include "ai_panel/panel_input.h"
#include "app/editor/clipboard.h"
#include "app/editor_state.h"
#include "app/render/damage.h"
#include "app/window/chat_input.h"
#include "base/text.h"
#include "platform/gfx/image.h"
#include "platform/win/clipboard.h"
#include "platform/win/window.h"

namespace kelvra {

namespace {

namespace win = platform::win;

std::string read_failed(int err) { return fmt::format("读取图片失败：{}", std::strerror(err)); }

// The centre column is repainted and the window asked to draw.
void repaint_centre(win::Hwnd window, EditorState& s) {
  const LayoutRect c = frame_regions(s).central;
  push_dirty_rect(s.dirty_rects, c.x, c.y, c.width, c.height, 4);
  if (window != win::Hwnd::None) win::invalidate_rect(window);
}

}  // namespace

std::expected<std::string, std::string> attach_image_bytes(EditorState& s, std::string name, std::string_view bytes) {
  auto part = image_to_data_part(bytes);
  if (!part) return std::unexpected(std::string(kImageRefusedText));
  s.ai.images.push_back({name, std::move(part->mime), std::move(part->data)});
  return name;
}

// Judges by name alone, without opening the file: "photo.PNG" passes through its lowercased "png",
// while ".png" is refused because its one dot is at index 0 and so starts a hidden name. The
// content is still judged when the file is attached.
bool has_image_extension(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  if (name.empty() || name == "." || name == "..") return false;
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  const std::string_view ext = std::string_view(name).substr(dot + 1);
  if (!utf8_valid(ext)) return false;
  const std::string lower = ascii_to_lower(ext);
  for (std::string_view known : {"png", "jpg", "jpeg", "gif", "bmp", "webp"})
    if (lower == known) return true;
  return false;
}

std::expected<std::string, std::string> load_image_attachment(EditorState& s, const std::filesystem::path& path) {
  // The name ends up in status text, so bytes that are not UTF-8 are replaced here, while the file
  // itself is still opened by its untouched path.
  const std::string name = path.filename().empty() ? std::string("image") : utf8_lossy(path.filename().string());
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(read_failed(errno));
  if (S_ISDIR(st.st_mode)) return std::unexpected(read_failed(EISDIR));
  if (!S_ISREG(st.st_mode)) return std::unexpected(read_failed(EINVAL));
  // A file of exactly 32 MiB passes, one byte more is refused. The size is tested before reading
  // so that a huge file is not pulled into memory first.
  if (static_cast<std::uint64_t>(st.st_size) > kMaxImageFileBytes) return std::unexpected(std::string(kImageRefusedText));
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(read_failed(errno ? errno : EIO));
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) return std::unexpected(read_failed(EIO));
  return attach_image_bytes(s, name, bytes.str());
}

bool attach_image_file(EditorState& s, const std::filesystem::path& path) {
  if (!model_takes_images(s)) return false;  // refused as the image button refuses
  auto attached = load_image_attachment(s, path);
  s.status_text = attached ? fmt::format("已附加图片 {}，将随下一条消息发送", *attached) : attached.error();
  return attached.has_value();
}

std::optional<std::string> rgba_to_png(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height) {
  // Widened to 64 bits before multiplying: 40000 x 40000 x 4 is 6,400,000,000, which would wrap in
  // 32 bits and let a short buffer through the check below.
  const std::uint64_t need = static_cast<std::uint64_t>(width) * height * 4;
  if (width == 0 || height == 0 || rgba.size() < need) return std::nullopt;
  platform::gfx::Image img;
  img.width = width;
  img.height = height;
  img.bgra.resize(need);
  for (std::uint64_t i = 0; i < need; i += 4) {
    const unsigned a = rgba[i + 3];
    // The image holds blue first and premultiplied colour, so red and blue swap places and each is
    // scaled by alpha. Adding 127 rounds to nearest: 200 at alpha 128 gives (25600 + 127) / 255 =
    // 100.
    img.bgra[i] = static_cast<std::uint8_t>((rgba[i + 2] * a + 127) / 255);
    img.bgra[i + 1] = static_cast<std::uint8_t>((rgba[i + 1] * a + 127) / 255);
    img.bgra[i + 2] = static_cast<std::uint8_t>((rgba[i] * a + 127) / 255);
    img.bgra[i + 3] = static_cast<std::uint8_t>(a);
  }
  auto png = platform::gfx::encode_png(img);
  if (!png) return std::nullopt;
  return std::move(*png);
}

void paste_into_ai_input(win::Hwnd window, EditorState& s) {
  // An empty outer optional means there is no image to paste, and files and text are tried next.
  // An image that was found but refused still ends the paste here, with the reason in the status
  // line.
  if (auto image = win::read_clipboard_image()) {
    if (!*image) {
      const win::ImageRefusal& r = image->error();
      s.status_text = r.too_large ? fmt::format("无法附加图片：尺寸过大（{}×{}）", r.width, r.height)
                                  : std::string(kImageRefusedText);
    } else if (auto png = rgba_to_png((*image)->rgba, (*image)->width, (*image)->height)) {
      auto attached = attach_image_bytes(s, "clipboard.png", *png);
      s.status_text = attached ? fmt::format("已附加剪贴板图片 {}，将随下一条消息发送", *attached) : attached.error();
    } else {
      s.status_text = std::string(kImageRefusedText);
    }
    repaint_centre(window, s);
    return;
  }
  std::size_t attached = 0;
  std::optional<std::string> error;
  for (const auto& path : win::get_clipboard_files()) {
    std::error_code ec;
    // Links are skipped, not followed.
    const auto status = std::filesystem::symlink_status(path, ec);
    if (ec || !std::filesystem::is_regular_file(status) || !has_image_extension(path)) continue;
    // A failing file does not stop the others. Each failure replaces the one before, so the last
    // error is the one kept, and it is shown only when no file could be attached.
    if (auto r = load_image_attachment(s, path)) ++attached;
    else error = r.error();
  }
  if (attached > 0) {
    s.status_text = fmt::format("已附加 {} 张图片，将随下一条消息发送", attached);
    repaint_centre(window, s);
    return;
  }
  if (error) s.status_text = *error;
  if (auto text = read_clipboard_text()) {
    insert_input_text(s.ai, *text);
    s.ai.caret_visible = true;
    repaint_chat_input(s);
  }
}

}  // namespace kelvra
