#pragma once
// The title bar of the frameless window (workspace name, back and forward,
// panel toggles, settings, account, the window buttons), the geometry of its
// buttons, and the account menu that opens under the account button.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/window_layout.h"

namespace kelvra {

struct EditorState;

// The tooltip key of a button is "title_btn_" and its number.
enum class TitleButton : std::uint8_t {
  Minimize = 0,
  Maximize = 1,  // also restore
  Close = 2,
  Account = 3,
  Settings = 4,
  ToggleRightPanel = 5,
  ToggleBottomPanel = 6,  // has no button in the bar
  ToggleSidebar = 7,
  Forward = 8,
  Back = 9,
};

struct TitleBarState {
  std::optional<TitleButton> hovered;  // kept by the mouse-move handler
  // Written by the drawing for the hit test: back at the end of the menu
  // titles and workspace name, forward 26 further.
  float back_button_x = 16;
  float forward_button_x = 42;
  std::optional<std::string> available_update;  // version of a newer release
};

// Left edges of the buttons at the right end of a window W wide.
struct TitleBarButtonLayout {
  float window_button_width = 34;
  float close = 0, maximize = 0, minimize = 0;  // W − 34, W − 68, W − 102
  float gap = 2;
  float icon_button_size = 24;
  // account W − 128, settings W − 154, right panel W − 180, sidebar W − 206
  std::array<float, 4> icon_buttons{};
  float separator = 0;           // W − 212
  std::array<float, 2> extra{};  // W − 238, W − 264
  float account() const { return icon_buttons[0]; }
};

TitleBarButtonLayout layout_title_bar_buttons(float window_width);

// The title-bar button under the client point (x, y), as last drawn.
std::optional<TitleButton> title_button_at(const EditorState& state, float x, float y);

// ------------------------------------------------------------ account menu

inline constexpr float kAccountMenuWidth = 220;

struct AccountMenu {
  bool hover = false;
  std::uint64_t hovered = 0;  // entry index, separators counted
  // Entry kinds: 0 "Kelvra 设置", 1 "编辑器设置", 2 and 6 separators, 3 "帮助文档",
  // 4 "提交功能建议", 5 "问题反馈", 7 "退出登录".
  std::vector<std::uint8_t> entries;
  std::string display_name;
  std::optional<LayoutRect> hit_region;  // written by the drawing
  bool open = false;
};

// All eight entries; the display name is the user's login name.
AccountMenu init_account_menu();

// 48 for the header and margins, 9 per separator, 32 per other entry.
float account_menu_height(const AccountMenu& menu);

}  // namespace kelvra
