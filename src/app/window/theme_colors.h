#pragma once
// The window's 68 theme colours, filled once at window creation and never
// changed. Entries 0 to 15 become the preset brushes once a render target
// exists; 18 to 37 colour the editor's tokens; the rest belong to the panels.
#include <array>
#include <span>

#include "platform/gfx/types.h"

namespace kelvra {

inline constexpr std::size_t kThemeColorCount = 68;
using ThemeColors = std::array<platform::gfx::ColorF, kThemeColorCount>;

const ThemeColors& default_theme_colors();
// Entries 0 to 15.
std::span<const platform::gfx::ColorF> preset_theme_colors(const ThemeColors& theme);

}  // namespace kelvra
