// The typing keys: pairing, several carets, Backspace and Delete on raw
// bytes, Enter's indentation, the comment toggle, the edit's bookkeeping and
// the change notice.
#include <gtest/gtest.h>

#include <memory>

#include "app/editor/editing.h"
#include "app/editor/undo.h"
#include "app/window_timers.h"
#include "editor_fixture.h"
#include "platform/win/fake_window.h"
#include "platform/win/window.h"

namespace kelvra {
namespace {

using test::EditorTest;

// Runs the editing keys against a document opened from a literal text and checks the resulting
// bytes and caret. An edit changes the piece table, adds an undo step, marks the document and the
// active document tab, queues repaints, arms the autosave timer and tells the language server
// side, and the tests look at these effects in turn. The primary caret and the list of several
// carets are separate state, so tests with several carets fill the list themselves. Undo is often
// used as the second check that the original bytes come back.
class Editing : public ::testing::Test, public EditorTest {};

// One typing case: the characters of typed go in one by one, so a later one meets the text and
// caret the earlier ones left.
struct TypeCase {
  const char* name;
  std::string text;
  TextPosition caret;
  std::u32string typed;
  std::string expected;
  TextPosition expected_caret;
};

TEST_F(Editing, TypedCharactersPairAndStepOver) {
  // Typing "()" in "ab" first gives "a()b" with the caret at 2, and the closer then moves it to 3
  // without adding a byte. A quote does not step over a quote in front of it but adds a pair,
  // which makes three. Positions that do not exist are first moved to a valid one: column 1 inside
  // é becomes 0, so x lands before it.
  const TypeCase cases[] = {
      {"paren pairs", "ab", {0, 1}, U"(", "a()b", {0, 2}},
      {"closer steps over its twin", "ab", {0, 1}, U"()", "a()b", {0, 3}},
      {"closer at line end is typed", "ab", {0, 2}, U")", "ab)", {0, 3}},
      {"quote in front of a quote pairs again", "\"", {0, 0}, U"\"", "\"\"\"", {0, 1}},
      {"brace and bracket pair", "", {0, 0}, U"{[", "{[]}", {0, 2}},
      {"wide character moves by its bytes", "ab", {0, 1}, U"中", "a中b", {0, 4}},
      {"column inside a character types at its start", "é", {0, 1}, U"x", "xé", {0, 1}},
      {"column past the end types at the end", "ab\ncd", {0, 9}, U"x", "abx\ncd", {0, 3}},
      {"line past the end types at the document end", "ab\ncd", {7, 0}, U"x", "ab\ncdx", {1, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    open(c.text, c.caret);
    for (char32_t ch : c.typed) type_char(state, ch);
    EXPECT_EQ(text(), c.expected);
    EXPECT_EQ(caret(), c.expected_caret);
  }
}

TEST_F(Editing, StepOverChangesNothingElse) {
  open("ab", {0, 1});
  // Makes the pair that the next closer steps over. The undo depth and edit count are read after
  // it, because this keystroke is a real edit.
  type_char(state, U'(');
  const auto undo_depth = state.document.history.undo_stack.size();
  const auto edits = state.document.edit_count;
  state.status_text = "x";
  type_char(state, U')');
  EXPECT_EQ(text(), "a()b");
  EXPECT_EQ(caret(), (TextPosition{0, 3}));
  EXPECT_EQ(state.document.history.undo_stack.size(), undo_depth);
  EXPECT_EQ(state.document.edit_count, edits);
  EXPECT_EQ(state.status_text, "x");
}

TEST_F(Editing, OpenerWrapsSelectionAsOneUndoStep) {
  open("xabcx", {0, 4});
  // The caret starts at the selection's anchor, column 4, and the head lies before it. The wrap
  // orders the two ends itself, and the new selection runs forward and takes in both brackets:
  // from 1 to 4 + 2 = 6.
  select({0, 4}, {0, 1});  // backwards
  type_char(state, U'[');
  EXPECT_EQ(text(), "x[abc]x");
  EXPECT_EQ(caret(), (TextPosition{0, 6}));
  EXPECT_EQ(state.document.selection, (Selection{true, {0, 1}, true, {0, 6}}));
  EXPECT_EQ(state.status_text, "已修改");
  // A single undo removes both brackets and puts the caret back at 4, where it stood before the
  // wrap.
  undo_edit(state);
  EXPECT_EQ(text(), "xabcx");
  EXPECT_EQ(caret(), (TextPosition{0, 4}));

  // Across lines the caret lands just after the closer.
  open("ab\ncd\nef\ngh", {0, 0});
  select({1, 1}, {3, 1});
  type_char(state, U'{');
  EXPECT_EQ(text(), "ab\nc{d\nef\ng}h");
  EXPECT_EQ(caret(), (TextPosition{3, 2}));
}

TEST_F(Editing, SeveralCaretsTypeOnceEachAndUndoTogether) {
  open("0\n1\n2\nabcdefgh\n4", {3, 6});
  // The selections list runs parallel to the carets, so it is resized to match. The second caret
  // moves by its own x and by the one typed before it on the same line: 6 + 2 = 8.
  state.document.carets.carets = {{3, 2}, {3, 6}};
  state.document.carets.selections.resize(2);
  type_char_at_cursors(state, U'x');
  EXPECT_EQ(text(), "0\n1\n2\nabxcdefxgh\n4");
  EXPECT_EQ(state.document.carets.carets, (std::vector<TextPosition>{{3, 3}, {3, 8}}));
  EXPECT_EQ(caret(), (TextPosition{3, 6}));  // the primary caret stays
  EXPECT_EQ(state.status_text, "已在 2 个位置插入");
  undo_edit(state);
  EXPECT_EQ(text(), "0\n1\n2\nabcdefgh\n4");

  // Enter at several carets: plain breaks, each caret on the line after its own break.
  open("ab\ncd", {0, 1});
  state.document.carets.carets = {{0, 1}, {1, 1}};
  state.document.carets.selections.resize(2);
  insert_newline_indent(state);
  EXPECT_EQ(text(), "a\nb\nc\nd");
  EXPECT_EQ(state.document.carets.carets, (std::vector<TextPosition>{{1, 0}, {3, 0}}));
}

TEST_F(Editing, BackspaceAndDeleteWorkOnRawBytes) {
  struct Case {
    const char* name;
    std::string text;
    TextPosition caret;
    bool forward;
    std::string expected;
    TextPosition expected_caret;
  };
  // Well-formed characters go as a whole and ill-formed bytes one at a time, so half a sequence
  // takes two presses. The keys differ at CR LF: Backspace at column 0 removes both bytes, while
  // Delete at the line's end takes the CR first and leaves the LF. A caret inside é is moved to
  // its start, column 1, before Backspace removes the a.
  const Case cases[] = {
      {"two-byte character", "aé", {0, 3}, false, "a", {0, 1}},
      {"ill-formed byte alone", "a\xFF\xFE", {0, 3}, false, "a\xFF", {0, 2}},
      {"stray continuation byte", "\xC3\xA9\xA9", {0, 3}, false, "\xC3\xA9", {0, 2}},
      {"truncated sequence is two characters", "\xE4\xB8", {0, 2}, false, "\xE4", {0, 1}},
      {"column 0 joins CR LF lines", "ab\r\ncd", {1, 0}, false, "abcd", {0, 2}},
      {"column 0 joins LF lines", "ab\ncd", {1, 0}, false, "abcd", {0, 2}},
      {"nothing before the start", "ab", {0, 0}, false, "ab", {0, 0}},
      {"column inside a character", "aé", {0, 2}, false, "é", {0, 0}},
      {"delete a four-byte character", "😀x", {0, 0}, true, "x", {0, 0}},
      {"delete an ill-formed byte", "\xF0\x9F\x98x", {0, 0}, true, "\x9F\x98x", {0, 0}},
      {"delete at a CR LF end takes the CR", "ab\r\ncd", {0, 2}, true, "ab\ncd", {0, 2}},
      {"delete at an LF end joins", "ab\ncd", {0, 2}, true, "abcd", {0, 2}},
      {"delete at the end", "ab", {0, 2}, true, "ab", {0, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    open(c.text, c.caret);
    c.forward ? delete_at_caret(state) : backspace_at_caret(state);
    EXPECT_EQ(text(), c.expected);
    EXPECT_EQ(caret(), c.expected_caret);
    // Where the key changed nothing the history is empty, and undo must leave the text as it is.
    undo_edit(state);
    EXPECT_EQ(text(), c.text) << "undo restores the raw bytes";
  }
}

TEST_F(Editing, BackspaceAtSeveralCarets) {
  open("abc\ndé\nxy", {2, 2});
  // Mixes a plain character, a line start, a two-byte character and two carets in one place. The
  // shared pair removes one y, and both of its carets stay in the list, at column 1. For é the
  // caret goes back two bytes, from 3 to 1.
  state.document.carets.carets = {{0, 3}, {1, 0}, {1, 3}, {2, 2}, {2, 2}};
  state.document.carets.selections.resize(5);
  backspace_all_cursors(state);
  // The caret at column 0 leaves its line break alone; carets sharing a place delete once.
  EXPECT_EQ(text(), "ab\nd\nx");
  EXPECT_EQ(state.document.carets.carets, (std::vector<TextPosition>{{0, 2}, {1, 0}, {1, 1}, {2, 1}, {2, 1}}));
  // The primary caret is not among those the multi-caret Backspace moves, so it keeps its old
  // position.
  EXPECT_EQ(caret(), (TextPosition{2, 2}));
  undo_edit(state);
  EXPECT_EQ(text(), "abc\ndé\nxy");

  // Two carets on one line: the later one also moves by what the earlier one removed.
  open("abcd", {0, 4});
  // The caret at 4 loses one column to the b removed before it and one to its own d: 4 - 2 = 2.
  state.document.carets.carets = {{0, 2}, {0, 4}};
  state.document.carets.selections.resize(2);
  backspace_all_cursors(state);
  EXPECT_EQ(text(), "ac");
  EXPECT_EQ(state.document.carets.carets, (std::vector<TextPosition>{{0, 1}, {0, 2}}));
}

TEST_F(Editing, EnterCopiesIndentationAndIndentsAfterColonOrBrace) {
  struct Case {
    std::string line;
    std::string inserted;
  };
  // The new line repeats the leading white space byte for byte, tabs and wide spaces included, and
  // adds four spaces when the last non-blank character is a colon or an opening brace. Blanks
  // after the brace do not hide it, and neither does an ill-formed byte before the colon.
  const Case cases[] = {
      {"    if x:", "\n        "},
      {"fn main() {  ", "\n    "},
      {"\tx", "\n\t"},
      {"", "\n"},
      {"\xE3\x80\x80y", "\n\xE3\x80\x80"},  // an ideographic space is white space
      {"a\xFF:", "\n    "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    open(c.line, {0, c.line.size()});
    insert_newline_indent(state);
    EXPECT_EQ(text(), c.line + c.inserted);
    // The break itself is not part of the new line, so the column is the inserted length less one.
    // The ideographic space counts as three bytes.
    EXPECT_EQ(caret(), (TextPosition{1, c.inserted.size() - 1}));
  }
}

TEST_F(Editing, TabInsertsFourSpaces) {
  // The existing tab does not change what is inserted: four spaces go in at the caret, which moves
  // from 1 to 5.
  open("\tx", {0, 1});
  insert_tab_spaces(state);
  EXPECT_EQ(text(), "\t    x");
  EXPECT_EQ(caret(), (TextPosition{0, 5}));
}

TEST_F(Editing, CommentToggleByLanguage) {
  struct Case {
    LanguageId language;
    std::string line;
    std::uint64_t column;
    std::string expected;
    std::uint64_t expected_column;
  };
  // The marker includes its blank, so "//a" does not count as commented and gets a second marker.
  // It goes in at column 0, before any indentation. The caret shifts by the marker's length, 3
  // bytes for "// " and 2 for "# ", and stops at 0: column 1 less 3 gives 0.
  const Case cases[] = {
      {LanguageId::Rust, "// a", 4, "a", 1},
      {LanguageId::Rust, "//a", 3, "// //a", 6},
      {LanguageId::Rust, "    x", 0, "//     x", 3},
      {LanguageId::Rust, "// a", 1, "a", 0},
      {LanguageId::Python, "x = 1", 5, "# x = 1", 7},
      {LanguageId::Toml, "# k", 3, "k", 1},
      {LanguageId::Json, "1", 0, "// 1", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    open(c.line, {0, c.column});
    state.document.language = c.language;
    toggle_line_comment(state);
    EXPECT_EQ(text(), c.expected);
    EXPECT_EQ(caret().column, c.expected_column);
    EXPECT_EQ(state.status_text, "已切换注释");
  }
  open("# a", {0, 0});
  // A language without a line comment makes the toggle do nothing at all, even though the line
  // starts with what would be a marker elsewhere.
  state.document.language = LanguageId::Markdown;
  state.status_text = "x";
  toggle_line_comment(state);
  EXPECT_EQ(text(), "# a");
  EXPECT_EQ(state.status_text, "x");
  EXPECT_FALSE(state.document.modified);
}

TEST_F(Editing, EveryEditMarksDocumentAndItsTab) {
  open("ab", {0, 2});
  state.tabs.resize(2);
  // The active tab keeps its own copy of the modified flag and edit count, and an edit must update
  // both copies. Tab 0 is there to show that other tabs are left alone.
  state.tabs[1].kind = TabKind::Document;
  state.active_tab = 1;
  type_char(state, U'c');
  EXPECT_TRUE(state.document.modified);
  EXPECT_EQ(state.document.edit_count, 1u);
  EXPECT_TRUE(state.tabs[1].document.modified);
  EXPECT_EQ(state.tabs[1].document.edit_count, 1u);
  EXPECT_FALSE(state.tabs[0].document.modified);
  EXPECT_EQ(state.status_text, "已修改");
  const auto requests = take_repaint_requests(state.repaint_requests);
  EXPECT_EQ(requests, (std::vector<RepaintRequest>{{RepaintKind::TextLines, 0, 1}, {RepaintKind::Caret}}));

  // The active tab no longer holds a document, so its copy stays at 1 while the open document's
  // count goes on to 2.
  state.tabs[1].kind = TabKind::Settings;
  type_char(state, U'd');
  EXPECT_EQ(state.tabs[1].document.edit_count, 1u);
  EXPECT_EQ(state.document.edit_count, 2u);
}

TEST_F(Editing, AfterEditArmsTheEditDebounceTimer) {
  using namespace platform::win;
  const Hwnd window = create_fake_window({.proc = [](Hwnd, UINT, WPARAM, LPARAM) -> LRESULT { return 0; }});
  struct Case {
    const char* name;
    std::size_t size;
    bool has_path;
    bool enabled;
    std::uint32_t debounce;
    std::optional<std::uint32_t> period;
  };
  // A period of nullopt means the timer is not armed, which happens without a path, with autosave
  // off or with a debounce of 0. For the large document the 5000 ms period takes the place of the
  // configured 1000.
  const Case cases[] = {
      {"small saved document", 10, true, true, 1000, 1000},
      {"3 MB saved document takes the long debounce", 3'000'000, true, true, 1000, 5000},
      {"unsaved document", 10, false, true, 1000, std::nullopt},
      {"autosave off", 10, true, false, 1000, std::nullopt},
      {"debounce 0", 10, true, true, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The window is shared by the cases, so a timer left from the case before would hide one that
    // was not armed.
    fake_timers().kill_all(window);
    // A new document has no path, so the cases without one need no reset.
    open(std::string(c.size, 'a'));
    state.window = window;
    if (c.has_path) state.document.path = "/tmp/x.txt";
    state.auto_save.enabled = c.enabled;
    state.auto_save.debounce_ms = c.debounce;
    type_char(state, U'b');
    EXPECT_EQ(fake_timers().period(window, TIMER_EDIT_DEBOUNCE), c.period);
    EXPECT_FALSE(fake_timers().armed(window, TIMER_ACTIVITY));
  }
  destroy_window(window);
}

TEST_F(Editing, ChangeNoticeGoesToTheLanguageServerSide) {
  auto sink = std::make_unique<test::FakeLspSink>();
  // Ownership of the sink moves to the state below. The object itself stays where it is, so this
  // reference remains good for reading the notices.
  test::FakeLspSink& lsp = *sink;
  state.lsp = std::move(sink);
  struct Case {
    const char* name;
    LanguageId language;
    bool has_path;
    std::optional<std::string> language_name;
  };
  // A notice needs both a language that has a server and a path to build a URI from. Where either
  // is missing the edit still happens, but nothing is sent.
  const Case cases[] = {
      {"python", LanguageId::Python, true, "python"},
      {"typescript", LanguageId::TypeScript, true, "typescript"},
      {"go has no server", LanguageId::Go, true, std::nullopt},
      {"untitled", LanguageId::Rust, false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    lsp.notices.clear();
    open("a\xFF", {0, 2});
    state.document.language = c.language;
    if (c.has_path) state.document.path = "/w/a.src";
    type_char(state, U'b');
    if (!c.language_name) {
      EXPECT_TRUE(lsp.notices.empty());
      continue;
    }
    ASSERT_EQ(lsp.notices.size(), 1u);
    EXPECT_EQ(lsp.notices[0].language, *c.language_name);
    EXPECT_EQ(lsp.notices[0].uri, "file:///w/a.src");
    EXPECT_EQ(lsp.notices[0].text, "a\xEF\xBF\xBD" "b");  // the server gets text, the document keeps its bytes
    EXPECT_EQ(text(), "a\xFF" "b");
  }

  // Every edit that changes the text is told, pairs, Tab, paste and undo
  // too; a Delete at the end of the document changes nothing and tells nothing.
  lsp.notices.clear();
  open("x", {0, 1});
  state.document.language = LanguageId::Rust;
  state.document.path = "/w/a.rs";
  type_char(state, U'(');
  insert_tab_spaces(state);
  // Keeps the paste in an undo step of its own, so the undo takes back just the z. That gives the
  // fourth text, equal to the second.
  pause();
  clipboard.text = "z";
  paste_clipboard_text(state);
  undo_edit(state);
  std::vector<std::string> told;
  for (const test::Notice& n : lsp.notices) told.push_back(n.text);
  EXPECT_EQ(told, (std::vector<std::string>{"x()", "x(    )", "x(    z)", "x(    )"}));
  lsp.notices.clear();
  // Puts the caret at the end of "x(    )", which is seven bytes long, so Delete has nothing to
  // remove.
  state.document.caret = {0, 7};
  delete_at_caret(state);
  EXPECT_TRUE(lsp.notices.empty());

  // Frozen services are thawed instead of told.
  lsp.notices.clear();
  // Backspace is used because it still has a character to remove here, so the edit is real. The
  // thaw replaces the notice for that edit, and nothing is sent afterwards either.
  lsp.is_frozen = true;
  backspace_at_caret(state);
  EXPECT_EQ(lsp.thaws, 1);
  EXPECT_TRUE(lsp.notices.empty());
}

TEST_F(Editing, CopyTextWithStatusOnlyWhenTheClipboardTakesIt) {
  state.status_text = "x";
  // A refused copy must not claim success, so the old status has to survive it.
  clipboard.refuse = true;
  copy_text_with_status(state, "abc");
  EXPECT_EQ(state.status_text, "x");
  clipboard.refuse = false;
  copy_text_with_status(state, "abc");
  EXPECT_EQ(state.status_text, "已复制");
  EXPECT_EQ(clipboard.text, "abc");
}

}  // namespace
}  // namespace kelvra
