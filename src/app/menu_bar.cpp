/*
 * Builds the drop-down menus and keeps the bar consistent as titles are reordered, opened and run.
 * Menus are addressed by index into bar.menus, so a reorder must also settle open_menu. Saved
 * settings use title keys instead, which stay valid when positions change. A drag ends in
 * finish_menu_drag, which calls move_menu and then stores the keys. menu_item_at yields the item
 * index that run_menu_item accepts and turns into a command.
 */
#include "app/menu_bar.h"

#include <algorithm>
#include <fmt/format.h>
#include <set>
#include <utility>

#include "app/editor/files.h"
#include "app/editor_state.h"
#include "base/text.h"
#include "settings/settings_store.h"
#include "platform/win/dialogs.h"

namespace kelvra {

namespace {

// The id is stored as one byte and run_menu_item turns it back with command_from_byte, so
// CommandId values must fit in 0..255.
MenuItem item(std::string label, std::optional<std::string> accelerator, CommandId id) {
  return MenuItem{std::move(label), std::move(accelerator), 1, static_cast<std::uint8_t>(id)};
}

MenuItem separator() { return MenuItem{"-", std::nullopt, 0, 0}; }

Menu menu(std::string title, std::vector<MenuItem> items) {
  Menu m;
  m.title = std::move(title);
  m.items = std::move(items);
  return m;
}

bool is_space(char32_t c) {
  return c == ' ' || (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The insertion position `to` (0..count) as the index the moved entry lands at.
std::uint64_t landing_index(std::uint64_t from, std::uint64_t to, std::uint64_t count) {
  // Removing the entry shifts later positions down by one: with 6 menus, from 1 to 4 lands at 3,
  // from 4 to 1 lands at 1, and from 2 to 6 lands at the last index, 5.
  return std::min(from < to ? to - 1 : to, count - 1);
}

}  // namespace

MenuBar build_menu_bar() {
  using C = CommandId;
  MenuBar bar;
  bar.menus = {
      menu("文件(F)", {item("新建项目", "Ctrl+N", C::NewProject), item("新建窗口", "Ctrl+Shift+N", C::NewWindow),
                       item("打开文件...", "Ctrl+O", C::OpenFile), item("打开文件夹...", "Ctrl+K", C::OpenFolder),
                       item("关闭工作区", std::nullopt, C::CloseWorkspace), separator(),
                       item("保存", "Ctrl+S", C::Save), item("另存为...", "Ctrl+Shift+S", C::SaveAs), separator(),
                       item("退出", std::nullopt, C::Exit)}),
      menu("编辑(E)", {item("撤销", "Ctrl+Z", C::Undo), item("重做", "Ctrl+Y", C::Redo), separator(),
                       item("剪切", "Ctrl+X", C::Cut), item("复制", "Ctrl+C", C::Copy), item("粘贴", "Ctrl+V", C::Paste),
                       separator(), item("查找", "Ctrl+F", C::Find), item("替换", "Ctrl+H", C::Replace), separator(),
                       item("全选", "Ctrl+A", C::SelectAll)}),
      menu("查看(V)", {item("切换侧边栏", "Ctrl+B", C::ToggleSidebar),
                       item("切换活动栏", std::nullopt, C::ToggleActivityBar),
                       item("切换状态栏", std::nullopt, C::ToggleStatusBar), separator(),
                       item("Markdown 预览", "Ctrl+Shift+V", C::MarkdownPreview)}),
      menu("运行(R)", {item("智能体沙盒评测", std::nullopt, C::SandboxEval)}),
      menu("终端(T)", {item("新建终端", "Ctrl+Shift+`", C::ToggleTerminal)}),
      menu("帮助(H)", {item("检查更新", std::nullopt, C::CheckUpdate), item("关于", std::nullopt, C::About)}),
  };
  return bar;
}

// The key is what the settings store, so changing the text before the parenthesis makes a saved
// key miss and sends that menu behind the matched ones.
std::string menu_title_key(std::string_view title) {
  const auto paren = title.find('(');
  if (paren != std::string_view::npos) title = title.substr(0, paren);
  std::u32string chars = utf8_to_chars(title);
  while (!chars.empty() && is_space(chars.back())) chars.pop_back();
  std::size_t first = 0;
  while (first < chars.size() && is_space(chars[first])) ++first;
  std::string out;
  for (std::size_t i = first; i < chars.size(); ++i) append_utf8(out, chars[i]);
  return out;
}

std::vector<std::string> menu_bar_order_keys(const MenuBar& bar) {
  std::vector<std::string> keys;
  for (const Menu& m : bar.menus) keys.push_back(menu_title_key(m.title));
  return keys;
}

void apply_saved_menu_order(MenuBar& bar, const std::vector<std::string>& saved) {
  std::vector<Menu> result;
  std::set<std::string> used;
  // Unknown and repeated keys are skipped. On a freshly built bar, saved 查看, 文件 gives 查看, 文件, then
  // 编辑, 运行, 终端, 帮助.
  for (const std::string& key : saved) {
    if (used.contains(key)) continue;
    for (const Menu& m : bar.menus) {
      if (menu_title_key(m.title) != key) continue;
      used.insert(key);
      // Copied, not moved: the pass below still reads the titles in bar.menus.
      result.push_back(m);
      break;
    }
  }
  for (const Menu& m : bar.menus)
    if (!used.contains(menu_title_key(m.title))) result.push_back(m);
  if (result.empty()) return;
  bar.menus = std::move(result);
  for (Menu& m : bar.menus) m.open = 0;
  bar.open_menu.reset();
  bar.layout_dirty = 1;
}

MenuHit menu_item_at(const std::vector<Menu>& menus, std::uint64_t open_index, float x, float y, float left,
                     float top) {
  if (open_index >= menus.size()) return {};
  const Menu& m = menus[open_index];
  if (m.open != 1 || m.items.empty()) return {};
  const float width = m.width > 0 ? m.width : 200;
  // Rows begin 8 below top and are 26 high, or 8 for a separator. With top 40, row 0 covers 48 up
  // to but not including 74, and a separator at index 5 after five items covers 178 to 186. A
  // separator still counts as a hit; run_menu_item refuses it.
  float row = top + 8;
  for (std::uint64_t i = 0; i < m.items.size(); ++i) {
    const float h = m.items[i].label == "-" ? 8 : 26;
    if (x >= left && x < left + width && y >= row && y < row + h) return {true, i};
    row += h;
  }
  return {};
}

void move_menu(MenuBar& bar) {
  if (!bar.drag_source || !bar.drop_target) return;
  const std::uint64_t from = *bar.drag_source, to = *bar.drop_target, count = bar.menus.size();
  if (from >= count || to > count || to == from) return;
  const std::uint64_t at = landing_index(from, to, count);
  Menu moved = std::move(bar.menus[from]);
  bar.menus.erase(bar.menus.begin() + static_cast<std::ptrdiff_t>(from));
  bar.menus.insert(bar.menus.begin() + static_cast<std::ptrdiff_t>(at), std::move(moved));
  // Menus A B C D with C open: moving 0 to 3 gives B C A D, so at is 2 and the open index goes
  // from 2 to 1.
  if (bar.open_menu) {
    std::uint64_t& open = *bar.open_menu;
    // The open index follows the open menu: the entries between the old and
    // the new place shift by one towards the gap.
    if (open == from)
      open = at;
    else if (from < open && at >= open)
      open -= 1;
    else if (from > open && at <= open)
      open += 1;
  }
  bar.layout_dirty = 1;
}

void close_menus(MenuBar& bar) {
  for (Menu& m : bar.menus) m.open = 0;
  bar.open_menu.reset();
  bar.hovered_item.reset();
}

void toggle_menu(MenuBar& bar, std::uint64_t index) {
  // Read before close_menus clears open_menu; otherwise toggling the open menu would open it
  // again.
  const bool was_open = bar.open_menu == index;
  close_menus(bar);
  if (was_open || index >= bar.menus.size()) return;
  bar.menus[index].open = 1;
  bar.open_menu = index;
}

bool run_menu_item(EditorState& s, std::uint64_t menu_index, std::uint64_t item_index, platform::win::Hwnd window) {
  if (menu_index >= s.menu_bar.menus.size()) return false;
  const Menu& m = s.menu_bar.menus[menu_index];
  if (item_index >= m.items.size()) return false;
  const MenuItem& it = m.items[item_index];
  const auto id = command_from_byte(it.command);
  if (it.enabled != 1 || !id) return false;
  // The command runs last, with the menu already closed and a full repaint requested. The
  // references m and it are not used after the dispatch, which may change the menus.
  close_menus(s.menu_bar);
  set_full_repaint(s.dirty_rects);
  dispatch_menu_command(s, *id, window);
  return true;
}

void finish_menu_drag(EditorState& s) {
  MenuBar& bar = s.menu_bar;
  // Worked out before move_menu and the resets, since the drag fields are cleared even when
  // nothing moved.
  const bool moved = bar.drag_source && bar.drop_target && *bar.drop_target != *bar.drag_source;
  move_menu(bar);
  bar.drag_source.reset();
  bar.drop_target.reset();
  bar.reorder_mode = 0;
  if (!moved) return;
  s.settings.ui.menu_bar_order = menu_bar_order_keys(bar);
  // Settings are read afresh and only the order is replaced, so other unsaved values in s.settings
  // do not reach the file.
  AppSettings saved = load_settings();
  saved.ui.menu_bar_order = s.settings.ui.menu_bar_order;
  if (auto written = save_settings(saved); !written) {
    s.status_text = fmt::format("保存菜单栏顺序失败: {}", written.error().message);
    return;
  }
  s.status_text = "菜单栏顺序已保存";
}

void show_update_info_box(platform::win::Hwnd window, const std::string& text) {
  show_info_box(window, "检查更新", text);
}

}  // namespace kelvra
