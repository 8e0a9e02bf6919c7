// The keys the window prints beside its commands, through the wiring the
// program installs: every palette entry and every menu item that shows a key
// does what it says when that key is pressed. Each entry is tried on a fresh
// window with a file open and a word selected; a check per command says
// whether the entry's action ran, and the command chosen from the palette
// passes the same check, so the check is the entry's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <ranges>
#include <string>
#include <vector>

#include "app/command_palette.h"
#include "app/commands.h"
#include "app/editor/undo.h"
#include "app/menu_bar.h"
#include "input_wiring_fixture.h"
#include "printed_key.h"

namespace kelvra::test {
namespace {

struct Entry {
  std::string where;  // "palette 文件: 保存" or "menu 保存"
  std::string keys;
  CommandId command;
};

std::vector<Entry> printed_entries() {
  std::vector<Entry> out;
  for (const PaletteCommand& c : build_palette_commands().commands)
    if (c.accelerator) out.push_back({"palette " + c.label, *c.accelerator, *command_from_byte(c.command)});
  for (const Menu& m : build_menu_bar().menus)
    for (const MenuItem& i : m.items)
      if (i.accelerator) out.push_back({"menu " + i.label, *i.accelerator, *command_from_byte(i.command)});
  // Leaving closes every window: it goes last.
  std::ranges::stable_partition(out, [](const Entry& e) { return e.command != CommandId::Exit; });
  return out;
}

const std::string kText = "alpha beta\nalpha gamma\n";

class PrintedKeys : public WiringTest {
 public:
  PrintedKeys() {
    deferred_dialogs().pick_file = [this](win::Hwnd, const std::string&) {
      ++file_pickers;
      return std::optional<std::filesystem::path>{};
    };
    deferred_dialogs().pick_folder = [this](win::Hwnd, const std::string&) {
      ++folder_pickers;
      return std::optional<std::filesystem::path>{};
    };
  }

  // A fresh window with a.txt open and its first "alpha" selected.
  void fresh_window() {
    hwnd = open();
    use_local_model(s().settings);
    open_file("a.txt", kText);
    select_first_word();
  }
  void select_first_word() {
    s().document.selection = Selection{true, {0, 0}, true, {0, 5}};
    s().document.caret = {0, 5};
  }
  void press_printed(const PrintedKey& k) {
    if (k.alt && !k.ctrl) {  // the window system sends Alt combinations as system keys
      win::fake_set_key_state(win::VK_MENU, true);
      win::send_message(hwnd, win::WM_SYSKEYDOWN, k.vk, 0);
      win::fake_set_key_state(win::VK_MENU, false);
      win::pump_messages();
      return;
    }
    press(k.vk, k.ctrl, k.shift, k.alt);
  }
  std::size_t chat_messages() { return s().ai.messages ? s().ai.messages->size() : 0; }

  struct Check {
    std::function<void()> setup;  // after the file is open
    std::function<bool()> ran;
  };
  // What each command's action leaves behind.
  std::map<CommandId, Check> checks() {
    using C = CommandId;
    auto none = [] {};
    auto type_x = [this] { type("X"); };
    auto remember_font = [this] { font_before = s().editor_font.size; };
    return {
        {C::NewProject, {none, [this] { return s().new_project.open; }}},
        {C::NewWindow, {[this] { windows_before = created.size(); }, [this] { return created.size() > windows_before; }}},
        {C::OpenFile, {[this] { file_pickers = 0; }, [this] { return file_pickers == 1; }}},
        {C::OpenFolder, {[this] { folder_pickers = 0; }, [this] { return folder_pickers == 1; }}},
        {C::Save, {type_x, [this] { return !s().document.modified && read_file(files / "a.txt") == text(); }}},
        {C::SaveAs, {[this] { save_pickers.clear(); }, [this] { return save_pickers == std::vector<std::string>{"另存为"}; }}},
        {C::Exit, {none, [this] { return !win::is_window(hwnd); }}},
        {C::Undo, {type_x, [this] { return text() == kText; }}},
        {C::Redo, {[this] {
                     type("X");
                     typed = text();
                     undo_edit(s());
                   },
                   [this] { return text() == typed; }}},
        {C::Cut, {none, [this] { return clipboard.text == "alpha" && text() == " beta\nalpha gamma\n"; }}},
        {C::Copy, {[this] { clipboard.text.reset(); }, [this] { return clipboard.text == "alpha"; }}},
        {C::Paste, {[this] { clipboard.text = "pasted"; }, [this] { return text() == "pasted beta\nalpha gamma\n"; }}},
        {C::SelectAll, {none, [this] {
           const Selection& sel = s().document.selection;
           return sel.present && sel.anchor == TextPosition{0, 0} && sel.head == TextPosition{2, 0};
         }}},
        {C::Find, {none, [this] { return s().find.shown && !s().find.replace_row_shown; }}},
        {C::Replace, {none, [this] { return s().find.shown && s().find.replace_row_shown; }}},
        {C::ToggleSidebar, {none, [this] { return s().layout.sidebar_slide.has_value(); }}},
        {C::ZoomIn, {remember_font, [this] { return s().editor_font.size == font_before + 1; }}},
        {C::ZoomOut, {remember_font, [this] { return s().editor_font.size == font_before - 1; }}},
        {C::Run, {none, [this] { return s().status_text == "运行功能即将推出"; }}},
        {C::Debug, {none, [this] { return s().status_text == "调试功能即将推出"; }}},
        {C::ToggleTerminal, {none, [this] { return s().layout.bottom_panel_shown && s().terminal.focused; }}},
        {C::WorkspaceSearch, {none, [this] { return s().search_panel.shown; }}},
        // It sends what the chat input holds, with the file and its problems.
        {C::AiFixDiagnostics, {[this] {
                                 s().ai.input = "请修复";
                                 s().ai.input_focused = true;  // the key comes from the chat input
                                 messages_before = chat_messages();
                               },
                               [this] { return chat_messages() > messages_before; }}},
        {C::MarkdownPreview, {[this] { open_file("m.md", "# title\n"); }, [this] { return s().markdown_preview; }}},
    };
  }

  int file_pickers = 0, folder_pickers = 0;
  std::size_t windows_before = 0, messages_before = 0;
  float font_before = 0;
  std::string typed;
};

TEST_F(PrintedKeys, EveryPrintedKeyDoesWhatItsEntryDoes) {
  const auto entries = printed_entries();
  ASSERT_GT(entries.size(), 20u);
  auto table = checks();
  for (const Entry& e : entries) {
    SCOPED_TRACE(e.where + " (" + e.keys + ")");
    const auto key = parse_printed_key(e.keys);
    ASSERT_TRUE(key) << "a key this test cannot press";
    const auto check = table.find(e.command);
    ASSERT_NE(check, table.end()) << "no check for command " << static_cast<int>(e.command);

    // The entry itself, as the palette runs it: the check sees its action.
    if (e.command != CommandId::Exit) {
      fresh_window();
      check->second.setup();
      ASSERT_FALSE(check->second.ran()) << "the check holds before anything ran";
      dispatch_menu_command(s(), e.command, hwnd);
      win::pump_messages();
      EXPECT_TRUE(check->second.ran()) << "the check misses the command's own action; status: " << s().status_text;
    }
    // Its printed key.
    fresh_window();
    check->second.setup();
    ASSERT_FALSE(check->second.ran()) << "the check holds before anything ran";
    press_printed(*key);
    EXPECT_TRUE(check->second.ran()) << "the key does not do what the entry prints it for";
  }
}

}  // namespace
}  // namespace kelvra::test
