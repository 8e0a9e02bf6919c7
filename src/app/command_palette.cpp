/*
 * Builds the searchable command list, narrows it as the query changes and hands the chosen command
 * to the menu dispatcher. `filtered` holds positions in `commands`, and `selected` is a position
 * in `filtered`, so running an entry takes two lookups. Opening and typing both reset the
 * selection and the scroll before they filter, because old positions mean nothing in a new result
 * list. Moving the selection leaves the filter alone and only recomputes which row is drawn at the
 * top.
 */
#include "app/command_palette.h"

#include <algorithm>
#include <utility>

#include "app/commands.h"
#include "app/editor_state.h"
#include "core/unicode_text.h"

namespace kelvra {

namespace {

// Both folded copies are made before the strings are moved into the entry; folding after the moves
// would read moved-from text and the filter would miss the command.
PaletteCommand entry(std::string label, std::string description, std::optional<std::string> accelerator,
                     CommandId id, std::uint8_t icon) {
  PaletteCommand c;
  c.label_folded = unicode_to_lower(label);
  c.description_folded = unicode_to_lower(description);
  c.label = std::move(label);
  c.description = std::move(description);
  c.accelerator = std::move(accelerator);
  c.command = static_cast<std::uint8_t>(id);
  c.icon = icon;
  return c;
}

}  // namespace

// The order here is the order shown, since the filter walks the table from front to back and does
// no ranking.
CommandPalette build_palette_commands() {
  using C = CommandId;
  const std::optional<std::string> none;
  CommandPalette p;
  p.commands = {
      entry("文件: 新建项目", "在用户文档目录下创建新项目文件夹", "Ctrl+N", C::NewProject, 1),
      entry("文件: 打开文件", "打开现有文件", "Ctrl+O", C::OpenFile, 4),
      entry("文件: 打开文件夹", "打开文件夹作为工作区", "Ctrl+K", C::OpenFolder, 3),
      entry("文件: 保存", "保存当前文件", "Ctrl+S", C::Save, 5),
      entry("文件: 另存为", "将文件保存到新位置", "Ctrl+Shift+S", C::SaveAs, 5),
      entry("编辑: 撤销", "撤销上一步操作", "Ctrl+Z", C::Undo, 6),
      entry("编辑: 重做", "重做已撤销的操作", "Ctrl+Y", C::Redo, 7),
      entry("编辑: 剪切", "剪切选中文本", "Ctrl+X", C::Cut, 8),
      entry("编辑: 复制", "复制选中文本", "Ctrl+C", C::Copy, 9),
      entry("编辑: 粘贴", "粘贴剪贴板内容", "Ctrl+V", C::Paste, 10),
      entry("编辑: 全选", "选择全部内容", "Ctrl+A", C::SelectAll, 11),
      entry("编辑: 查找", "在文件中查找", "Ctrl+F", C::Find, 12),
      entry("编辑: 替换", "查找并替换", "Ctrl+H", C::Replace, 13),
      entry("视图: 切换侧边栏", "显示/隐藏侧边栏", "Ctrl+B", C::ToggleSidebar, 14),
      entry("视图: 切换活动栏", "显示/隐藏活动栏", none, C::ToggleActivityBar, 15),
      entry("视图: 切换状态栏", "显示/隐藏状态栏", none, C::ToggleStatusBar, 16),
      // Ctrl+P and Ctrl+G open this palette, not these two: they print no key.
      entry("转到: 转到文件", "快速打开文件", none, C::GoToFile, 18),
      entry("转到: 转到行", "跳转到指定行", none, C::GoToLine, 19),
      entry("运行: 启动", "运行当前项目", "F5", C::Run, 20),
      entry("运行: 调试", "启动调试器", "F9", C::Debug, 21),
      entry("运行: 智能体沙盒评测", "在隔离沙盒中评测 AI 智能体的任务完成度", none, C::SandboxEval, 38),
      entry("终端: 新建终端", "打开集成终端", "Ctrl+`", C::ToggleTerminal, 22),
      entry("搜索: 全局搜索", "在工作区中搜索文本", "Ctrl+Shift+F", C::WorkspaceSearch, 12),
      entry("AI: 修复当前诊断", "把当前文件的 LSP 错误发送给 AI 修复", "Ctrl+Shift+D", C::AiFixDiagnostics, 26),
      entry("帮助: 检查更新", "检查并安装新版本", none, C::CheckUpdate, 26),
      entry("帮助: 关于", "关于 Kelvra 编辑器", none, C::About, 26),
      entry("Markdown: 切换预览", "在编辑和预览模式之间切换", "Ctrl+Shift+V", C::MarkdownPreview, 58),
      entry("工具: 桌面截图", "捕获整个桌面并打开图片预览", none, C::DesktopScreenshot, 86),
      entry("工具: 截取本窗口", "仅捕获本窗口内容（无需切前台、不抓其它窗口）并打开预览", none, C::WindowScreenshot, 86),
      entry("工具: 安全检查", "扫描工作区中的密钥/口令泄漏（离线）", none, C::SecretScan, 25),
      entry("文件: 退出", "退出编辑器", "Alt+F4", C::Exit, 27),
      // Every command has a way in: the zoom commands have no menu item.
      entry("视图: 放大", "放大字体或图片", "Ctrl+=", C::ZoomIn, 255),
      entry("视图: 缩小", "缩小字体或图片", "Ctrl+-", C::ZoomOut, 255),
      // Cloning has no menu item either.
      entry("Git: 克隆仓库…", "克隆远程 Git 仓库并作为工作区打开", none, C::CloneRepository, 3),
  };
  return p;
}

// Leaves `selected` and `first_row` untouched, so a caller that changes the query has to reset
// them itself. A query of ">保存" is matched as "保存" and keeps two entries: save by its label, and
// save-as by its description.
void filter_command_palette(CommandPalette& p) {
  p.filtered.clear();
  std::string_view query = p.query;
  // ">" asks for commands, which is all the palette lists.
  if (query.starts_with('>')) query.remove_prefix(1);
  // An empty query, or a lone ">", lists everything.
  if (query.empty()) {
    for (std::uint64_t i = 0; i < p.commands.size(); ++i) p.filtered.push_back(i);
    return;
  }
  const std::string folded = unicode_to_lower(query);
  for (std::uint64_t i = 0; i < p.commands.size(); ++i) {
    const PaletteCommand& c = p.commands[i];
    if (c.label_folded.find(folded) != std::string::npos ||
        (c.description && c.description_folded.find(folded) != std::string::npos))
      p.filtered.push_back(i);
  }
}

// `max_rows` is kept, while the query, selection and scroll left from the last use are replaced.
void open_command_palette(CommandPalette& p, std::string_view initial_query) {
  p.query = std::string(initial_query);
  p.selected = 0;
  p.first_row = 0;
  p.open = true;
  filter_command_palette(p);
}

void close_command_palette(CommandPalette& p) { p.open = false; }

void palette_set_query(CommandPalette& p, std::string query) {
  p.query = std::move(query);
  p.selected = 0;
  p.first_row = 0;
  filter_command_palette(p);
}

// The selection stops at both ends and does not wrap. The sum is signed so that moving up from row
// 0 gives -1 and clamps to 0, where unsigned arithmetic would jump to a huge index.
void palette_move_selection(CommandPalette& p, std::int64_t delta) {
  if (p.filtered.empty()) {
    p.selected = 0;
    return;
  }
  const auto last = static_cast<std::int64_t>(p.filtered.size()) - 1;
  p.selected = static_cast<std::uint64_t>(std::clamp(static_cast<std::int64_t>(p.selected) + delta, std::int64_t{0}, last));
  p.first_row = palette_first_visible_row(p);
}

// Scrolls as little as possible from the current `first_row`. With 34 rows and 15 drawn, selecting
// row 15 from the top gives 15 - 15 + 1 = 1; going back to row 14 keeps 1, because that row is
// still visible.
std::uint64_t palette_first_visible_row(const CommandPalette& p) {
  const std::uint64_t rows = std::max<std::uint64_t>(p.max_rows, 1);
  std::uint64_t first = std::min(p.first_row, p.selected);
  if (p.selected >= first + rows) first = p.selected - rows + 1;
  const std::uint64_t count = p.filtered.size();
  // The top row never passes count - rows (34 - 15 = 19), so the last page stays full; a list that
  // fits starts at 0.
  if (count > rows) first = std::min(first, count - rows);
  else first = 0;
  return first;
}

// The palette is closed and a repaint requested before any check, so it disappears even when
// nothing runs.
bool run_selected_palette_entry(EditorState& s, platform::win::Hwnd window) {
  CommandPalette& p = s.palette;
  p.open = false;
  set_full_repaint(s.dirty_rects);
  // This also catches an empty result list, where `selected` is 0 and the size is 0.
  if (p.selected >= p.filtered.size()) return false;
  const std::uint64_t index = p.filtered[p.selected];
  if (index >= p.commands.size()) return false;
  const auto id = command_from_byte(p.commands[index].command);
  if (!id) return false;
  dispatch_menu_command(s, *id, window);
  return true;
}

}  // namespace kelvra
