#include "app/editor/viewport.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "app/editor/text_read.h"
#include "app/editor_state.h"

namespace kelvra {

namespace {
constexpr float kTabStripHeight = 30;
constexpr float kGutterMin = 40, kNumberPadding = 5, kTextMargin = 5;
// The vertical scrollbar and a little air before it.
constexpr float kScrollbarRoom = 20;
constexpr float kScrollbarHeight = 10;

// Title bar and menu bar, where shown.
float top_bars(const WindowLayout& l) {
  return shown_size(l.title_bar_height, l.title_bar_shown) + shown_size(l.menu_bar_height, l.menu_bar_shown);
}
}  // namespace

std::optional<LayoutRect> active_editor_viewport_rect(const EditorState& s) {
  if (s.tabs.empty()) return std::nullopt;
  if (s.active_tab < s.tabs.size()) {
    switch (s.tabs[s.active_tab].kind) {
      case TabKind::Settings:
      case TabKind::SandboxEval:
      case TabKind::Terminal:
      case TabKind::Browser:
      case TabKind::NewTab:
        return std::nullopt;
      default:
        break;
    }
  }
  if (s.markdown_preview || s.document.language == LanguageId::Image) return std::nullopt;
  const WindowLayout& l = s.layout;
  const float top = top_bars(l);
  const float panel = shown_size(l.right_panel_width, l.right_panel_shown);
  const float below_top = std::max(0.0f, l.height - top - shown_size(l.status_bar_height, l.status_bar_shown));
  return LayoutRect{l.width - panel, top + kTabStripHeight, panel, std::max(0.0f, below_top - kTabStripHeight)};
}

float editor_view_height(const EditorState& s) {
  if (const auto rect = active_editor_viewport_rect(s)) {
    // A line under the horizontal scrollbar is not in view: the bar covers
    // its lower half (it shows when the longest line the last frame measured
    // is wider than the text area).
    const DocumentState& d = s.document;
    const float content = s.editor_font.cell_width * static_cast<float>(d.longest_line_columns) + 32;
    const bool bar = content > rect->width - editor_text_inset(s) - kScrollbarRoom;
    return std::max(rect->height - (bar ? kScrollbarHeight : 0.0f), 0.0f);
  }
  const WindowLayout& l = s.layout;
  float h = std::max(0.0f, l.height - top_bars(l) - shown_size(l.status_bar_height, l.status_bar_shown));
  const bool welcome = s.active_tab < s.tabs.size() && s.tabs[s.active_tab].kind == TabKind::Welcome;
  if (!s.tabs.empty() && !welcome) h -= kTabStripHeight;
  h -= shown_size(l.bottom_panel_height, l.bottom_panel_shown);
  return std::max(0.0f, h);
}

float editor_gutter_width(const EditorState& s) {
  std::uint64_t digits = 1;
  for (std::uint64_t n = std::max<std::uint64_t>(expected_line_count(s.document), 1); n >= 10; n /= 10) ++digits;
  // Digits of the monospace editor font are one column wide; two pixels
  // more keep the number clear of rounding, so it never wraps.
  const float numbers = s.editor_font.cell_width * static_cast<float>(digits) + 2;
  return std::max(kGutterMin, std::ceil(numbers + 2 * kNumberPadding));
}

float editor_text_inset(const EditorState& s) { return editor_gutter_width(s) + kTextMargin; }

float editor_text_width(const EditorState& s) {
  const auto rect = active_editor_viewport_rect(s);
  if (!rect) return 0;
  return std::max(rect->width - editor_text_inset(s) - kScrollbarRoom, 0.0f);
}

}  // namespace kelvra
