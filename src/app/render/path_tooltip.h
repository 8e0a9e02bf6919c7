#pragma once
// The file tree's path tooltip: a dark box at the pointer with the hovered
// item's full path, wrapped at path separators to fit the window.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gfx/render_target.h"

namespace kelvra {

struct EditorState;

struct PathTooltipLine {
  std::string text;
  float width = 0;
  friend bool operator==(const PathTooltipLine&, const PathTooltipLine&) = default;
};

// The text cut at every "\n" (empty pieces kept); a line wider than `wrap`
// is broken after "/" or "\" so that each piece fits, a single segment wider
// than `wrap` staying whole on its own line.
std::vector<PathTooltipLine> wrap_path_tooltip(std::string_view text, float wrap,
                                               const std::function<float(std::string_view)>& width);

// Draws the shown path tooltip, if any, at its anchor, kept inside the client area.
void draw_tree_path_tooltip(EditorState& state, platform::gfx::RenderTarget& target);

}  // namespace kelvra
