// Adding, switching and reordering tabs: the active index and the one live
// document always name the same tab, and a switch moves documents, never
// copies them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/editor/editing.h"
#include "tabs_fixture.h"

namespace kelvra::test {
namespace {

// The tests build tab lists with push_tab and doc(), call the tab functions directly and read the
// outcome from the shared state. TabsTest supplies that state, a fake window and recorded dialog
// boxes, and each test gets a fresh instance. The document of the active tab lives in
// state.document, not in its record, so text_of() reads the live document for that index and the
// stored record for the others. Every push here makes the new tab the active one, which is why
// tests that need another tab call activate_tab first.
class TabList : public ::testing::Test, public TabsTest {};

// Tries 3·4·3 + 4·5·4 = 116 combinations. The target runs up to n inclusive, since n is the slot
// after the last tab.
TEST_F(TabList, MoveTabKeepsActiveIndexWithItsLiveDocument) {
  const std::vector<std::string> names{"A", "B", "C", "D"};
  for (std::uint64_t n : {3u, 4u}) {
    for (std::uint64_t from = 0; from < n; ++from) {
      for (std::uint64_t to = 0; to <= n; ++to) {
        for (std::uint64_t active = 0; active < n; ++active) {
          EditorState& s = state;
          // One fixture object serves all combinations, so the list, the live document and the
          // index are reset together. An index left from the last round would point into an
          // emptied list.
          s.tabs.clear();
          s.document = new_document_state();
          s.active_tab = 0;
          // With no text given, doc() stores the name as the text, so a title and a text that
          // differ reveal a record paired with the wrong document.
          for (std::uint64_t i = 0; i < n; ++i) push_tab(s, doc(names[i]));
          activate_tab(s, active);
          move_tab(s, from, to);
          SCOPED_TRACE(testing::Message() << "n=" << n << " from=" << from << " to=" << to << " active=" << active);
          ASSERT_EQ(s.tabs.size(), n);
          ASSERT_LT(s.active_tab, n);
          // The active index names the tab that was active, and that tab's
          // text is the live one; every other record holds its own text.
          EXPECT_EQ(tab_title(s, s.active_tab), names[active]);
          EXPECT_EQ(piece_table_text(s.document.buffer), names[active]);
          for (std::uint64_t i = 0; i < n; ++i) EXPECT_EQ(text_of(i), tab_title(s, i));
        }
      }
    }
  }
}

TEST_F(TabList, MoveTabExamples) {
  struct Case {
    // The target is a gap counted before the tab is taken out: A from 0 to 2 lands in front of C
    // and gives B A C, while 0 to 1 leaves it where it was. Target 3 appends, and source 3 names
    // no tab, so nothing moves.
    std::uint64_t from, to;
    std::vector<std::string> order;
  };
  for (const Case& c : {Case{0, 2, {"B", "A", "C"}}, Case{2, 0, {"C", "A", "B"}}, Case{0, 1, {"A", "B", "C"}},
                        Case{0, 3, {"B", "C", "A"}}, Case{1, 1, {"A", "B", "C"}}, Case{3, 0, {"A", "B", "C"}}}) {
    state.tabs.clear();
    state.document = new_document_state();
    for (const char* n : {"A", "B", "C"}) push_tab(state, doc(n));
    // B is active but, in the cases that reorder tabs, mostly not the one dragged. It ends at
    // index 0 after 0→2 and at index 2 after 2→0, so the active index has to shift with it.
    activate_tab(state, 1);
    move_tab(state, c.from, c.to);
    EXPECT_EQ(titles(), c.order) << c.from << "→" << c.to;
    EXPECT_EQ(tab_title(state, state.active_tab), "B");
  }
}

TEST_F(TabList, DocumentKeepsItsWholeStateAcrossASwitchWithoutACopy) {
  push_tab(state, doc("a.txt", "hello\nworld"));
  DocumentState& d = state.document;
  // Positions are zero-based line and column, so the X goes between "wo" and "rld" on the second
  // line.
  set_caret(state, {1, 2});
  type_char(state, 'X');
  d.selection = Selection{true, {0, 1}, true, {1, 3}};
  d.scroll_y = 42;
  d.scroll_x = 7;
  const std::uint64_t undo_depth = d.history.undo_stack.size();
  ASSERT_GT(undo_depth, 0u);
  // Moving the buffer hands over its storage, so the same address after the round trip shows that
  // no copy was made.
  const char* add_bytes = d.buffer.add_buffer.data();
  // Taken by value, because d refers to state.document, which holds another tab's content after
  // the switch.
  const TextPosition caret = d.caret;
  const Selection selection = d.selection;

  open_settings_tab(state);
  EXPECT_EQ(state.tabs[state.active_tab].kind, TabKind::Settings);
  EXPECT_EQ(piece_table_text(state.document.buffer), "");  // the settings page keeps no document
  activate_tab(state, 0);

  const DocumentState& back = state.document;
  EXPECT_EQ(piece_table_text(back.buffer), "hello\nwoXrld");
  EXPECT_EQ(back.caret, caret);
  EXPECT_EQ(back.selection, selection);
  EXPECT_EQ(back.scroll_y, 42);
  EXPECT_EQ(state.timers.editor_scroll.target, 0);  // it scrolls back: two lines never scroll
  EXPECT_EQ(back.scroll_x, 7);
  EXPECT_EQ(back.history.undo_stack.size(), undo_depth);
  EXPECT_TRUE(back.modified);
  EXPECT_EQ(back.buffer.add_buffer.data(), add_bytes);  // moved, not copied
}

TEST_F(TabList, EditsStayWithTheirDocument) {
  push_tab(state, doc("a", "A"));
  push_tab(state, doc("b", "B"));
  // The second push left b active, so the caret after "B" and the typed 2 belong to b, and a's
  // stored record must stay unmodified.
  set_caret(state, {0, 1});
  type_char(state, '2');
  EXPECT_EQ(state.tabs[0].document.modified, false);
  activate_tab(state, 0);
  EXPECT_EQ(piece_table_text(state.document.buffer), "A");
  activate_tab(state, 1);
  EXPECT_EQ(piece_table_text(state.document.buffer), "B2");
}

TEST_F(TabList, ActivatingTheActiveOrAMissingTabChangesNothing) {
  push_tab(state, doc("a"));
  state.status_text = "x";
  // Emptied after the push, so that only a request made by the two calls below could show up.
  // Index 5 lies beyond the single tab.
  state.repaint_requests = init_repaint_request_list();
  activate_tab(state, 0);
  activate_tab(state, 5);
  EXPECT_EQ(state.status_text, "x");
  EXPECT_TRUE(state.repaint_requests.requests.empty());
}

TEST_F(TabList, PushTabShowsTheRightPanelAtLeast320Wide) {
  state.layout.right_panel_shown = false;
  state.layout.right_panel_width = 0;
  push_tab(state, doc("a"));
  EXPECT_TRUE(state.layout.right_panel_shown);
  EXPECT_EQ(state.layout.right_panel_width, 320);
  state.layout.right_panel_shown = false;
  // 320 fills in for a width of 0 and is not a floor: a width of 250 survives the push.
  state.layout.right_panel_width = 250;
  push_tab(state, doc("b"));
  EXPECT_EQ(state.layout.right_panel_width, 250);
}

TEST_F(TabList, OpeningOverTheAutomaticNewTabPageReplacesIt) {
  add_auto_new_tab(state);
  push_tab(state, doc("a"));
  EXPECT_EQ(titles(), std::vector<std::string>{"a"});
  EXPECT_EQ(state.active_tab, 0u);
}

TEST_F(TabList, ScrollPastTheEndComesBackWhenActivated) {
  push_tab(state, doc("a", "one\ntwo"));
  // Written straight into the live document, out of range. The next push stores it unchanged, and
  // activation later uses it as the start of the animation.
  state.document.scroll_y = 5000;
  push_tab(state, doc("b"));
  state.document.scroll_y = -20;
  // The switch starts the animation that brings each back (the smooth-scroll
  // timer moves it).
  activate_tab(state, 0);
  EXPECT_TRUE(state.smooth_scroll_active);
  EXPECT_EQ(state.timers.editor_scroll.current, 5000);
  EXPECT_EQ(state.timers.editor_scroll.target, 0);  // two lines fit in the view
  activate_tab(state, 1);
  EXPECT_EQ(state.timers.editor_scroll.current, -20);
  EXPECT_EQ(state.timers.editor_scroll.target, 0);
}

TEST_F(TabList, SingletonPagesOpenOnce) {
  push_tab(state, doc("a"));
  open_settings_tab(state);
  open_sandbox_eval_tab(state);
  // The page already exists, so this only switches to it: the list keeps three titles and the
  // status text reports the switch.
  open_settings_tab(state);
  EXPECT_EQ(titles(), (std::vector<std::string>{"a", "设置", "沙盒评测"}));
  EXPECT_EQ(state.status_text, "切换到: 设置");
  close_settings_tab(state);
  EXPECT_EQ(titles(), (std::vector<std::string>{"a", "沙盒评测"}));
  state.layout.right_panel_shown = false;
  open_settings_tab(state);
  EXPECT_EQ(state.layout.right_panel_width, 300);
}

TEST_F(TabList, MarkdownPreviewTogglesOnlyMarkdown) {
  push_tab(state, doc("a.txt"));
  state.status_text = "";
  toggle_markdown_preview(state);
  EXPECT_EQ(state.status_text, "");
  push_tab(state, doc("b.md"));
  // doc() fills in only path, text and the modified flag, so the test sets the language itself.
  state.document.language = LanguageId::Markdown;
  toggle_markdown_preview(state);
  EXPECT_EQ(state.status_text, "Markdown 预览模式");
  EXPECT_TRUE(state.markdown_preview);
  // The flag sits in the shared state yet follows the tab: off on a.txt, on again after returning
  // to b.md.
  activate_tab(state, 0);
  EXPECT_FALSE(state.markdown_preview);
  activate_tab(state, 1);
  EXPECT_TRUE(state.markdown_preview);
  toggle_markdown_preview(state);
  EXPECT_EQ(state.status_text, "Markdown 编辑模式");
}

}  // namespace
}  // namespace kelvra::test
