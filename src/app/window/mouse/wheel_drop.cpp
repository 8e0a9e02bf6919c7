/*
 * Sends wheel turns to whatever lies under the pointer and opens files dropped on the window.
 * Messages are first brought to client DIPs; then a chain of tests picks one target, and its order
 * settles the overlaps between regions. The vertical wheel ends in a repaint unless the completion
 * popup took it or the tab strip could not move. Drops use the same region terms to tell an image
 * meant for the chat from a file to open.
 */
#include "app/window/mouse/wheel_drop.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <system_error>

#include "app/editor/cursor.h"
#include "app/editor/viewport.h"
#include "app/editor_state.h"
#include "app/render/settings_frame.h"
#include "app/window/input_hooks.h"
#include "app/window/mouse/completion_press.h"
#include "app/window/mouse/mouse_support.h"
#include "app/window/mouse/regions.h"
#include "platform/win/drag_drop.h"
#include "platform/win/window.h"

namespace kelvra {

namespace win = platform::win;

namespace {

struct WheelPoint {
  float x = 0, y = 0;
  float delta = 0;
};

// Wheel messages carry screen coordinates, which are negative on a monitor left of or above the
// primary one, so the words must be read as signed: 0xFF9C is -100. The same holds for the delta,
// where 0xFF88 is -120, one notch back.
WheelPoint wheel_point(const EditorState& s, win::Hwnd hwnd, win::WPARAM wparam, win::LPARAM lparam) {
  win::Point p{static_cast<std::int16_t>(lparam & 0xFFFF), static_cast<std::int16_t>((lparam >> 16) & 0xFFFF)};
  win::screen_to_client(hwnd, p);
  const float scale = dpi_scale_of(s);
  const auto delta = static_cast<std::int16_t>((wparam >> 16) & 0xFFFF);
  return {static_cast<float>(p.x) / scale, static_cast<float>(p.y) / scale, static_cast<float>(delta)};
}

bool key_down(std::uint32_t vk) { return (win::get_key_state(vk) & 0x8000) != 0; }

// Three columns per notch.
void scroll_horizontally(EditorState& s, float delta) {
  // A forward turn scrolls left: with cells 8 wide, a delta of 120 becomes -24.
  scroll_editor_horizontally(s, -delta / 120.0f * 3.0f * s.editor_font.cell_width);
}

bool has_image_extension(const std::filesystem::path& p) {
  std::string ext = p.extension().string();
  // Lowercased so that .PNG matches too. The lambda takes unsigned char because std::tolower is
  // undefined for negative values other than EOF.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext == ".jpg" || ext == ".jpeg" || ext == ".png" || ext == ".gif" || ext == ".bmp" || ext == ".webp";
}

}  // namespace

void on_mouse_wheel(EditorState& s, win::Hwnd hwnd, win::WPARAM wparam, win::LPARAM lparam) {
  const WheelPoint w = wheel_point(s, hwnd, wparam, lparam);
  const float x = w.x, y = w.y, d = w.delta;
  const bool shift = key_down(win::VK_SHIFT), ctrl = key_down(win::VK_CONTROL);
  const Regions r = regions_of(s.layout);
  InputHooks& h = input_hooks();
  // Central includes the bottom panel and chat stops above it, so Shift scrolls the editor
  // sideways even over the bottom panel.
  const LayoutRect central{r.L, r.Y0, r.centre_w, r.Hb};
  const LayoutRect chat{r.L, r.Y0, r.centre_w, std::max(r.Hb - r.B, 0.0f)};

  if (wheel_completion_popup(s, x, y, d)) return;
  // Without Ctrl the image is skipped here and the turn goes on down the chain. A notch changes
  // the zoom by 0.1, between 0.1 and 10.
  if (auto view = image_view_rect(s); ctrl && view && in_rect(*view, x, y)) {
    s.workbench.image.zoom = std::clamp(s.workbench.image.zoom + d / 120.0f * 0.1f, 0.1f, 10.0f);
  } else if (auto strip = tab_strip_area(s); strip && in_rect(*strip, x, y)) {
    if (!scroll_tab_strip(s, d, strip->width)) return;
    push_dirty_rect(s.dirty_rects, strip->x, strip->y, strip->width, strip->height, 5);
  } else if (shift && in_rect(central, x, y)) {
    scroll_horizontally(s, d);
  } else if (in_rect({r.L, r.Yb, r.centre_w, r.B}, x, y)) {
    // Rounded up, so the small deltas of a fine wheel still move: 30 counts as one notch and
    // passes 3, 240 passes 6.
    const int notches = std::max(1, static_cast<int>(std::ceil(std::fabs(d) / 120.0f)));
    call_slot(h.scroll_terminal, "scroll_terminal", false, s, d > 0 ? 3 * notches : -3 * notches);
    push_dirty_rect(s.dirty_rects, r.L, r.Yb, r.centre_w, r.B, 8);
  } else if (auto history = call_slot(h.history_window_rect, "history_window_rect", std::optional<LayoutRect>{},
                                      std::as_const(s));
             history && in_rect(*history, x, y)) {
    call_slot(h.scroll_history_window, "scroll_history_window", false, s, -2 * d);
  } else if (active_kind(s) == TabKind::Settings && in_rect(settings_page_area(s), x, y)) {
    // The settings page covers the window below its header, whatever the panels.
    call_slot(h.scroll_page, "scroll_page", false, s, -d / 2);
  } else if (active_kind(s) == TabKind::SandboxEval && r.R > 0 && x >= r.W - r.R && x < r.W && y >= r.Y0 + 30 &&
             y < r.Y0 + r.Hb) {
    call_slot(h.scroll_page, "scroll_page", false, s, -d / 2);
  } else if (in_rect(chat, x, y)) {
    // Scrolls two units per delta unit, so a notch forward moves 240 towards the top. The inner
    // max keeps the upper bound from falling below 0. Turning the wheel also stops the view from
    // following the bottom.
    s.ai.scroll = std::clamp(s.ai.scroll - 2 * d, 0.0f, std::max(s.ai.max_scroll, 0.0f));
    s.ai.follow_bottom = false;
  } else if (auto viewport = active_editor_viewport_rect(s); viewport && in_rect(*viewport, x, y)) {
    if (shift) scroll_horizontally(s, d);
    else scroll_editor_vertically(s, -d);
  } else if (r.S > 0 && x >= r.A && x < r.A + r.S && y >= r.Y0 && y < r.Y0 + r.Hb) {
    scroll_panel_by(s, -d);
  } else {
    // Anywhere else, such as over the activity bar, the wheel still scrolls the editor.
    scroll_editor_vertically(s, -d);
  }
  invalidate(s);
}

void on_mouse_hwheel(EditorState& s, win::Hwnd hwnd, win::WPARAM wparam, win::LPARAM lparam) {
  const WheelPoint w = wheel_point(s, hwnd, wparam, lparam);
  const Regions r = regions_of(s.layout);
  const auto viewport = active_editor_viewport_rect(s);
  if (!in_rect({r.L, r.Y0, r.centre_w, r.Hb}, w.x, w.y) && !(viewport && in_rect(*viewport, w.x, w.y))) return;
  // Horizontal wheels count to the right as positive, the reverse of what scroll_horizontally
  // expects. The two minus signs cancel: 120 with cells 8 wide gives +24.
  scroll_horizontally(s, -w.delta);
  invalidate(s);
}

void on_drop_files(EditorState& s, win::Hwnd hwnd, win::WPARAM hdrop) {
  // The drop point is already in client coordinates, so just the DPI scale is taken out.
  const win::Point point = win::drag_query_point(hdrop);
  const float scale = dpi_scale_of(s);
  const float x = static_cast<float>(point.x) / scale, y = static_cast<float>(point.y) / scale;
  const Regions r = regions_of(s.layout);
  const LayoutRect chat{r.L, r.Y0, r.centre_w, std::max(r.Hb - r.B, 0.0f)};
  InputHooks& h = input_hooks();
  const std::uint32_t count = win::drag_query_file_count(hdrop);
  for (std::uint32_t i = 0; i < count; ++i) {
    const auto path = win::drag_query_file(hdrop, i);
    if (!path) continue;
    std::error_code ec;
    // An image becomes an attachment only over the chat area; dropped elsewhere it goes through
    // the folder test and is opened like other files.
    if (has_image_extension(*path) && in_rect(chat, x, y)) {
      call_slot(h.load_image_attachment, "load_image_attachment", false, s, *path);
      push_dirty_rect(s.dirty_rects, chat.x, chat.y, chat.width, chat.height, 4);
      invalidate(s);
      continue;
    }
    // A link to a folder is not opened as a workspace: it is not a folder itself.
    if (std::filesystem::is_directory(std::filesystem::symlink_status(*path, ec))) {
      // The folder is opened only after the user agrees. Both answers end the loop, while files
      // listed before the folder have already been handled.
      if (later_hooks().confirm_workspace_trust(hwnd, *path))
        later_hooks().open_folder(s, *path);
      else
        s.status_text = "已取消打开不受信任的工作区";
      invalidate(s);
      break;  // a folder replaces the workspace: the other files are left
    }
    call_slot(h.open_file_by_kind, "open_file_by_kind", false, s, *path);
    invalidate(s);
  }
  // Releases the drop handle, so it must come after the last query. Both continue and break lead
  // here.
  win::drag_finish(hdrop);
}

}  // namespace kelvra
