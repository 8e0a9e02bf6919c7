// Find and replace: the match list, wrap-around, replacing, stale lists.
#include <gtest/gtest.h>

#include "app/editor/editing.h"
#include "app/editor/find.h"
#include "app/editor/undo.h"
#include "editor_fixture.h"

namespace kelvra {
namespace {

using test::EditorTest;

// Tests a search whose state, made of query, match list, current index and replacement, lives
// beside the document rather than in it. A search fills the list and sets the index to 0, and the
// find calls then step through it, selecting each match with the caret at its end. Typing does not
// refresh the list, so a replacement first checks that the query still stands at the listed place.
// Opening another text keeps the search state, so tests search again after it.
class Find : public ::testing::Test, public EditorTest {
 protected:
  // Computes the list explicitly, as setting the query alone leaves the old matches in place.
  void search(std::string query) {
    state.find.query = std::move(query);
    find_update_matches(state.find, state.document);
  }
  TextPosition selection_start() const { return state.document.selection.anchor; }
};

TEST_F(Find, MatchLists) {
  struct Case {
    std::string text;
    std::string query;
    std::vector<TextPosition> matches;
  };
  // Matches do not overlap, so "aaaa" holds "aa" at 0 and 2 but not at 1. Case counts, and lines
  // are searched one by one without their endings, so a query with a CR or LF in it finds nothing.
  const Case cases[] = {
      {"abab\nxab", "ab", {{0, 0}, {0, 2}, {1, 1}}},
      {"aaaa", "aa", {{0, 0}, {0, 2}}},
      {"foo", "Foo", {}},
      {"a\nb", "a\nb", {}},
      {"ab\r\nab", "b\r", {}},
      {"\xFF" "é\xFF" "é", "é", {{0, 1}, {0, 4}}},  // columns count raw bytes
      {"x", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    open(c.text);
    search(c.query);
    EXPECT_EQ(state.find.matches, c.matches);
    EXPECT_EQ(state.find.current, 0u);
  }
}

TEST_F(Find, NextAndPreviousWrapAround) {
  open("abab\nxab");
  search("ab");
  // The search already stands on match 0, so the first step goes to match 1, at {0, 2}. The third
  // step wraps to the start.
  const std::vector<TextPosition> expected = {{0, 2}, {1, 1}, {0, 0}, {0, 2}};
  for (const TextPosition& p : expected) {
    find_next(state.find, state.document);
    EXPECT_EQ(selection_start(), p);
    EXPECT_EQ(caret(), (TextPosition{p.line, p.column + 2}));
    EXPECT_TRUE(selection_counts(state.document.selection));
  }
  // Searching again sets the index back to 0, from where one step back wraps to the last match.
  search("ab");
  find_previous(state.find, state.document);
  EXPECT_EQ(selection_start(), (TextPosition{1, 1}));

  search("");
  state.document.caret = {0, 0};
  find_next(state.find, state.document);
  EXPECT_EQ(caret(), (TextPosition{0, 0}));
}

TEST_F(Find, ListIsKeptUntilRecomputedAfterAnEdit) {
  open("ab ab", {0, 0});
  search("ab");
  type_char(state, U'x');
  EXPECT_EQ(state.find.matches, (std::vector<TextPosition>{{0, 0}, {0, 3}}));
  search("ab");
  EXPECT_EQ(state.find.matches, (std::vector<TextPosition>{{0, 1}, {0, 4}}));
}

TEST_F(Find, ReplaceThenNext) {
  open("A-A-A");
  search("A");
  state.find.replacement = "bb";
  // Replacing also rebuilds the list, here to columns 3 and 5 with index 0, so the next step picks
  // 5. After the second replacement one match is left, and the step wraps onto it.
  find_replace_current(state);
  find_next(state.find, state.document);
  EXPECT_EQ(text(), "bb-A-A");
  EXPECT_EQ(selection_start(), (TextPosition{0, 5}));  // the third A: the list restarted at 0
  find_replace_current(state);
  find_next(state.find, state.document);
  EXPECT_EQ(text(), "bb-A-bb");
  EXPECT_EQ(selection_start(), (TextPosition{0, 3}));
}

TEST_F(Find, ReplaceIsOneUndoStepThatNeverMergesWithTyping) {
  open("say foo", {0, 0});
  search("foo");
  state.find.replacement = "";
  find_replace_current(state);
  EXPECT_EQ(text(), "say ");
  EXPECT_EQ(caret(), (TextPosition{0, 4}));
  // No time passes after the replacement, so it is the replacement itself that keeps this typing
  // out of its undo step.
  type_char(state, U'x');
  undo_edit(state);
  EXPECT_EQ(text(), "say ");
  undo_edit(state);
  EXPECT_EQ(text(), "say foo");
  EXPECT_EQ(caret(), (TextPosition{0, 0}));
  redo_edit(state);
  EXPECT_EQ(text(), "say ");
  EXPECT_EQ(caret(), (TextPosition{0, 4}));
}

TEST_F(Find, StaleListNeverReplacesOtherText) {
  // The match moved: the query no longer stands where the list says.
  open("中ab", {0, 0});
  search("ab");
  state.find.replacement = "Z";
  // Nothing stands before column 0, so this changes nothing and the list stays right until the
  // next Backspace.
  backspace_at_caret(state);
  state.document.caret = {0, 3};
  backspace_at_caret(state);  // removes 中; "ab" now starts at column 0
  find_replace_current(state);
  EXPECT_EQ(text(), "ab");

  // The match is still in place after an edit elsewhere: it is replaced.
  open("ab ab", {0, 5});
  search("ab");
  type_char(state, U'!');
  // The replacement is still "Z" from above, as opening a text does not touch the search state.
  find_replace_current(state);
  EXPECT_EQ(text(), "Z ab!");

  // The query changed since the search: the old list is not trusted.
  open("ab ab");
  search("ab");
  state.find.query = "abc";
  find_replace_current(state);
  EXPECT_EQ(text(), "ab ab");
}

}  // namespace
}  // namespace kelvra
