/*
 * Paints the title bar and the account menu, and finds the bar button under a point. The buttons
 * at the right end are placed from the window width alone, by one function that the drawing and
 * the hit test share. Back and forward follow text whose width is known once it is measured, so
 * draw_title_bar stores their positions and title_button_at reads them back, which ties the hit
 * test to the last drawing. The account menu stores its rectangle in the same way, and its rows
 * must add up to what account_menu_height returns.
 */
#include "app/render/title_bar.h"

#include <algorithm>
#include <string_view>

#include "app/editor_state.h"
#include "app/render/chrome.h"
#include "app/render/chrome_paint.h"
#include "base/text.h"
#include "platform/os/user_dirs.h"
#include "render/gradient.h"

namespace kelvra {

namespace {

constexpr gfx::ColorF kCloseHover{0.78f, 0.24f, 0.24f, 1};
constexpr gfx::ColorF kWhite{1, 1, 1, 1};
constexpr gfx::ColorF kUpdateDot{0.2f, 0.85f, 0.4f, 1};

// Without menu titles the buttons start here.
constexpr float kMenuTitlesEnd = 16;
constexpr gfx::ColorF kTitleText{0.1f, 0.16f, 0.13f, 1};
constexpr gfx::ColorF kTitleTextLit{0.05f, 0.38f, 0.27f, 1};
constexpr gfx::ColorF kTitleDragged{0.4f, 0.6f, 1, 0.45f};

// The last component of the workspace folder, as UTF-8; none for a root
// without one ("/", "..").
std::optional<std::string> workspace_name(const std::optional<std::filesystem::path>& root) {
  if (!root) return std::nullopt;
  // Trailing slashes go first because the filename of "/src/app/" is empty while that of
  // "/src/app" is "app". The length test leaves a lone "/" in place, to be refused below.
  std::string s = root->string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  const std::filesystem::path name = std::filesystem::path(s).filename();
  if (name.empty() || name == "." || name == ".." || name == "/") return std::nullopt;
  return utf8_lossy(name.string());
}

// Centres a 24-unit button in the bar: a height of 34 gives 5. The hit test and the drawing both
// use it, so they agree on the row.
float icon_button_top(float h) { return (h - 24) / 2; }

// The menu titles at the positions the frame laid out; returns where the
// next element starts.
float draw_menu_titles(EditorState& state, ChromePainter& p, float h) {
  const MenuBar& bar = state.menu_bar;
  const MenuTitleLayout& titles = state.frame.menu_titles;
  // The menus and the laid-out positions are separate lists; the shorter one bounds the loop, so a
  // menu without a position is left out.
  const std::size_t n = std::min(bar.menus.size(), titles.positions.size());
  for (std::size_t i = 0; i < n; ++i) {
    const float x = titles.positions[i];
    const float w = i < titles.widths.size() ? titles.widths[i] : 60;
    const bool open = bar.open_menu == i, hovered = bar.hovered_title == i;
    // An open title takes the stronger fill even when it is hovered too.
    if (open || hovered) p.fill_rounded({x + 2, 3, x + w - 2, h - 3}, 4, open ? kChromeHover : kChromePale);
    if (bar.reorder_mode && bar.drag_source == i) p.fill_rounded({x + 2, 3, x + w - 2, h - 3}, 4, kTitleDragged);
    p.text(bar.menus[i].title, 13, 400, TextAlign::Centre, {x, 0, x + w, h}, open || hovered ? kTitleTextLit : kTitleText);
  }
  if (titles.positions.empty()) return kMenuTitlesEnd;
  // The right edge of the last laid-out title. It is also where the drop marker goes when the
  // target lies past the last position.
  const float end = titles.positions.back() + (titles.widths.empty() ? 0 : titles.widths.back());
  if (bar.reorder_mode && bar.drop_target) {
    const float x = *bar.drop_target < titles.positions.size() ? titles.positions[*bar.drop_target] : end;
    p.fill({x - 1.5f, 2, x + 1.5f, h - 2}, kTitleDragged);
  }
  return end + 8;
}

// Left and top edges count as inside, right and bottom edges do not, so two boxes that touch share
// no point.
bool inside(float x, float y, float left, float top, float w, float h) {
  return x >= left && x < left + w && y >= top && y < top + h;
}

}  // namespace

// Window buttons step by 34, icon buttons by 26, which is their size of 24 plus the gap of 2. A
// width of 1000 gives close 966, maximize 932, minimize 898, then icons at 872, 846, 820 and 794,
// with the separator at 788.
TitleBarButtonLayout layout_title_bar_buttons(float w) {
  TitleBarButtonLayout b;
  b.close = w - 34;
  b.maximize = w - 68;
  b.minimize = w - 102;
  b.icon_buttons = {w - 128, w - 154, w - 180, w - 206};
  b.separator = w - 212;
  b.extra = {w - 238, w - 264};
  return b;
}

std::optional<TitleButton> title_button_at(const EditorState& state, float x, float y) {
  const WindowLayout& l = state.layout;
  const float h = l.title_bar_height, w = l.width;
  // Rejecting points outside the bar here lets the window buttons below be told apart by their
  // left edges alone.
  if (!l.title_bar_shown || y < 0 || y >= h || x < 0 || x >= w) return std::nullopt;
  const TitleBarButtonLayout b = layout_title_bar_buttons(w);
  // The three window buttons fill the bar's height and touch each other. In a window 1000 wide, x
  // = 940 is past 932 but short of 966, so it is maximize.
  if (x >= b.minimize) {
    if (x >= b.close) return TitleButton::Close;
    return x >= b.maximize ? TitleButton::Maximize : TitleButton::Minimize;
  }
  const float top = icon_button_top(h), size = b.icon_button_size;
  // Must keep the order of icon_buttons, account first and sidebar last; the drawing picks its
  // icons by the same indices.
  constexpr TitleButton kIconButtons[] = {TitleButton::Account, TitleButton::Settings, TitleButton::ToggleRightPanel,
                                          TitleButton::ToggleSidebar};
  for (std::size_t i = 0; i < b.icon_buttons.size(); ++i)
    if (inside(x, y, b.icon_buttons[i], top, size, size)) return kIconButtons[i];
  // Until the bar has been drawn these hold their initial values, 16 and 42.
  const TitleBarState& t = state.chrome.title;
  if (inside(x, y, t.back_button_x, top, size, size)) return TitleButton::Back;
  if (inside(x, y, t.forward_button_x, top, size, size)) return TitleButton::Forward;
  return std::nullopt;
}

void draw_title_bar(EditorState& state, gfx::RenderTarget& target) {
  ChromePainter p{state.render, chrome_icons(state), target};
  build_svg_icon(p.icons);
  TitleBarState& t = state.chrome.title;
  const float w = state.layout.width, h = state.layout.title_bar_height;
  const auto hovered = [&](TitleButton b) { return t.hovered == b; };

  fill_linear_gradient(target, {0, 0, w, h}, 0, h, kChromePale, kWhite);
  p.fill({0, h - 1, w, h}, kChromeLine);

  // e is the left edge of the next free space; the menu titles and then the workspace name push it
  // right.
  float e = draw_menu_titles(state, p, h);
  if (auto name = workspace_name(state.workspace.root)) {
    // If measuring fails, 8 units per byte stand in for the width, so a six-byte name takes 48.
    // The box is 4 wider than the text, and the next element starts 10 past the text.
    const float width = p.measure(*name, 12, 700).value_or(8.0f * static_cast<float>(name->size()));
    p.text(*name, 12, 700, TextAlign::Leading, {e, 0, e + width + 4, h}, kChromeRest);
    e += width + 10;
  }
  // Stored before the buttons are drawn from them below, and kept for title_button_at. With no
  // menu titles and no workspace name they are 16 and 42.
  t.back_button_x = e;
  t.forward_button_x = e + 26;

  // Window buttons.
  const TitleBarButtonLayout b = layout_title_bar_buttons(w);
  const float bw = b.window_button_width;
  if (hovered(TitleButton::Minimize)) p.fill({b.minimize, 0, b.minimize + bw, h}, kChromeHover);
  const float mid = (h - 1) / 2;
  p.fill({b.minimize + 12, mid, b.minimize + 22, mid + 1}, kChromeRest);

  if (hovered(TitleButton::Maximize)) p.fill({b.maximize, 0, b.maximize + bw, h}, kChromeHover);
  // A 10-unit glyph in a 34-unit button leaves 12 on either side.
  const float sx = b.maximize + 12, sy = (h - 10) / 2;
  if (state.display.window_maximized) {
    // Restore: a back square behind a white front one.
    p.outline({sx - 2, sy - 2, sx + 8, sy + 8}, kChromeRest);
    // White covers the part of the back square that lies behind the front one, so it has to come
    // between the two outlines.
    p.fill({sx + 2, sy + 2, sx + 12, sy + 12}, kWhite);
    p.outline({sx + 2, sy + 2, sx + 12, sy + 12}, kChromeRest);
  } else {
    p.outline({sx, sy, sx + 10, sy + 10}, kChromeRest);
  }

  const bool close_hovered = hovered(TitleButton::Close);
  if (close_hovered) p.fill({b.close, 0, b.close + bw, h}, kCloseHover);
  // The icon starts 9 right of the button's left edge at w − 34, which centres its 16 units in the
  // 34.
  p.icon(IconId::Close, w - 25, (h - 16) / 2, 16, close_hovered ? kWhite : kChromeRest);

  // Back, forward and the icon buttons: 24 square, icon 16 inside.
  const float y = icon_button_top(h);
  // Accent and background are separate because the panel toggles use them for different things:
  // accent while the panel is shown, background while hovered. Account keeps its background while
  // its menu is open, even without the pointer on it.
  const auto button = [&](float x, IconId icon, bool accent, bool background) {
    if (background) p.fill_rounded({x, y, x + 24, y + 24}, 4, kChromeHover);
    p.icon(icon, x + 4, y + 4, 16, accent ? kChromeAccent : kChromeRest);
  };
  const bool back = hovered(TitleButton::Back), forward = hovered(TitleButton::Forward);
  button(t.back_button_x, IconId::ArrowLeft, back, back);
  button(t.forward_button_x, IconId::ArrowRight, forward, forward);

  p.fill({b.separator, 8, b.separator + 1, h - 8}, kChromeLine);

  const WindowLayout& l = state.layout;
  const bool sidebar = hovered(TitleButton::ToggleSidebar);
  button(b.icon_buttons[3], IconId::PanelLeft, l.sidebar_shown, sidebar);
  const bool right = hovered(TitleButton::ToggleRightPanel);
  button(b.icon_buttons[2], IconId::PanelRight, l.right_panel_shown, right);

  const float settings_x = b.icon_buttons[1];
  // A 6-unit square with a corner radius of 3 is a round dot, set in the button's top left corner.
  if (t.available_update) p.fill_rounded({settings_x + 2, y + 2, settings_x + 8, y + 8}, 3, kUpdateDot);
  const bool settings = hovered(TitleButton::Settings);
  button(settings_x, IconId::Settings, settings, settings);

  const bool account = hovered(TitleButton::Account);
  button(b.account(), IconId::Account, account, account || state.chrome.account_menu.open);
}

// ------------------------------------------------------------ account menu

namespace {

constexpr gfx::ColorF kShadow{0, 0, 0, 0.35f};
constexpr gfx::ColorF kMenuOutline{0.3f, 0.3f, 0.3f, 1};
constexpr gfx::ColorF kHeader{0, 0.47f, 0.83f, 1};
constexpr gfx::ColorF kEntryText{0.85f, 0.85f, 0.85f, 1};
constexpr gfx::ColorF kShortcut{0.6f, 0.6f, 0.6f, 1};
constexpr std::size_t kMenuColor = 17;  // theme entry of menu backgrounds

// Both the height sum and the drawing ask this, so a new separator kind added here gets the 9-unit
// row in both.
bool is_separator(std::uint8_t kind) { return kind == 2 || kind == 6; }

// A kind without a case yields an empty text, yet its row still takes 32 units.
std::string_view entry_text(std::uint8_t kind) {
  switch (kind) {
    case 0: return "Kelvra 设置";
    case 1: return "编辑器设置";
    case 3: return "帮助文档";
    case 4: return "提交功能建议";
    case 5: return "问题反馈";
    case 7: return "退出登录";
    default: return "";
  }
}

std::string_view entry_shortcut(std::uint8_t kind) {
  return kind == 0 ? "Ctrl+Shift+," : kind == 1 ? "Ctrl+," : "";
}

}  // namespace

// The list gives the rows from top to bottom. Text, shortcut and height are looked up by the kind
// stored in it, not by position, so the order can change without touching the drawing.
AccountMenu init_account_menu() {
  AccountMenu menu;
  menu.entries = {0, 1, 2, 3, 4, 5, 6, 7};
  menu.display_name = platform::os::login_name();
  return menu;
}

// The full list has two separators and six other entries: 48 + 18 + 192 = 258. Of the 48, the
// header takes 40 and the remaining 8 lie under the last row.
float account_menu_height(const AccountMenu& menu) {
  float h = 48;
  for (std::uint8_t kind : menu.entries) h += is_separator(kind) ? 9.0f : 32.0f;
  return h;
}

// Does not read menu.open: a call paints the menu and replaces its hit rectangle whatever that
// flag says.
void draw_account_menu(EditorState& state, gfx::RenderTarget& target) {
  ChromePainter p{state.render, chrome_icons(state), target};
  AccountMenu& menu = state.chrome.account_menu;
  const float w = state.layout.width;
  // Under the account button, 4 below a 24-unit button centred in the bar.
  const float x = layout_title_bar_buttons(w).account();
  const float y = 24 + (state.layout.title_bar_height - 24) / 2 + 4;
  const float h = account_menu_height(menu);
  // The menu is 220 wide but its button starts 128 from the right edge, so it is moved left to
  // fit: in a window 1000 wide from 872 to 780. In one 200 wide it stops at 4 and runs past the
  // right edge.
  const float left = std::min(x, std::max(w - kAccountMenuWidth, 4.0f)), right = left + kAccountMenuWidth;
  const float bottom = y + h;

  p.fill({right, y + 4, right + 6, bottom + 6}, kShadow);
  p.fill({left + 4, bottom, right + 6, bottom + 6}, kShadow);
  p.fill({left, y, right, bottom}, state.theme[kMenuColor]);
  p.outline({left, y, right, bottom}, kMenuOutline);
  // Covers the header and the rows but not the shadow.
  menu.hit_region = LayoutRect{left, y, kAccountMenuWidth, h};

  p.fill({left, y, right, y + 40}, kHeader);
  p.text(menu.display_name, 13, 400, TextAlign::Leading, {left + 12, y, right - 12, y + 40}, kWhite);

  // Rows start right under the header. Any change to a row's height here has to be made in
  // account_menu_height too, or the panel no longer fits its rows.
  float row = y + 40;
  for (std::uint64_t i = 0; i < menu.entries.size(); ++i) {
    const std::uint8_t kind = menu.entries[i];
    if (is_separator(kind)) {
      p.fill({left + 8, row + 4, right - 8, row + 5}, kMenuOutline);
      row += 9;
      continue;
    }
    // The flag is needed beside the index because 0 is a real entry and cannot mean that none is
    // hovered.
    if (menu.hover && menu.hovered == i) p.fill({left + 4, row, right - 4, row + 32}, kHeader);
    p.text(entry_text(kind), 13, 400, TextAlign::Leading, {left + 16, row, right - 80, row + 32}, kEntryText);
    // The shortcut box reaches further left than the entry's text box so
    // "Ctrl+Shift+," stays on one line.
    p.text(entry_shortcut(kind), 12, 400, TextAlign::Trailing, {right - 120, row, right - 16, row + 32}, kShortcut);
    row += 32;
  }
}

// Returns a reference to the frame's own cache, the one the tab strip and the new-tab cards use
// directly, so icons are shared between them.
IconCache& chrome_icons(EditorState& state) { return state.frame.icons; }

}  // namespace kelvra
