#pragma once
// The EditorState of a new window from the parts its creation made first.
#include <memory>

#include "app/editor_state.h"

namespace kelvra {

struct StateParts {
  platform::win::Hwnd window = platform::win::Hwnd::None;
  RenderContext render;
  EditorFontMetrics editor_font;
  AppSettings settings;
  LspWindowState language;
  bool primary = false;
};

std::unique_ptr<EditorState> build_editor_state(StateParts parts);

}  // namespace kelvra
