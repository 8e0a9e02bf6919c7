// The new-tab page's cards through the wiring the program installs: each
// card does what it says when pressed, and the shortcuts printed on them do
// the same where the key table left the key free.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/editor/tabs.h"
#include "app/render/workbench.h"
#include "platform/os/dynamic_library.h"
#include "platform/os/fake_webview.h"
#include "input_wiring_fixture.h"
#include "printed_key.h"

namespace kelvra::test {
namespace {

class NewTabCardsWiring : public WiringTest {
 public:
  NewTabCardsWiring() {
    // The browser engine is the outside world here.
    s().browser.registry.make_backend = [c = engine] { return std::make_unique<platform::os::FakeWebViewBackend>(c); };
    deferred_dialogs().pick_folder = [this](win::Hwnd, const std::string& title) {
      folder_pickers.push_back(title);
      return std::optional<std::filesystem::path>(files.path());
    };
    trust_question() = [](win::Hwnd, const std::string&) { return true; };
  }
  // Presses the middle of card `i` as the frame drew it.
  void press_card(std::size_t i) {
    frame();
    const NewTabCards cards = new_tab_cards_geometry(s());
    ASSERT_TRUE(cards.drawn);
    click(cards.left + cards.width / 2, cards.first_top + kNewTabCardPitch * static_cast<float>(i) + 32);
    win::pump_messages();
  }
  // The page again: the tab the card opened is closed.
  void back_to_the_page() {
    press('W', true);
    ASSERT_TRUE(s().tabs.empty());
  }
  TabKind active_kind() { return s().tabs.at(s().active_tab).kind; }

