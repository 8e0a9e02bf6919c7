#pragma once
// The program's icon: one ICO of six PNG frames compiled into the program,
// written to disk when missing and shown by every main window.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "base/error.h"
#include "platform/gfx/image.h"

namespace kelvra {

std::span<const std::uint8_t> builtin_app_icon();

// resources/app_icons beside the program; without the program's own path,
// the temporary product folder.
std::filesystem::path app_icon_dir(const std::optional<std::filesystem::path>& program);

// Makes the folder and writes kelvra.ico into it when it is missing (an
// existing file is used as it is). Failures go to the standard error stream
// with the designed lines; the result is then none and the windows go without
// an icon.
std::optional<std::filesystem::path> ensure_app_icon(const std::filesystem::path& dir);

// Every PNG frame of an ICO file's bytes, in the file's order.
Result<std::vector<platform::gfx::Image>> read_ico_frames(std::span<const std::uint8_t> ico);
Result<std::vector<platform::gfx::Image>> load_ico_frames(const std::filesystem::path& file);

// The program's own path (/proc/self/exe), if it can be read.
std::optional<std::filesystem::path> program_path();

}  // namespace kelvra
