// Closing one tab or many asks once about every modified document that would
// be dropped, keeps what the user keeps, and the last closed document comes
// back whole.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/commands.h"
#include "app/editor/editing.h"
#include "tabs_fixture.h"

namespace kelvra::test {
namespace {

class Closing : public ::testing::Test, public TabsTest {
 protected:
  // Activation comes after all tabs are pushed, since active is an index into the finished list.
  // The questions are cleared last, so a test counts only those of its own close.
  void open(std::vector<TabRecord> tabs, std::uint64_t active) {
    for (TabRecord& t : tabs) push_tab(state, std::move(t));
    activate_tab(state, active);
    questions.clear();
  }
  // A reopened document becomes the active one, so its text is read from the active buffer.
  std::string reopened_text() {
    reopen_closed_tab(state);
    return piece_table_text(state.document.buffer);
  }
};

// The leading space parts the name from the question. The group test cuts each question at its
// first space to get the name back, so the names used there contain none.
const std::string kDiscard = " 有未保存的修改，是否丢弃修改并关闭？";
const std::string kSave = " 有未保存的修改，是否保存并关闭？";

TEST_F(Closing, BackgroundModifiedTabAsksToDiscard) {
  open(list(doc("a"), doc("b", "bee", true), doc("c")), 0);
  // Answers are used up one per question. With none left the reply is Yes, which the second close
  // below counts on.
  answers = {false};
  close_tab_at(state, 1);
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_EQ(questions[0].caption, "关闭标签页");
  EXPECT_EQ(questions[0].text, "b" + kDiscard);
  EXPECT_EQ(titles(), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(state.status_text, "已取消关闭");

  close_tab_at(state, 1);  // Yes
  EXPECT_EQ(titles(), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(state.status_text, "已关闭，剩余 2 个标签页");
  EXPECT_EQ(tab_title(state, state.active_tab), "a");
  // The modified text comes back, not a fresh copy from a file, and the flag checked next comes
  // back with it.
  EXPECT_EQ(reopened_text(), "bee");
  EXPECT_TRUE(state.document.modified);
}

TEST_F(Closing, ActiveModifiedTabAsksOnceAndAFailedSaveKeepsIt) {
  open(list(doc("a"), doc("b", "bee", true)), 1);
  close_tab_at(state, 1);  // the close button of the active tab
  ASSERT_EQ(questions.size(), 1u);
  // The active document has a path and is offered saving, while the background tab in the test
  // before was offered only discarding. The Yes leads to a save that fails, and the text must
  // outlive it.
  EXPECT_EQ(questions[0].text, "b" + kSave);
  EXPECT_EQ(state.status_text, "保存失败，已取消关闭");
  EXPECT_EQ(titles(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(piece_table_text(state.document.buffer), "bee");
}

TEST_F(Closing, UntitledModifiedActiveDocumentIsAskedToDiscardAndCanBeReopened) {
  // The last argument leaves the document without a path. There is nowhere to save it, so the
  // question is about discarding, and it uses the name for untitled documents and not the tab's
  // "u".
  open(list(doc("a"), doc("u", "draft", true, false)), 1);
  EXPECT_TRUE(close_active_tab_with_prompt(state));
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_EQ(questions[0].text, "未命名" + kDiscard);
  EXPECT_EQ(titles(), std::vector<std::string>{"a"});
  EXPECT_EQ(reopened_text(), "draft");
}

TEST_F(Closing, ActiveTabNeighbourTakesOver) {
  open(list(doc("a"), doc("b"), doc("c")), 1);
  // When b leaves index 1, c moves into it and becomes active. When c goes as the last tab, the
  // one before it takes over.
  close_active_tab(state);
  EXPECT_EQ(tab_title(state, state.active_tab), "c");
  // The document has to change along with the index, or the text of a closed tab would stay in the
  // editor.
  EXPECT_EQ(piece_table_text(state.document.buffer), "c");
  close_active_tab(state);
  EXPECT_EQ(tab_title(state, state.active_tab), "a");
  close_active_tab(state);
  EXPECT_TRUE(state.tabs.empty());
  EXPECT_EQ(state.status_text, "已关闭");
}

TEST_F(Closing, ReopenHoldsOnlyTheLastClosed) {
  open(list(doc("a"), doc("b"), doc("c")), 0);
  close_tab_at(state, 1);
  // c has moved to index 1 after b was closed, so the same index closes it. It replaces b in the
  // single reopen slot, and reopening empties the slot.
  close_tab_at(state, 1);
  EXPECT_EQ(reopened_text(), "c");
  EXPECT_EQ(state.status_text, "已恢复最后关闭的标签");
  reopen_closed_tab(state);
  EXPECT_EQ(state.status_text, "没有可恢复的标签");
}

// The group closes, each with the answers given in tab order.
struct GroupCase {
  const char* name;
  int op;  // 0 all, 1 others, 2 right
  std::uint64_t index;
  std::uint64_t active;
  std::vector<bool> answers;
  std::vector<std::string> questions;  // file names, in order
  std::vector<std::string> left;
  std::string active_title;
  std::string status;
  // Text of the document in the reopen slot. In the cases below it is u's "draft" whenever u was
  // dropped, even if d, which stands after it, went too; it is "d" when u was kept.
  std::string reopen;  // "" none
};

// A kept document does not stop the group. In "all, keep a" the No for a is still followed by the
// question about u, and b, u and d are closed. The same holds when the save of the active a fails.
TEST_F(Closing, GroupClosesAskAboutEachModifiedDocument) {
  // Tabs: a (modified, path), b, u (modified, untitled), d.
  const std::vector<GroupCase> cases{
      {"all, discard both", 0, 0, 1, {true, true}, {"a", "未命名"}, {}, "", "已关闭所有标签页", "draft"},
      {"all, keep a", 0, 0, 1, {false, true}, {"a", "未命名"}, {"a"}, "a", "已取消关闭", "draft"},
      {"all, active a fails to save", 0, 0, 0, {true, true}, {"a", "未命名"}, {"a"}, "a", "保存失败，已取消关闭",
       "draft"},
      {"others of d", 1, 3, 1, {true, true}, {"a", "未命名"}, {"d"}, "d", "已关闭其他标签页", "draft"},
      {"others of b, keep u", 1, 1, 1, {true, false}, {"a", "未命名"}, {"b", "未命名"}, "b", "已取消关闭", "d"},
      {"right of b, active d", 2, 1, 3, {true}, {"未命名"}, {"a", "b"}, "b", "已关闭右侧标签页，剩余 2 个标签页",
       "draft"},
      {"right of b, keep u", 2, 1, 0, {false}, {"未命名"}, {"a", "b", "未命名"}, "a", "已取消关闭", "d"},
  };
  for (const GroupCase& c : cases) {
    SCOPED_TRACE(c.name);
    state.tabs.clear();
    state.document = new_document_state();
    state.active_tab = 0;
    // All cases run on one state, so the slot has to be emptied or a document from the case before
    // could pass for this one's.
    state.reopen_slot.reset();
    open(list(doc("a", "alpha", true), doc("b"), doc("u", "draft", true, false), doc("d")), c.active);
    answers.assign(c.answers.begin(), c.answers.end());
    if (c.op == 0) close_all_tabs(state);
    if (c.op == 1) close_other_tabs(state, c.index);
    if (c.op == 2) close_tabs_to_right(state, c.index);
    std::vector<std::string> asked;
    for (const Question& q : questions) asked.push_back(q.text.substr(0, q.text.find(' ')));
    EXPECT_EQ(asked, c.questions);
    EXPECT_EQ(titles(), c.left);
    if (!c.left.empty()) {
      EXPECT_EQ(tab_title(state, state.active_tab), c.active_title);
      // The active tab's text must agree with the document being edited after tabs around it have
      // gone.
      EXPECT_EQ(text_of(state.active_tab), piece_table_text(state.document.buffer));
    }
    for (std::uint64_t i = 0; i < state.tabs.size(); ++i) {
      // Tabs in the background must still hold their own text, since the state's document belongs
      // to the active one.
      if (i != state.active_tab) {
        EXPECT_NE(text_of(i), "") << i;
      }
    }
    EXPECT_EQ(state.status_text, c.status);
    EXPECT_EQ(state.reopen_slot ? piece_table_text(state.reopen_slot->buffer) : "", c.reopen);
  }
}

TEST_F(Closing, CloseWorkspaceAndExitCancelWhenADocumentIsKept) {
  // Both commands ask in the same way: first whether to save, then, after a No, whether to
  // discard. The unmodified a raises no question.
  for (CommandId id : {CommandId::CloseWorkspace, CommandId::Exit}) {
    state.tabs.clear();
    state.document = new_document_state();
    state.active_tab = 0;
    open(list(doc("a"), doc("b", "bee", true), doc("c", "sea", true)), 0);
    // b: not saved but dropped; c: neither saved nor dropped.
    answers = {false, true, false, false};
    dispatch_menu_command(state, id, state.window);
    ASSERT_EQ(questions.size(), 4u);
    EXPECT_EQ(questions[0].text, "b 有未保存的修改，是否保存并关闭？");
    EXPECT_EQ(questions[1].text, "b 有未保存的修改，是否丢弃修改并关闭？");
    // b stays although it was given up, because nothing is closed until all the questions are
    // answered. The group closes above differ: they drop what they may and keep the rest.
    EXPECT_EQ(titles(), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(state.status_text, "已取消关闭");
    // A save that fails (no such folder) stops at once.
    questions.clear();
    answers = {true};
    dispatch_menu_command(state, id, state.window);
    EXPECT_EQ(questions.size(), 1u);
    EXPECT_EQ(state.status_text, "保存失败，已取消关闭");
    EXPECT_EQ(titles(), (std::vector<std::string>{"a", "b", "c"}));
  }
  // Both dropped: the workspace closes and the window forgets its folder.
  questions.clear();
  // No to saving and Yes to discarding, for b and then for c.
  answers = {false, true, false, true};
  state.workspace.root = std::filesystem::path("/nonexistent/w");
  state.workspace.path_text = "/nonexistent/w";
  state.workspace.selection = 0;
  state.workbench.files.shown = true;
  // Remembered before the close so that the rise can be seen.
  const std::uint64_t generation = state.workspace.generation;
  dispatch_menu_command(state, CommandId::CloseWorkspace, state.window);
  EXPECT_EQ(questions.size(), 4u);
  EXPECT_TRUE(state.tabs.empty());
  EXPECT_EQ(state.status_text, "已关闭工作区");
  EXPECT_FALSE(state.workspace.root);
  EXPECT_EQ(state.workspace.path_text, "");
  EXPECT_FALSE(state.workspace.selection);
  EXPECT_FALSE(state.workbench.files.shown);
  EXPECT_GT(state.workspace.generation, generation);  // late listing batches are dropped
  ASSERT_EQ(state.ai.tabs.size(), 1u);  // one new conversation
  EXPECT_EQ(state.ai.tabs[0].title, "新对话");
}

}  // namespace
}  // namespace kelvra::test
