// Keys go where the user looks, through the wiring the program installs:
// fields of hidden pages let go of the keyboard, pages without text take no
// document commands, and every tab keeps its own carets.
#include <gtest/gtest.h>

#include "ai_panel/panel_input.h"
#include "app/commands.h"
#include "input_wiring_fixture.h"

namespace kelvra::test {
namespace {

using TabKeys = WiringTest;

// A document that was typed into, then the evaluation page's topic focused:
// back on the document, the keys are the document's again (and Ctrl+S saves
// it); on its own page the topic takes them.
TEST_F(TabKeys, EvaluationFieldLetsGoOfTheKeysWhenItsTabIsLeft) {
  const auto file = open_file("notes.txt", "hello");
  set_caret(s(), {0, 5});
  open_sandbox_eval_tab(s());
  s().sandbox_eval.topic = "topic";
  s().sandbox_eval.focused_input = 0;
  activate_tab(s(), 0);

  type("x");
  press(win::VK_BACK);
  press(win::VK_BACK);
  EXPECT_EQ(text(), "hell");
  EXPECT_EQ(s().sandbox_eval.topic, "topic");
  press('S', true);
  EXPECT_EQ(read_file(file), "hell");

  activate_tab(s(), 1);
  type("s");
  EXPECT_EQ(s().sandbox_eval.topic, "topics");
}

// The settings page covers the chat: opening or switching to it takes the
// keys from the chat input, so typing and Enter send nothing. The evaluation
// page lies beside the chat, which keeps them.
TEST_F(TabKeys, TheSettingsPageTakesTheKeysFromTheChatInputItCovers) {
  open_file("a.txt", "a");
  const auto focus_chat = [&] {
    activate_tab(s(), 0);
    s().ai.input = "draft";
    s().ai.input_cursor = 5;
    s().ai.input_focused = true;
  };
  const std::size_t messages = s().ai.messages->size();
  struct Case {
    const char* how;
    std::function<void()> open;
  };
  const Case cases[] = {
      {"Ctrl+, opens the settings", [&] { press(win::VK_OEM_COMMA, true); }},
      {"Ctrl+, again finds the open settings tab", [&] { press(win::VK_OEM_COMMA, true); }},
      {"Ctrl+Tab reaches the settings tab", [&] { press(win::VK_TAB, true); }},
  };
  for (const Case& c : cases) {
    focus_chat();
    c.open();
    ASSERT_EQ(tab_title(s(), s().active_tab), "设置") << c.how;
    type("q");
    press(win::VK_RETURN);
    EXPECT_FALSE(s().ai.input_focused) << c.how;
    EXPECT_EQ(s().ai.input, "draft") << c.how;
    EXPECT_EQ(s().ai.messages->size(), messages) << c.how;
  }
  EXPECT_TRUE(chat_requests().empty());
  EXPECT_EQ(s().tabs.size(), 2u);

  focus_chat();
  open_sandbox_eval_tab(s());
  type("q");
  EXPECT_TRUE(s().ai.input_focused);
  EXPECT_EQ(s().ai.input, "draftq");
}

// On a page without text of its own (and with no tab at all) the live
// document is a placeholder nothing shows: keys, shortcuts and menu commands
// leave it alone and no save picker opens for it.
TEST_F(TabKeys, DocumentCommandsOnPagesWithoutTextDoNothing) {
  clipboard.text = "pasted";
  const auto check_placeholder_untouched = [&](const std::string& page) {
    type("ab");
    for (std::uint32_t vk : {win::VK_RETURN, win::VK_TAB, win::VK_BACK, win::VK_DELETE}) press(vk);
    press('V', true);
    press('A', true);
    press('D', true);
    press(win::VK_OEM_2, true);
    press('S', true);
    press('S', true, true);
    for (CommandId id : {CommandId::Paste, CommandId::Save, CommandId::SaveAs, CommandId::SelectAll})
      dispatch_menu_command(s(), id, hwnd);
    win::pump_messages();
    EXPECT_EQ(text(), "") << page;
    EXPECT_FALSE(s().document.modified) << page;
    EXPECT_FALSE(selection_counts(s().document.selection)) << page;
    EXPECT_TRUE(save_pickers.empty()) << page << ": " << save_pickers.front();
    save_pickers.clear();
  };
  check_placeholder_untouched("no tab");
  const std::pair<const char*, std::function<void()>> pages[] = {
      {"settings", [&] { open_settings_tab(s()); }},
      {"evaluation", [&] { open_sandbox_eval_tab(s()); }},
      {"terminal", [&] { open_terminal_tab(s()); s().terminal.focused = false; }},
      {"new tab", [&] { add_auto_new_tab(s()); }},
      {"browser", [&] {
         TabRecord page;
         page.kind = TabKind::Browser;
         push_tab(s(), std::move(page));
       }},
  };
  for (const auto& [name, open_page] : pages) {
    open_page();
    check_placeholder_untouched(name);
  }
}

// A focused settings field keeps every key (Ctrl+S does nothing), and the
// menu's paste goes to the focused field of the page shown.
TEST_F(TabKeys, FocusedFieldsKeepShortcutsAndTakeTheMenusPaste) {
  clipboard.text = "ab\ncd";
  open_settings_tab(s());
  SettingsPages& p = s().settings_pages;
  p.active = SettingsTab::Models;
  p.editing_model = true;
  p.form.display_name = "name";
  p.form.focused_field = 4;
  press('S', true);
  press('W', true);  // not even the tab closes under the typing
  EXPECT_TRUE(save_pickers.empty());
  EXPECT_EQ(p.form.focused_field, 4);
  EXPECT_EQ(tab_title(s(), s().active_tab), "设置");
  dispatch_menu_command(s(), CommandId::Paste, hwnd);
  EXPECT_EQ(p.form.display_name, "nameab\ncd");

  open_sandbox_eval_tab(s());
  s().sandbox_eval.focused_input = 0;
  dispatch_menu_command(s(), CommandId::Paste, hwnd);
  EXPECT_EQ(s().sandbox_eval.topic, "abcd");  // the topic takes no line breaks
  EXPECT_EQ(p.form.display_name, "nameab\ncd");
  EXPECT_EQ(text(), "");
}

// Each tab keeps its carets: three in one file, Ctrl+Tab to the other, one
// typed character changes that file once; back again, all three type.
// The File menu shows Ctrl+N on 新建项目 and Ctrl+Shift+N on 新建窗口: each
// key does what its item does.
TEST_F(TabKeys, CtrlNKeysDoWhatTheirMenuItemsDo) {
  press('N', true, true);
  EXPECT_EQ(created.size(), 2u);  // a second main window
  EXPECT_FALSE(s().new_project.open);
  press('N', true);
  EXPECT_EQ(created.size(), 2u);
  EXPECT_TRUE(s().new_project.open);
}

TEST_F(TabKeys, EveryTabKeepsItsOwnCaretsSelectionAndScroll) {
  open_file("a.txt", "first line\nsecond line\nthird line");
  set_caret(s(), {0, 1});
  press(win::VK_DOWN, true, false, true);
  press(win::VK_DOWN, true, false, true);
  ASSERT_EQ(s().document.carets.carets.size(), 3u);
  open_file("b.txt", "one\ntwo\nthree");
  set_caret(s(), {1, 3});
  s().document.selection = Selection{true, {1, 0}, true, {1, 3}};
  s().document.scroll_x = 12;

  press(win::VK_TAB, true);
  EXPECT_EQ(s().active_tab, 0u);
  press(win::VK_TAB, true);
  ASSERT_EQ(s().active_tab, 1u);
  EXPECT_EQ(s().document.selection, (Selection{true, {1, 0}, true, {1, 3}}));
  EXPECT_EQ(s().document.scroll_x, 12);
  press(win::VK_END);  // drops the selection
  type("Q");
  EXPECT_EQ(text(), "one\ntwoQ\nthree");

  press(win::VK_TAB, true);
  type("Z");
  EXPECT_EQ(text(), "fZirst line\nsZecond line\ntZhird line");
}

}  // namespace
}  // namespace kelvra::test
