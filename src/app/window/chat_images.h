#pragma once
// Images for the AI input: bytes checked and attached, image files read
// (dropped, picked or copied), and Ctrl+V in the AI input, which prefers a
// clipboard image, then copied image files, then text.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/win/messages.h"

namespace kelvra {

struct EditorState;

inline constexpr std::uint64_t kMaxImageFileBytes = 0x2000000;  // 32 MiB
inline constexpr std::string_view kImageRefusedText =
    "无法附加图片：仅支持 JPEG/PNG/GIF/WebP（按文件内容识别），且单张不超过 32 MiB";

// The attached name, or the refusal text (nothing attached then).
std::expected<std::string, std::string> attach_image_bytes(EditorState& state, std::string name,
                                                           std::string_view bytes);
bool has_image_extension(const std::filesystem::path& path);
// Checked with stat before a byte is read: a path that is not a regular file
// or is larger than 32 MiB is refused as such.
std::expected<std::string, std::string> load_image_attachment(EditorState& state, const std::filesystem::path& path);
// An image file picked with the image button or dropped on the chat: attached
// as load_image_attachment does, and the status line says how it went.
bool attach_image_file(EditorState& state, const std::filesystem::path& path);
// RGBA pixels (straight alpha, rows top down) as PNG bytes; none for a short buffer.
std::optional<std::string> rgba_to_png(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height);

// Ctrl+V with the AI input focused.
void paste_into_ai_input(platform::win::Hwnd window, EditorState& state);

}  // namespace kelvra