  std::shared_ptr<platform::os::FakeWebViewBackend::Control> engine =
      std::make_shared<platform::os::FakeWebViewBackend::Control>();
  std::vector<std::string> folder_pickers;
};

TEST_F(NewTabCardsWiring, EachCardDoesWhatItSays) {
  press_card(1);
  ASSERT_EQ(s().tabs.size(), 1u);
  EXPECT_EQ(active_kind(), TabKind::Browser);
  EXPECT_EQ(s().status_text, "已打开浏览器");

  back_to_the_page();
  press_card(2);
  EXPECT_EQ(active_kind(), TabKind::Terminal);
  EXPECT_EQ(s().status_text, "已打开终端");
  EXPECT_TRUE(s().terminal.focused);

  back_to_the_page();
  press_card(4);
  EXPECT_TRUE(s().tabs.empty());
  EXPECT_TRUE(s().palette.open);
  EXPECT_EQ(s().palette.query, "");
  press(win::VK_ESCAPE);
  ASSERT_FALSE(s().palette.open);

  // The review card has no page behind it: the press changes nothing.
  const std::size_t tabs = s().tabs.size();
  const std::string status = s().status_text;
  press_card(3);
  EXPECT_EQ(s().tabs.size(), tabs);
  EXPECT_EQ(s().status_text, status);
  EXPECT_FALSE(s().palette.open);

  // Without a workspace the files card asks for a folder, which then shows
  // on the page as its files view.
  press_card(0);
  EXPECT_EQ(folder_pickers, std::vector<std::string>{"打开文件夹"});
  ASSERT_TRUE(s().workspace.root);
  wait_for_listing();
  EXPECT_EQ(*s().workspace.root, files.path());
  EXPECT_TRUE(s().workbench.files.shown);

  // With the folder open the cards are a key away, and work.
  press('E', true, false, true);
  EXPECT_FALSE(files_view_shown(s()));
  press_card(2);
  EXPECT_EQ(active_kind(), TabKind::Terminal);
}

// Ctrl+Alt+E, Ctrl+T and Ctrl+Shift+J do what their cards do (Ctrl+Alt+E
// over the files brings the cards back). Ctrl+E without Alt stays free,
// Ctrl+Shift+T still reopens a tab.
TEST_F(NewTabCardsWiring, ThePrintedShortcutsDoWhatTheirCardsDo) {
  press('E', true);
  EXPECT_TRUE(folder_pickers.empty());
  press('E', true, false, true);
  EXPECT_EQ(folder_pickers, std::vector<std::string>{"打开文件夹"});
  ASSERT_TRUE(s().workspace.root);
  wait_for_listing();
  ASSERT_TRUE(files_view_shown(s()));
  press('E', true, false, true);  // over the files: the cards again
  EXPECT_FALSE(files_view_shown(s()));
  EXPECT_TRUE(new_tab_cards_geometry(s()).drawn);
  press('E', true, false, true);  // with a workspace: its files, no picker
  EXPECT_EQ(folder_pickers.size(), 1u);
  EXPECT_TRUE(files_view_shown(s()));
  EXPECT_EQ(s().status_text, "已切换到工作区");
  // From a document's tab the key shows the files too, on a new-tab page.
  open_file("doc.txt", "text\n");
  press('E', true, false, true);
  EXPECT_TRUE(files_view_shown(s()));
  EXPECT_EQ(active_kind(), TabKind::NewTab);
  EXPECT_EQ(tab_title(s(), 0), "doc.txt");

  press('J', true, true);
  EXPECT_EQ(active_kind(), TabKind::Terminal);
  EXPECT_FALSE(s().layout.bottom_panel_shown);

  const auto browsers = [&] {
    return std::ranges::count_if(s().tabs, [](const TabRecord& t) { return t.kind == TabKind::Browser; });
  };
  press('T', true);
  EXPECT_EQ(browsers(), 1);
  EXPECT_EQ(active_kind(), TabKind::Browser);
  press('T', true, true);
  EXPECT_EQ(s().status_text, "没有可恢复的标签");
  EXPECT_EQ(browsers(), 1);
}

// An engine library that is there but cannot be loaded: the first Ctrl+T
// already says so, naming the library, and opens no empty tab; the editor
// goes on as before.
TEST_F(NewTabCardsWiring, ABrowserEngineThatCannotLoadIsNamedAtItsFirstUse) {
  const std::filesystem::path broken = files / "libwebkit2gtk-4.1.so.0";
  write_file(broken, "not a library");
  engine->library_fails = platform::os::DynamicLibrary(broken.c_str()).error();
  ASSERT_NE(engine->library_fails.find("libwebkit2gtk-4.1.so.0"), std::string::npos) << engine->library_fails;
  std::vector<std::string> boxes;
  dialog_hooks().error_box = [&](win::Hwnd, const std::string& caption, const std::string& text) {
    boxes.push_back(caption + "|" + text);
  };
  for (int i = 0; i < 2; ++i) {
    press('T', true);
    EXPECT_TRUE(s().tabs.empty());
    EXPECT_EQ(s().status_text, "内置浏览器不可用：" + engine->library_fails);
  }
  // The status line cuts it short; the first time a box shows it whole.
  EXPECT_EQ(boxes, std::vector<std::string>{"内置浏览器|内置浏览器不可用：" + engine->library_fails});
  EXPECT_EQ(engine->environments_created, 0);
  open_file("a.txt", "");
  type("ok");
  EXPECT_EQ(text(), "ok");
}

// Every key a card prints does what pressing that card does, whatever the
// key table holds: the same tab opens, or the same files show.
TEST_F(NewTabCardsWiring, EveryKeyACardPrintsDoesWhatTheCardDoes) {
  struct Seen {
    std::size_t tabs = 0;
    std::optional<TabKind> active;
    bool files = false;
    bool operator==(const Seen&) const = default;
  };
  auto seen = [this] {
    return Seen{s().tabs.size(), s().tabs.empty() ? std::nullopt : std::optional(active_kind()), files_view_shown(s())};
  };
  // With a folder open, so that the files card shows its files; back on the
  // page with the files view off between tries.
  open_workspace();
  wait_for_listing();
  auto to_the_cards = [this] {
    auto on_the_page = [this] {
      return s().tabs.empty() || (s().tabs.size() == 1 && active_kind() == TabKind::NewTab);
    };
    for (int i = 0; i < 8 && !on_the_page(); ++i) press('W', true);
    ASSERT_TRUE(on_the_page());
    s().workbench.files.shown = false;
    frame();
  };
  std::size_t printed = 0;
  for (std::size_t card = 0; card < kNewTabCardCount; ++card) {
    const std::string_view keys = new_tab_card_shortcut(card);
    if (keys.empty()) continue;
    ++printed;
    SCOPED_TRACE("card " + std::to_string(card) + " (" + std::string(keys) + ")");
    const auto key = parse_printed_key(keys);
    ASSERT_TRUE(key) << "a key this test cannot press";

    to_the_cards();
    const Seen before = seen();
    press_card(card);
    const Seen by_card = seen();
    ASSERT_NE(by_card, before) << "the card did nothing this test sees";

    to_the_cards();
    press(key->vk, key->ctrl, key->shift, key->alt);
    win::pump_messages();
    const Seen by_key = seen();
    EXPECT_TRUE(by_key == by_card) << "the key leaves " << by_key.tabs << " tabs (files " << by_key.files
                                   << "), the card " << by_card.tabs << " (files " << by_card.files << ")";
  }
  EXPECT_GT(printed, 0u);
}

}  // namespace
}  // namespace kelvra::test
