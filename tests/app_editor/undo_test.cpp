// Undo and redo of whole groups with the carets they restore.
#include <gtest/gtest.h>

#include <chrono>

#include "app/editor/editing.h"
#include "app/editor/undo.h"
#include "editor_fixture.h"

namespace kelvra {
namespace {

using test::EditorTest;

class Undo : public ::testing::Test, public EditorTest {};

// The keys come at 0, 400 and 800 ms. The first and last are more than half a second apart, so the
// limit has to count from the previous key and not from the start of the group.
TEST_F(Undo, TypingWithinHalfASecondIsOneStep) {
  open("xy", {0, 1});
  for (char32_t c : std::u32string(U"abc")) {
    type_char(state, c);
    clock.advance(std::chrono::milliseconds(400));
  }
  undo_edit(state);
  EXPECT_EQ(text(), "xy");
  EXPECT_EQ(caret(), (TextPosition{0, 1}));
  // The status text is compared as well, because later tests use an unchanged status as the sign
  // that undo or redo found nothing to do.
  EXPECT_EQ(state.status_text, "已撤销");
  redo_edit(state);
  EXPECT_EQ(text(), "xabcy");
  EXPECT_EQ(caret(), (TextPosition{0, 4}));
  EXPECT_EQ(state.status_text, "已重做");
}

TEST_F(Undo, RestoresTextAndCaretsExactlyOverAMixedSession) {
  // Column 11 is the end of the middle line: one tab plus the ten characters of the statement.
  open("fn main() {\n\tlet x = 1;\n}", {1, 11});
  state.document.language = LanguageId::Rust;
  // seen[0] is the state before any edit and seen[i] the state after step i, so undoing step i
  // must give seen[i - 1] and redoing it must give seen[i].
  std::vector<std::pair<std::string, TextPosition>> seen{{text(), caret()}};
  auto step = [&](auto edit) {
    edit();
    seen.emplace_back(text(), caret());
    // Each edit has to be an undo step of its own here, so time passes before the next one.
    // Without it, neighbouring typed characters could share a record and the indexes would no
    // longer match.
    pause();
  };
  step([&] { insert_newline_indent(state); });
  step([&] { type_char(state, U'('); });
  step([&] { type_char(state, U'中'); });
  step([&] { backspace_at_caret(state); });
  step([&] { toggle_line_comment(state); });
  state.document.caret = {0, 0};
  // The caret was moved without an edit, so the entry for step 5 is corrected: undoing step 6 must
  // return to the caret that step 6 started from, which is {0, 0}.
  seen.back().second = caret();
  step([&] { delete_at_caret(state); });
  step([&] { insert_tab_spaces(state); });

  for (std::size_t i = seen.size() - 1; i > 0; --i) {
    undo_edit(state);
    EXPECT_EQ(text(), seen[i - 1].first) << "undo " << i;
    EXPECT_EQ(caret(), seen[i - 1].second) << "undo " << i;
  }
  state.status_text = "x";  // nothing left to undo: not even a status
  undo_edit(state);
  EXPECT_EQ(state.status_text, "x");
  for (std::size_t i = 1; i < seen.size(); ++i) {
    redo_edit(state);
    EXPECT_EQ(text(), seen[i].first) << "redo " << i;
    if (i != 5) EXPECT_EQ(caret(), seen[i].second) << "redo " << i;  // 5: the caret was moved by hand after it
  }
}

TEST_F(Undo, UndoneDocumentStaysModifiedAndNewTypingStartsFresh) {
  open("a", {0, 1});
  type_char(state, U'b');
  state.document.modified = false;  // as after a save
  undo_edit(state);
  EXPECT_EQ(text(), "a");
  EXPECT_TRUE(state.document.modified);

  type_char(state, U'c');  // at once: still never merges into the older record
  // A new edit after an undo drops what could have been redone, so the redo below has nothing to
  // apply and must leave the marker status alone.
  EXPECT_TRUE(state.document.history.redo_stack.empty());
  state.status_text = "x";
  redo_edit(state);
  EXPECT_EQ(state.status_text, "x");
  // Only the c is taken back: the text goes from "ac" to "a", which shows that it had a record of
  // its own.
  undo_edit(state);
  EXPECT_EQ(text(), "a");
}

TEST_F(Undo, SeveralCaretGroupUndoesNewestFirstAndRedoesOldestFirst) {
  open("ab\ncd\nef", {0, 1});
  state.document.carets.carets = {{0, 1}, {1, 1}, {2, 2}};
  // Selections run parallel to the carets, one entry for each, so both lists must have the same
  // length before typing.
  state.document.carets.selections.resize(3);
  type_char_at_cursors(state, U'é');
  const std::string typed = text();
  EXPECT_EQ(typed, "aéb\ncéd\nefé");
  undo_edit(state);
  EXPECT_EQ(text(), "ab\ncd\nef");
  // Redo must put back all three insertions as one group, so the text is compared with the whole
  // result saved after typing.
  redo_edit(state);
  EXPECT_EQ(text(), typed);
}

}  // namespace
}  // namespace kelvra
