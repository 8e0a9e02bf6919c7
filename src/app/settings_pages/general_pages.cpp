#include "app/settings_pages/general_pages.h"

#include "app/editor_state.h"
#include "platform/win/window.h"
#include "settings/settings_store.h"

namespace kelvra {

namespace win = platform::win;

void toggle_taskbar_setting(EditorState& s) {
  bool& on = s.settings.ui.show_taskbar_when_maximized;
  on = !on;
  if (auto r = save_settings(s.settings); !r)
    s.status_text = "保存设置失败：" + r.error().message;
  else
    s.status_text = on ? "已开启：最大化时显示任务栏" : "已关闭：最大化时隐藏任务栏";
  if (s.window == win::Hwnd::None || !win::is_zoomed(s.window)) return;
  const auto area = on ? win::monitor_work_area(s.window) : win::monitor_rect(s.window);
  // Monitor data that cannot be read, or a window manager that refuses the
  // move, leaves the window where it is; neither is an error for the user.
  if (!area) return;
  win::set_window_pos(s.window, area->left, area->top, area->width(), area->height(),
                      win::SWP_NOZORDER | win::SWP_NOACTIVATE | win::SWP_FRAMECHANGED);
}

}  // namespace kelvra
