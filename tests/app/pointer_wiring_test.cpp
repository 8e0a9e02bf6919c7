// The pointer over what the frame drew, through the wiring the program
// installs: the chat input's press and its lock, and the cursor each region
// shows (WM_SETCURSOR after a move, as the window system sends them).
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "ai_panel/panel_input.h"
#include "app/commands.h"
#include "app/menu_bar.h"
#include "app/render/settings_frame.h"
#include "app/render/workbench.h"
#include "app/window/chat_input.h"
#include "app/window/menu_input.h"
#include "app/window_timers.h"
#include "input_wiring_fixture.h"

namespace kelvra::test {
namespace {

class Pointer : public WiringTest {
 public:
  // The cursor after the pointer came to (x, y).
  win::Cursor cursor_at(float x, float y) {
    mouse(win::WM_MOUSEMOVE, x, y);
    win::detail::set_message_pos({static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)});
    win::set_cursor(win::Cursor::None);
    win::send_message(hwnd, win::WM_SETCURSOR, static_cast<win::WPARAM>(hwnd),
                      win::make_lparam(win::HTCLIENT, win::WM_MOUSEMOVE));
    return win::set_cursor(win::Cursor::None);
  }
  LayoutRect input_box() {
    const auto r = ai_input_box_rect(s());
    EXPECT_TRUE(r);
    return r.value_or(LayoutRect{});
  }
  static float mid_x(const LayoutRect& r) { return r.x + r.width / 2; }
  static float mid_y(const LayoutRect& r) { return r.y + r.height / 2; }
};

// While the box shows the sent text fading out, a press puts no caret in it;
// once the fade is over it does, and takes the keys from the terminal and
// from the new-tab page's box.
TEST_F(Pointer, ThePressOnTheChatInputRespectsItsLock) {
  frame();
  const LayoutRect box = input_box();
  click(mid_x(box), mid_y(box));
  ASSERT_TRUE(s().ai.input_focused);
  type("hello");
  press(win::VK_RETURN);
  ASSERT_EQ(wait_for_chat_requests(1).size(), 1u);
  ASSERT_TRUE(input_locked(s().ai));

  s().ai.input_focused = false;
  frame();
  click(mid_x(input_box()), mid_y(input_box()));
  EXPECT_FALSE(s().ai.input_focused);

  // The fade runs on the wall clock: let 300 ms pass, then one tick.
  std::this_thread::sleep_for(std::chrono::milliseconds(320));
  advance(std::chrono::milliseconds(16), std::chrono::milliseconds(16));
  ASSERT_FALSE(input_locked(s().ai));
  s().terminal.focused = true;
  s().browser.new_tab.focused = true;
  s().browser.new_tab.text = "typed";
  frame();
  click(mid_x(input_box()), mid_y(input_box()));
  EXPECT_TRUE(s().ai.input_focused);
  EXPECT_FALSE(s().terminal.focused);
  EXPECT_FALSE(s().browser.new_tab.focused);
  EXPECT_EQ(s().browser.new_tab.text, "");
}

// The text cursor where text is typed, the hand over what a press takes.
TEST_F(Pointer, CursorFollowsWhatIsUnderThePointer) {
  frame();
  const LayoutRect box = input_box();
  EXPECT_EQ(cursor_at(mid_x(box), mid_y(box)), win::Cursor::IBeam) << "the chat input";
  EXPECT_EQ(cursor_at(mid_x(box), box.y - 40), win::Cursor::Arrow) << "the chat's empty list";
  ASSERT_TRUE(s().ai.send_button);
  const HitRect send = *s().ai.send_button;
  EXPECT_EQ(cursor_at(send.x + send.width / 2, send.y + send.height / 2), win::Cursor::Hand) << "the send button";
  for (const auto* chips : {&s().ai.mode_chip_hits, &s().ai.context_chip_hits}) {
    ASSERT_FALSE(chips->empty());
    const HitRect chip = chips->back();
    EXPECT_EQ(cursor_at(chip.x + chip.width / 2, chip.y + chip.height / 2), win::Cursor::Hand) << "a chip";
  }
  EXPECT_EQ(cursor_at(10, 28 + 20), win::Cursor::Hand) << "an activity item";
  EXPECT_EQ(cursor_at(10, 780), win::Cursor::Arrow) << "below the activity items";

  // The new-tab page: its box and its cards.
  const auto address = s().browser.new_tab.rect;
  ASSERT_TRUE(address);
  EXPECT_EQ(cursor_at((address->left + address->right) / 2, (address->top + address->bottom) / 2),
            win::Cursor::IBeam);
  EXPECT_EQ(cursor_at((address->left + address->right) / 2, address->bottom + 50), win::Cursor::Hand) << "a card";
  // The review card has nothing behind it: no hand.
  const NewTabCards cards = new_tab_cards_geometry(s());
  ASSERT_TRUE(cards.drawn);
  const float mid = cards.left + cards.width / 2;
  EXPECT_EQ(cursor_at(mid, cards.first_top + 3 * kNewTabCardPitch + 32), win::Cursor::Arrow) << "the review card";
  EXPECT_EQ(cursor_at(mid, cards.first_top + 4 * kNewTabCardPitch + 32), win::Cursor::Hand) << "the tools card";

  // A link in a reply.
  s().ai.messages->push_back(ChatMessage{MessageRole::Assistant, "见 `src/main.rs` 的第一行"});
  frame();
  ASSERT_FALSE(s().ai.file_link_hits.empty());
  const HitRect link = s().ai.file_link_hits.front();
  EXPECT_EQ(cursor_at(link.x + link.width / 2, link.y + link.height / 2), win::Cursor::Hand) << "a file link";

  // Tabs: the hand over a tab, the text cursor in the document below it.
  write_file(files / "a.txt", "text");
  ASSERT_TRUE(open_file_by_kind(s(), files / "a.txt"));
  frame();
  const TabStripRecord tab = s().frame.tab_records.at(0);
  const float strip = tab_strip_rect(s()).x;
  EXPECT_EQ(cursor_at(strip + tab.x + 8, 28 + 15), win::Cursor::Hand) << "a tab";
  EXPECT_EQ(cursor_at(strip + 100, 300), win::Cursor::IBeam) << "the document";

  // The settings page: the text cursor over a text field only.
  open_settings_tab(s());
  s().settings_pages.active = SettingsTab::Models;
  s().settings_pages.editing_model = true;
  frame();
  const auto& fields = s().settings_pages.field_regions;
  ASSERT_FALSE(fields.empty());
  const HitRect field = fields.front();
  EXPECT_EQ(cursor_at(field.x + field.width / 2, field.y + field.height / 2), win::Cursor::IBeam) << field.id;
  EXPECT_EQ(cursor_at(mid_x(box), mid_y(box)), win::Cursor::Arrow) << "the chat input under the settings";
  EXPECT_EQ(cursor_at(232, 400), win::Cursor::Arrow) << "the sidebar's edge under the settings";
  EXPECT_EQ(cursor_at(10, 28 + 20), win::Cursor::Arrow) << "an activity item under the settings";
  const LayoutRect back = settings_back_button(s());
  EXPECT_EQ(cursor_at(mid_x(back), mid_y(back)), win::Cursor::Hand) << "the way back";

  // The terminal tab: its tab row takes presses, its text below is typed into.
  open_terminal_tab(s());
  frame();
  const LayoutRect page = right_panel_rect(s(), s().layout);
  EXPECT_EQ(cursor_at(mid_x(page), page.y + 10), win::Cursor::Hand);
  EXPECT_EQ(cursor_at(mid_x(page), page.y + 100), win::Cursor::IBeam);
}

// The Markdown tab's mode button switches the preview as the View menu's
// item does; the press never reaches the text beneath it.
TEST_F(Pointer, TheMarkdownButtonSwitchesThePreview) {
  open_file("notes.md", "# title\n\nsome text under the button\n");
  frame();
  ASSERT_TRUE(s().frame.markdown_button_rect);
  const LayoutRect button = *s().frame.markdown_button_rect;
  const TextPosition caret = s().document.caret;
  click(mid_x(button), mid_y(button));
  EXPECT_TRUE(s().markdown_preview);
  EXPECT_EQ(s().status_text, "Markdown 预览模式");
  EXPECT_EQ(s().document.caret, caret);
  frame();
  ASSERT_TRUE(s().frame.markdown_button_rect);
  click(mid_x(button), mid_y(button));
  EXPECT_FALSE(s().markdown_preview);
  EXPECT_EQ(s().status_text, "Markdown 编辑模式");
}

// A menu drawn open over the settings page takes the presses on it, as over
// any other tab: a menu-bar item runs, and so does an account-menu row; the
// page stays.
TEST_F(Pointer, MenusOpenOverTheSettingsPageTakeTheirPresses) {
  press(win::VK_OEM_COMMA, true);
  ASSERT_EQ(s().tabs.at(s().active_tab).kind, TabKind::Settings);
  frame();
  const auto& menus = s().menu_bar.menus;
  const auto help = static_cast<std::size_t>(
      std::ranges::find(menus, std::string("帮助(H)"), &Menu::title) - menus.begin());
  const MenuTitleLayout& titles = s().frame.menu_titles;
  ASSERT_LT(help, titles.positions.size());
  click(titles.positions[help] + titles.widths[help] / 2, 14);
  frame();
  ASSERT_EQ(s().menu_bar.open_menu, help);
  const auto dropdown = menu_dropdown_rect(s());
  ASSERT_TRUE(dropdown);
  click(dropdown->x + 40, dropdown->y + 8 + 26 + 13);  // its second item, 关于
  EXPECT_EQ(s().status_text, "凯弗拉编辑器 " + std::string(kProgramVersion));
  EXPECT_FALSE(s().menu_bar.open_menu);

  click(s().layout.width - 115, 14);  // the account button
  frame();
  ASSERT_TRUE(s().chrome.account_menu.open);
  ASSERT_TRUE(s().chrome.account_menu.hit_region);
  const LayoutRect m = *s().chrome.account_menu.hit_region;
  click(m.x + 40, m.y + 40 + 32 * 2 + 16);  // its third row, 帮助文档
  EXPECT_EQ(s().status_text, "帮助文档（待实现）");
  EXPECT_FALSE(s().chrome.account_menu.open);
  EXPECT_EQ(s().tabs.at(s().active_tab).kind, TabKind::Settings);
}

// The bottom panel is drawn over the settings page: a press on it goes to the
// terminal there, not to the settings control drawn beneath.
TEST_F(Pointer, TheBottomPanelOverTheSettingsPageTakesItsPresses) {
  press(win::VK_OEM_COMMA, true);
  ASSERT_EQ(s().tabs.at(s().active_tab).kind, TabKind::Settings);
  press(win::VK_OEM_3, true);  // Ctrl+`: the bottom terminal
  frame();
  ASSERT_TRUE(s().layout.bottom_panel_shown);
  const float B = s().layout.bottom_panel_height;
  ASSERT_GT(B, 40.0f);
  const float y = s().layout.height - s().layout.status_bar_height - B / 2;
  click(s().layout.width / 2, y);
  EXPECT_EQ(s().focus.field, FocusField::Terminal);
  EXPECT_FALSE(s().mouse.press_taker.starts_with("settings")) << s().mouse.press_taker;
  EXPECT_EQ(s().tabs.at(s().active_tab).kind, TabKind::Settings);
}

}  // namespace
}  // namespace kelvra::test
