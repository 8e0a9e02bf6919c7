// Selection text, deleting it, cut, copy and paste against a fake clipboard.
#include <gtest/gtest.h>

#include "app/editor/clipboard.h"
#include "app/editor/undo.h"
#include "editor_fixture.h"

namespace kelvra {
namespace {

using test::EditorTest;

class Clipboard : public ::testing::Test, public EditorTest {};

// No value means there is nothing to copy; an empty string is a valid selection whose ends meet.
// Both ends must be present, and they may come in either order.
TEST_F(Clipboard, SelectedText) {
  struct Case {
    const char* name;
    std::string text;
    Selection selection;
    std::optional<std::string> expected;
  };
  // Columns are byte offsets. In "aéb" the é takes bytes 1 and 2, so a start at 2 moves back to 1
  // and the result is "é".
  const Case cases[] = {
      {"no selection", "abc", {}, std::nullopt},
      {"present but not active", "abc", {true, {0, 0}, false, {0, 2}}, std::nullopt},
      {"empty when the ends meet", "abc", {true, {0, 1}, true, {0, 1}}, ""},
      {"one line, backwards", "abcdef", {true, {0, 4}, true, {0, 1}}, "bcd"},
      {"CR LF lines are joined with LF", "l0\r\nl1\r\nabcdef\r\nmid\r\nxyz\r\n",
       {true, {2, 3}, true, {4, 1}}, "def\nmid\nx"},
      {"a column inside a character moves to its start", "aéb", {true, {0, 2}, true, {0, 3}}, "é"},
      {"ill-formed bytes leave as U+FFFD", "a\xFF" "b", {true, {0, 0}, true, {0, 3}}, "a\xEF\xBF\xBD" "b"},
      {"a missing line gives none", "ab", {true, {3, 0}, true, {3, 1}}, std::nullopt},
      {"missing lines add nothing", "ab", {true, {0, 1}, true, {5, 0}}, "b\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    open(c.text);
    state.document.selection = c.selection;
    EXPECT_EQ(selected_text(state), c.expected);
  }
}

TEST_F(Clipboard, CopyAndCut) {
  open("abc\ndef", {1, 2});
  select({1, 2}, {0, 1});
  copy_selection(state);
  EXPECT_EQ(clipboard.text, "bc\nde");
  EXPECT_EQ(state.status_text, "已复制");
  EXPECT_EQ(text(), "abc\ndef");

  // Copy with the ends together puts an empty text there.
  select({0, 1}, {0, 1});
  copy_selection(state);
  EXPECT_EQ(clipboard.text, "");

  select({1, 2}, {0, 1});
  // The cut marks the tab's own document as modified, so the tab checked below has to exist first.
  state.tabs.resize(1);
  cut_selection(state);
  EXPECT_EQ(clipboard.text, "bc\nde");
  EXPECT_EQ(text(), "af");
  EXPECT_EQ(caret(), (TextPosition{0, 1}));
  EXPECT_FALSE(selection_counts(state.document.selection));
  EXPECT_EQ(state.status_text, "已剪切");
  EXPECT_TRUE(state.tabs[0].document.modified);
  // A single undo restores both the text and the caret from before the cut.
  undo_edit(state);
  EXPECT_EQ(text(), "abc\ndef");
  EXPECT_EQ(caret(), (TextPosition{1, 2}));
}

TEST_F(Clipboard, RefusedClipboardCutsAndReportsNothing) {
  open("abc", {0, 3});
  select({0, 0}, {0, 3});
  clipboard.refuse = true;
  // A marker value: it shows that a refused clipboard leaves the status alone, just as the text
  // and selection stay.
  state.status_text = "x";
  cut_selection(state);
  EXPECT_EQ(text(), "abc");
  EXPECT_TRUE(selection_counts(state.document.selection));
  EXPECT_EQ(state.status_text, "x");
  copy_selection(state);
  EXPECT_EQ(state.status_text, "x");
}

TEST_F(Clipboard, Paste) {
  struct Case {
    const char* name;
    std::string text;
    TextPosition caret;
    std::string pasted;
    std::string expected;
    TextPosition expected_caret;
  };
  const Case cases[] = {
      {"one line", "ab", {0, 1}, "xyz", "axyzb", {0, 4}},
      {"two lines move the caret down", "0\n1\n2\n3\n4\nabcdef", {5, 4}, "12\n345", "0\n1\n2\n3\n4\nabcd12\n345ef",
       {6, 3}},
      {"CR LF kept as it came", "ab", {0, 2}, "x\r\ny", "abx\r\ny", {1, 1}},
      {"a column inside a character pastes at its start", "é", {0, 1}, "x", "xé", {0, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    open(c.text, c.caret);
    clipboard.text = c.pasted;
    paste_clipboard_text(state);
    EXPECT_EQ(text(), c.expected);
    EXPECT_EQ(caret(), c.expected_caret);
    EXPECT_EQ(state.status_text, "已粘贴");
  }
}

// The selection is deleted first and the text inserted second, each with its own undo step, so the
// first undo shows the gap.
TEST_F(Clipboard, PasteOverSelectionIsTwoUndoSteps) {
  open("hello world", {0, 11});
  select({0, 6}, {0, 11});
  clipboard.text = "there";
  paste_clipboard_text(state);
  EXPECT_EQ(text(), "hello there");
  undo_edit(state);
  EXPECT_EQ(text(), "hello ");
  undo_edit(state);
  EXPECT_EQ(text(), "hello world");
}

TEST_F(Clipboard, NothingToPasteKeepsDocumentAndSelection) {
  open("abc", {0, 1});
  select({0, 0}, {0, 2});
  // The clipboard has to be read before the selection is deleted, or a paste with nothing to
  // insert would lose the selected text.
  clipboard.text.reset();  // e.g. only an image on the clipboard
  paste_clipboard_text(state);
  EXPECT_EQ(text(), "abc");
  EXPECT_TRUE(selection_counts(state.document.selection));
  EXPECT_FALSE(state.document.modified);

  // Ill-formed bytes are refused on the way in, whereas copying out replaces them with U+FFFD.
  clipboard.text = "\xFF";  // not text
  EXPECT_EQ(read_clipboard_text(), std::nullopt);
}

TEST_F(Clipboard, DeleteSelectionKeepsCharactersWhole) {
  // The literal is split because a hex escape would otherwise take in the following b. Bytes: a at
  // 0, é at 1 and 2, 0xFF at 3, b at 4. The start at 2 moves back to 1, so bytes 1 to 3 go.
  open("aé\xFF" "b", {0, 0});
  select({0, 2}, {0, 4});  // from inside é to after the ill-formed byte
  delete_selection(state);
  EXPECT_EQ(text(), "ab");
  EXPECT_EQ(caret(), (TextPosition{0, 1}));
  EXPECT_FALSE(state.document.selection.present);
  // Undo brings back the original 0xFF byte, not a replacement character.
  undo_edit(state);
  EXPECT_EQ(text(), "aé\xFF" "b");
}

}  // namespace
}  // namespace kelvra
