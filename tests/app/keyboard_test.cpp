// Typed characters, composed text, key presses and Ctrl shortcuts through
// the window procedure of a main window on a fake window.
#include <gtest/gtest.h>

#include <functional>

#include "app/editor/tree_ops.h"
#include "app/editor/undo.h"
#include "app/window/chat_images.h"
#include "app/window/mouse/content_actions.h"
#include "app/window/app_messages.h"
#include "app/window/keyboard/ctrl_shortcuts.h"
#include "app/window_timers.h"
#include "keyboard_fixture.h"

namespace kelvra::test {
namespace {

using std::chrono::seconds;

// ---- characters and composed text ----

struct CharCase {
  // Also used as the test's name suffix, so it must be unique and hold only letters, digits and
  // underscores.
  const char* name;
  std::function<void(KeyboardTest&)> setup;
  // May hold expectations of its own for states that exist only halfway through the input.
  std::function<void(KeyboardTest&)> input;
  std::string document;  // the document's text afterwards
  // Runs after the document comparison; cases that are about the document alone leave this
  // default.
  std::function<void(KeyboardTest&)> check = [](KeyboardTest&) {};
};

// The parameter is an index into char_cases(), not the case itself; the test body looks the case
// up.
class CharChainTest : public KeyboardTest, public ::testing::WithParamInterface<int> {};

// The table is built on the first call and then shared by the suite's size, the test names and the
// test bodies, so the references handed out stay valid.
const std::vector<CharCase>& char_cases() {
  static const std::vector<CharCase> cases = {
      {"SurrogatePairOnce",
       [](KeyboardTest&) {},
       [](KeyboardTest& t) {
         // The halves D83D and DE00 arrive as two messages and combine to U+1F600, whose four
         // UTF-8 bytes are the expected text.
         t.type_units(u"\xD83D");
         EXPECT_EQ(t.text(), "");  // the first half shows nothing
         t.type_units(u"\xDE00");
       },
       "\xF0\x9F\x98\x80"},
      {"LoneHalvesAreDropped", [](KeyboardTest&) {}, [](KeyboardTest& t) { t.type_units(u"\xDE00\xD83D" u"a"); },
       "a"},
      {"ControlCharactersTypeNothing", [](KeyboardTest&) {}, [](KeyboardTest& t) { t.type_units(u"\x01\x7F\x09\x0D"); },
       ""},
      {"PaletteBeforeFindBar",
       [](KeyboardTest& t) {
         // Both fields could take the character; the palette wins and the find query has to stay
         // empty.
         t.s().palette.open = true;
         t.s().find.shown = true;
         t.s().find.focused_field = 1;
       },
       [](KeyboardTest& t) { t.type("x"); }, "",
       [](KeyboardTest& t) {
         EXPECT_EQ(t.s().palette.query, "x");
         EXPECT_EQ(t.s().find.query, "");
       }},
      {"FindTypingPutsTheCaretOnTheFirstMatch",
       [](KeyboardTest& t) {
         // The caret starts at the very end, behind all three matches, so finding it at {0, 0}
         // means the search moved it.
         t.load("ab\ncab\nab", {2, 2});
         t.s().find.shown = true;
         t.s().find.focused_field = 1;
       },
       [](KeyboardTest& t) { t.type("ab"); }, "ab\ncab\nab",
       [](KeyboardTest& t) {
         EXPECT_EQ(t.s().document.caret, (TextPosition{0, 0}));
         t.type("z");  // no match any more: the caret stays
         EXPECT_EQ(t.s().document.caret, (TextPosition{0, 0}));
         EXPECT_EQ(t.s().find.query, "abz");
       }},
      {"MarkdownPreviewTypesNothingButDialogsStillTake",
       [](KeyboardTest& t) {
         t.s().document.language = LanguageId::Markdown;
         t.s().markdown_preview = true;
       },
       [](KeyboardTest& t) {
         // The same state drops the first character and takes the second once the dialog is open,
         // so an open dialog has to be considered before the preview blocks typing.
         t.type("a");
         t.s().new_project.open = true;
         t.type("b");
       },
       "", [](KeyboardTest& t) { EXPECT_EQ(t.s().new_project.name, "b"); }},
      {"DocumentNeverLoadedIsLeftAlone",
       [](KeyboardTest& t) { t.s().document.text_not_loaded = true; },
       [](KeyboardTest& t) {
         // Typed characters and the Enter, Tab and Backspace key downs arrive as different
         // messages, so each route is tried.
         t.type("a");
         t.press(win::VK_RETURN);
         t.press(win::VK_TAB);
         t.press(win::VK_BACK);
       },
       ""},
      {"CommittedTextGoesCharacterByCharacterToTheEvaluationField",
       [](KeyboardTest& t) { t.focus_eval_topic(); }, [](KeyboardTest& t) { t.compose("1", "12a"); }, "",
       [](KeyboardTest& t) {
         // The composition string "1" leaves no trace; the result string "12a" alone ends up in
         // the field.
         EXPECT_EQ(t.s().sandbox_eval.topic, "12a");
         EXPECT_FALSE(t.s().document.ime_composition);
       }},
      {"CommitWithTheFindFieldFocused",
       [](KeyboardTest& t) {
         t.s().find.shown = true;
         t.s().find.focused_field = 1;
       },
       [](KeyboardTest& t) {
         // Without a result, compose() leaves the composition open, so the state halfway through
         // can be looked at.
         t.compose("zhong");
         // The document does not show a composition meant for the find field.
         EXPECT_FALSE(t.s().document.ime_composition);
         t.compose("zhong", "中");
       },
       "", [](KeyboardTest& t) { EXPECT_EQ(t.s().find.query, "中"); }},
      {"CompositionBlocksCharactersAndKeys", [](KeyboardTest&) {},
       [](KeyboardTest& t) {
         t.compose("ni");
         EXPECT_EQ(t.s().document.ime_composition, "ni");
         // Enter would add a line break if it got through. VK_PROCESSKEY is the code Windows
         // reports for a key the input method has already handled.
         t.type("x");
         t.press(win::VK_RETURN);
         t.press(win::VK_BACK);
         t.press(win::VK_PROCESSKEY);
         EXPECT_EQ(t.text(), "");
         // The result is sent without an end message after it, so the commit itself has to clear
         // ime_composition.
         win::fake_set_ime_strings(t.hwnd, {}, "你");
         win::send_message(t.hwnd, win::WM_IME_COMPOSITION, 0, win::GCS_RESULTSTR);
       },
       "你", [](KeyboardTest& t) { EXPECT_FALSE(t.s().document.ime_composition); }},
      // The terminal holds the focus alone (the chat input set with it lets
      // go): what it does not take reaches no other field and not the document.
      {"CommitToAnUnstartedTerminalTypesNowhere",
       [](KeyboardTest& t) {
         // The panel is shown with a height, as in shell(), but no shell is put behind the
         // terminal.
         t.s().layout.bottom_panel_shown = true;
         t.s().layout.bottom_panel_height = 200;
         t.terminal().focused = true;
         t.s().ai.input_focused = true;
       },
       [](KeyboardTest& t) { t.compose("a", "好"); }, "", [](KeyboardTest& t) { EXPECT_EQ(t.s().ai.input, ""); }},
      {"AltGrIsNotCtrl", [](KeyboardTest&) {},
       [](KeyboardTest& t) {
         // Eight tabs give Ctrl+7 a target at index 6, so an active tab still at 0 proves that the
         // press was not taken as the shortcut. The brace then types normally and gains its
         // closing partner, hence "{}".
         t.s().tabs.resize(8);
         t.press('7', false, false, true);
         t.type("{");
       },
       "{}", [](KeyboardTest& t) { EXPECT_EQ(t.s().active_tab, 0u); }},
  };
  return cases;
}

TEST_P(CharChainTest, Routes) {
  const CharCase& c = char_cases()[GetParam()];
  SCOPED_TRACE(c.name);
  c.setup(*this);
  c.input(*this);
  // Compared before check runs, because a check may type further itself, as the find bar case does
  // with "z".
  EXPECT_EQ(text(), c.document);
  c.check(*this);
}

// Range leaves out its end, so the indices run from 0 to size() - 1; the lambda turns each index
// into the case's name.
INSTANTIATE_TEST_SUITE_P(Cases, CharChainTest, ::testing::Range(0, static_cast<int>(char_cases().size())),
                         [](const auto& info) { return std::string(char_cases()[info.param].name); });

// Each page kind is put on the same tab and gets a typed character, Backspace, Enter and a paste.
// The modified flag is checked beside the text because an "x" inserted and then removed by
// Backspace would leave the text right but could still mark the document as changed.
TEST_F(KeyboardTest, PagesWithoutTextKeepTypingOutOfTheirPlaceholderDocument) {
  s().tabs.clear();
  s().tabs.push_back(TabRecord{.kind = TabKind::Document});
  s().tabs.push_back(TabRecord{.kind = TabKind::SandboxEval});
  for (TabKind page : {TabKind::SandboxEval, TabKind::Settings, TabKind::Browser, TabKind::NewTab}) {
    s().tabs[1].kind = page;
    s().active_tab = 1;
    // Loaded anew for each page so that the text, the caret and the modified flag do not carry
    // over from the page before.
    load("ab", {0, 2});
    clipboard.text = "pasted";
    type("x");
    press(win::VK_BACK);
    press(win::VK_RETURN);
    press('V', true);
    EXPECT_EQ(text(), "ab") << static_cast<int>(page);
    EXPECT_FALSE(s().document.modified) << static_cast<int>(page);
  }
  // A focused evaluation field still gets the character; a document tab types.
  s().tabs[1].kind = TabKind::SandboxEval;
  s().sandbox_eval.focused_input = 0;
  type("y");
  EXPECT_EQ(s().sandbox_eval.topic, "y");
  s().sandbox_eval.focused_input = 2;
  // Only the index changes here, so the text from the loop is still in the state with the caret at
  // column 2, and "z" lands behind "ab".
  s().active_tab = 0;
  type("z");
  EXPECT_EQ(text(), "abz");
}

TEST_F(KeyboardTest, RunningTerminalGetsTypedAndCommittedCharacters) {
  auto sh = shell();
  type("l");
  compose("s", "s");
  // One write for the typed character and one for the commit; the composition string by itself
  // sends nothing.
  ASSERT_EQ(sh->writes.size(), 2u);
  EXPECT_EQ(sh->writes[0] + sh->writes[1], "ls");
  EXPECT_EQ(text(), "");
}

// ---- key downs ----

TEST_F(KeyboardTest, ModalFieldsComeBeforeThePaletteAndTheShortcuts) {
  // A focused field takes Enter before the palette, which would run its entry.
  focus_eval_topic();
  s().palette.open = true;
  press(win::VK_RETURN);
  // The focus moved from field 0 to 2 and the palette is still open, so the field used the key up.
  EXPECT_EQ(s().sandbox_eval.focused_input, 2);
  EXPECT_TRUE(s().palette.open);
  s().palette.open = false;

  // Dialogs that take every key keep Ctrl+S from saving the document.
  activate_tab(s(), 0);
  load("x");
  const auto file = files / "x.txt";
  // With a path set, Ctrl+S can write the file without asking for a name. No file after two
  // presses therefore means that neither dialog let the shortcut through, and the last press, with
  // both closed, shows that it does work in this setup.
  s().document.path = file;
  s().document.modified = true;
  s().workspace.clone.open = true;
  press('S', true);
  s().workspace.clone.open = false;
  s().new_project.open = true;
  press('S', true);
  EXPECT_FALSE(std::filesystem::exists(file));
  s().new_project.open = false;
  press('S', true);
  EXPECT_EQ(read_file(file), "x");
}

TEST_F(KeyboardTest, NewProjectPasteDropsSeparatorsAndLineBreaks) {
  s().new_project.open = true;
  s().new_project.name = "a";
  s().new_project.error = "项目已存在";
  // The letters b to f are mixed with path separators, characters that Windows file names cannot
  // hold and a CR LF pair. Only the letters are appended to the "a" already there, giving
  // "abcdef".
  clipboard.text = "b/c:d\r\ne*?\"<>|\\f";
  press('V', true);
  EXPECT_EQ(s().new_project.name, "abcdef");
  // The message was about the earlier name, so changing the name clears it.
  EXPECT_FALSE(s().new_project.error);
  press(win::VK_BACK);
  EXPECT_EQ(s().new_project.name, "abcde");
}

TEST_F(KeyboardTest, TerminalKeysByMode) {
  struct Case {
    std::uint32_t vk;
    PtyKind kind;
    // When set, the key's bytes are held in queued_input and nothing is written to the shell; when
    // clear, they are written at once and the queue stays empty.
    bool line_input;
    std::vector<std::string> sent;
    std::string queued;
  };
  // Enter is a carriage return on a pseudo terminal but a line feed over pipes. Home and End
  // become the escape sequences ESC [ H and ESC [ F.
  const Case cases[] = {
      {win::VK_RETURN, PtyKind::PseudoTerminal, false, {"\r"}, ""},
      {win::VK_RETURN, PtyKind::Pipes, false, {"\n"}, ""},
      {win::VK_TAB, PtyKind::PseudoTerminal, false, {"\t"}, ""},
      {win::VK_HOME, PtyKind::PseudoTerminal, false, {"\x1b[H"}, ""},
      {win::VK_END, PtyKind::PseudoTerminal, false, {"\x1b[F"}, ""},
      {win::VK_END, PtyKind::PseudoTerminal, true, {}, "\x1b[F"},
      {win::VK_TAB, PtyKind::PseudoTerminal, true, {}, "\t"},
      {win::VK_RETURN, PtyKind::PseudoTerminal, true, {}, "\r"},
      // Relayed by the pre-filter on their own path: not sent a second time.
      {win::VK_BACK, PtyKind::PseudoTerminal, false, {}, ""},
      {win::VK_LEFT, PtyKind::PseudoTerminal, true, {}, ""},
      {win::VK_DELETE, PtyKind::PseudoTerminal, false, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.vk << " line_input " << c.line_input);
    // A new session for each case keeps queued input from leaking into the next comparison.
    // shell() has to follow the reset because it sets up the session that the reset replaces.
    reset_terminal();
    auto sh = shell(c.kind);
    terminal().line_input = c.line_input;
    // The caret is at the start of "doc", so Enter, Tab or Delete would visibly change the text if
    // the editor handled the key too.
    load("doc");
    press(c.vk);
    EXPECT_EQ(sh->writes, c.sent);
    EXPECT_EQ(terminal().queued_input, c.queued);
    EXPECT_EQ(text(), "doc");
  }
  // PgUp is no terminal key: it scrolls the editor.
  load(std::string(200, '\n'));
  // The last case's terminal still has the focus, so a smaller scroll offset shows that the key
  // was passed on to the editor.
  s().document.scroll_y = 1000;
  press(win::VK_PRIOR);
  EXPECT_LT(s().document.scroll_y, 1000);
}

TEST_F(KeyboardTest, CaretKeys) {
  load("    x\nab\nabcdef", {0, 5});
  press(win::VK_HOME);
  EXPECT_EQ(s().document.caret.column, 4u);
  press(win::VK_HOME);
  EXPECT_EQ(s().document.caret.column, 0u);
  press(win::VK_HOME);
  EXPECT_EQ(s().document.caret.column, 4u);

  set_caret(s(), {2, 0});
  // With Shift held the anchor stays at column 0 while the head moves one column per press.
  for (int i = 0; i < 3; ++i) press(win::VK_RIGHT, false, true);
  ASSERT_TRUE(selection_counts(s().document.selection));
  EXPECT_EQ(s().document.selection.anchor, (TextPosition{2, 0}));
  EXPECT_EQ(s().document.selection.head, (TextPosition{2, 3}));
  // Left without Shift drops the selection and steps back from its head, column 3 to 2; it does
  // not jump to the selection's start.
  press(win::VK_LEFT);
  EXPECT_FALSE(selection_counts(s().document.selection));
  EXPECT_EQ(s().document.caret, (TextPosition{2, 2}));

  press(win::VK_UP);  // column clamped to the shorter line
  press(win::VK_END);
  EXPECT_EQ(s().document.caret, (TextPosition{1, 2}));
  set_caret(s(), {0, 1});
  // There is no line above the first, so Up changes nothing, not even the column.
  press(win::VK_UP);
  EXPECT_EQ(s().document.caret, (TextPosition{0, 1}));
}

TEST_F(KeyboardTest, TabTakesAnInlineSuggestionOnlyWhereItWasMade) {
  load("0\n1\n2\nabcdefg\n", {3, 6});
  s().document.inline_suggestion = InlineSuggestion{"XY", 3, 5, 1};
  press(win::VK_TAB);
  EXPECT_EQ(text(), "0\n1\n2\nabcdef    g\n");
  EXPECT_FALSE(s().document.inline_suggestion);

  load("0\n1\n2\nabcdefg\n", {3, 5});
  s().document.inline_suggestion = InlineSuggestion{"XY", 3, 5, 2};
  press(win::VK_TAB);
  EXPECT_EQ(text(), "0\n1\n2\nabcdeXYfg\n");
  // Two characters inserted at column 5 leave the caret at 7, behind them.
  EXPECT_EQ(s().document.caret, (TextPosition{3, 7}));
  // One undo removes both characters, so an accepted suggestion has to be recorded as a single
  // edit.
  undo_edit(s());
  EXPECT_EQ(text(), "0\n1\n2\nabcdefg\n");

  // Tab means nothing to the AI input: the document is left alone.
  s().ai.input_focused = true;
  press(win::VK_TAB);
  EXPECT_EQ(text(), "0\n1\n2\nabcdefg\n");
}

TEST_F(KeyboardTest, CompletionEnterInsertsTheItemLiterally) {
  CompletionPopup& c = s().lsp_editor.completion;
  const auto show = [&](lsp::CompletionItem item, std::uint64_t line, std::uint64_t column) {
    // Entry 0 is the selected one and the list is shown; line and column are the anchor, which the
    // caret's position is checked against when Enter is pressed.
    c = CompletionPopup{{std::move(item)}, 0, true, line, column};
  };
  load("x = ", {0, 4});
  // insert_text is used rather than the label, and its quotes go in unchanged, without the pairing
  // that a typed brace gets.
  show({.label = "abc", .insert_text = "\"abc\""}, 0, 4);
  press(win::VK_RETURN);
  EXPECT_EQ(text(), "x = \"abc\"");
  EXPECT_FALSE(c.shown);
  EXPECT_TRUE(c.items.empty());

  // The caret left the anchor's line: the list closes, nothing goes in.
  load("a\nb", {1, 1});
  show({.label = "zz"}, 0, 1);
  press(win::VK_RETURN);
  EXPECT_EQ(text(), "a\nb");
  EXPECT_FALSE(c.shown);
}

TEST_F(KeyboardTest, TreeBoxAndTreeFocus) {
  open_new_tab_page(s());
  s().workbench.files.shown = true;  // the box sits in the files view
  s().tree_inline_edit = TreeInlineEdit{"名字", TreeInlineEdit::Mode::NewFile};
  // Delete works like Backspace in this box: it takes the last character off whole, three UTF-8
  // bytes here.
  press(win::VK_DELETE);
  EXPECT_EQ(s().tree_inline_edit->name, "名");
  press('S', true);  // Ctrl keys do nothing while the box is open
  type("x");
  EXPECT_EQ(s().tree_inline_edit->name, "名x");
  s().tree_inline_edit.reset();

  // A folder pressed in the files view: the tree has the keys, F2 renames
  // the folder and Delete deletes it.
  std::filesystem::create_directory(files / "dir");
  // Opened only once the folder exists, so that the folder is row 0 of the tree, the row clicked
  // below.
  open_workspace();
  open_new_tab_page(s());
  frame();
  const auto [x, y] = tree_row_point(0);
  click(x, y);
  ASSERT_TRUE(s().workspace.tree_focused);
  press(win::VK_F2);
  ASSERT_TRUE(s().tree_inline_edit);
  EXPECT_EQ(s().tree_inline_edit->name, "dir");
  press(win::VK_ESCAPE);
  EXPECT_FALSE(s().tree_inline_edit);
  // No new click is needed: closing the rename box with Esc leaves the keys with the tree.
  press(win::VK_DELETE);
  EXPECT_FALSE(std::filesystem::exists(files / "dir"));
  EXPECT_EQ(s().status_text, "已删除: dir (Ctrl+Z 可撤销)");

  // On the document's tab the keys are the document's.
  activate_tab(s(), 0);
  load("ab", {0, 0});
  // Nothing here clears the tree's focus by hand; being on the document's tab is enough. F2 opens
  // no box and Delete removes the "a" after the caret.
  press(win::VK_F2);
  press(win::VK_DELETE);
  EXPECT_FALSE(s().tree_inline_edit);
  EXPECT_EQ(text(), "b");
}

TEST_F(KeyboardTest, AltKeysComeAsSystemKeys) {
  // Sent without press(), which sends WM_KEYDOWN, whereas Windows reports a key held with Alt as
  // WM_SYSKEYDOWN. The Alt state therefore also has to be released by hand below.
  win::fake_set_key_state(win::VK_MENU, true);
  EXPECT_EQ(win::send_message(hwnd, win::WM_SYSKEYDOWN, win::VK_LEFT, 0), 0);
  EXPECT_EQ(s().status_text, "返回（待实现）");
  win::send_message(hwnd, win::WM_SYSKEYDOWN, win::VK_RIGHT, 0);
  EXPECT_EQ(s().status_text, "前进（待实现）");
  // Everything else goes to the default procedure: Alt+F4 asks to close.
  win::send_message(hwnd, win::WM_SYSKEYDOWN, win::VK_F4, 0);
  win::fake_set_key_state(win::VK_MENU, false);
  win::pump_messages();
  EXPECT_FALSE(win::is_window(hwnd));
}

TEST_F(KeyboardTest, AiInputCursorAndEnter) {
  s().ai.input_focused = true;
  s().ai.input = "a中b";
  // The cursor is a byte offset. The middle character takes three bytes, so 4 lies just before
  // "b"; Left goes back over the whole character to 1, and Delete then removes all three bytes.
  s().ai.input_cursor = 4;
  press(win::VK_LEFT);
  EXPECT_EQ(s().ai.input_cursor, 1u);
  press(win::VK_DELETE);
  EXPECT_EQ(s().ai.input, "ab");
  press(win::VK_END);
  press(win::VK_BACK);
  EXPECT_EQ(s().ai.input, "a");
  press(win::VK_RETURN);
  // Sending starts the activity timer with a period of 80 milliseconds.
  EXPECT_EQ(timers.period(hwnd, TIMER_ACTIVITY), 80u);
  const auto bodies = wait_for_chat_requests(1);
  ASSERT_EQ(bodies.size(), 1u);
  // The text just sent is the last message in the request.
  EXPECT_EQ(bodies[0]["messages"].back()["content"], "a");
}

// ---- Ctrl shortcuts ----

TEST_F(KeyboardTest, TabShortcuts) {
  s().tabs.resize(3);
  s().active_tab = 2;
  std::vector<std::size_t> active;
  // With three tabs, 9 and 4 leave the active tab at 2. The keypad's 2 selects index 1, Ctrl+Tab
  // moves on to 2 and Ctrl+Shift+Tab goes back to 1.
  for (const auto& [vk, shift] : {std::pair<std::uint32_t, bool>{'9', false}, {'4', false},
                                  {win::VK_NUMPAD0 + 2, false}, {win::VK_TAB, false}, {win::VK_TAB, true}}) {
    press(vk, true, shift);
    active.push_back(s().active_tab);
  }
  EXPECT_EQ(active, (std::vector<std::size_t>{2, 2, 1, 2, 1}));
  s().tabs.resize(1);
  s().active_tab = 0;
  press(win::VK_TAB, true);
  EXPECT_EQ(s().active_tab, 0u);
}

TEST_F(KeyboardTest, FontAndImageZoom) {
  // 72 is the largest size, so zooming in leaves it there and zooming out goes down one pixel to
  // 71. Ctrl+0 returns to 14.
  set_font_size(s().editor_font, 72);
  press(win::VK_OEM_PLUS, true);
  EXPECT_EQ(s().status_text, "字体大小: 72.0 px");
  press(win::VK_SUBTRACT, true);
  EXPECT_EQ(s().status_text, "字体大小: 71.0 px");
  press('0', true);
  EXPECT_EQ(s().status_text, "字体大小: 14.0 px");

  open_file("p.png", rgba_to_png(std::vector<std::uint8_t>(4, 200), 1, 1).value());
  ASSERT_EQ(s().document.language, LanguageId::Image);
  float& zoom = s().workbench.image.zoom;
  // The image zoom is kept between 0.1 and 10: a step up from 9.95 ends at 10 and a step down from
  // 0.15 ends at 0.1.
  zoom = 9.95f;
  press(win::VK_OEM_PLUS, true);
  EXPECT_FLOAT_EQ(zoom, 10.0f);
  zoom = 0.15f;
  press(win::VK_OEM_MINUS, true);
  EXPECT_FLOAT_EQ(zoom, 0.1f);
  // Still 14 from the Ctrl+0 above: while an image is open the same shortcuts leave the font
  // alone.
  EXPECT_EQ(s().editor_font.size, 14.0f);
}

TEST_F(KeyboardTest, BottomPanelHeights) {
  struct Case {
    float window_height, panel;
  };
  // The panel gets half the height left between the bars, at least 100, but no more than there is.
  // With 28 + 16 taken off, 300 leaves 256 and gives 128; 150 leaves 106, whose half, 53, is
  // raised to 100; 90 leaves 46, which caps the result.
  for (const Case& c : {Case{300, 128}, Case{150, 100}, Case{90, 46}}) {
    WindowLayout& l = s().layout;
    l.height = c.window_height;
    l.title_bar_height = 28;
    l.status_bar_height = 16;
    l.menu_bar_shown = false;
    // Ctrl+J toggles, so the panel has to be hidden again before each case.
    l.bottom_panel_shown = false;
    press('J', true);
    EXPECT_TRUE(l.bottom_panel_shown);
    EXPECT_FLOAT_EQ(l.bottom_panel_height, c.panel) << c.window_height;
    EXPECT_TRUE(terminal().focused);
    EXPECT_EQ(s().status_text, "底部面板已打开 (Ctrl+J 关闭)");
    EXPECT_EQ(timers.period(hwnd, TIMER_ANIMATION), 16u);
  }
  // The panel opened by Ctrl+J is closed by the other shortcut, and its height is 0 at once,
  // without waiting for a timer tick.
  press(win::VK_OEM_3, true);
  EXPECT_FALSE(s().layout.bottom_panel_shown);
  EXPECT_EQ(s().layout.bottom_panel_height, 0);
  EXPECT_FALSE(terminal().focused);
  EXPECT_EQ(s().status_text, "终端已关闭");
  // The shell Ctrl+J started still needs the tick after its panel is hidden.
  ASSERT_TRUE(terminal().running);
  EXPECT_TRUE(timers.armed(hwnd, TIMER_ANIMATION));
}

TEST_F(KeyboardTest, UndoChoosesTheTreeDeleteWhileItIsFresh) {
  write_file(files / "gone.txt", "gone");
  open_workspace();
  // The node is looked up on each call because the file is deleted and restored in between. A
  // failing ASSERT leaves only this lambda; the test itself goes on.
  const auto delete_file = [&] {
    const auto node = find_node_by_path(s(), files / "gone.txt");
    ASSERT_TRUE(node);
    delete_tree_item(s(), *node);
    ASSERT_FALSE(std::filesystem::exists(files / "gone.txt"));
  };
  load("", {0, 0});
  type("a");
  delete_file();
  // The test's clock is moved rather than waited for. One second after a delete still counts as
  // fresh, three seconds no longer do.
  clock.advance(seconds(1));
  press('Z', true);  // a second after the delete: the file comes back, the typing stays
  EXPECT_TRUE(std::filesystem::exists(files / "gone.txt"));
  EXPECT_EQ(text(), "a");

  delete_file();
  clock.advance(seconds(3));
  press('Z', true);  // three seconds on: the editor's last edit goes first
  EXPECT_EQ(text(), "");
  EXPECT_FALSE(std::filesystem::exists(files / "gone.txt"));
  press('Z', true);  // then, with nothing left to undo in the editor, the delete
  EXPECT_TRUE(std::filesystem::exists(files / "gone.txt"));
}

TEST_F(KeyboardTest, CtrlDAddsTheNextOccurrences) {
  // The caret stands inside the first "foo", and that word is what gets searched for. The status
  // counts the added carets, 1 and then 2, while the list also holds the original, which makes 3.
  // A new caret sits at the start of its match, {2, 2}, with the selection's head at the end, {2,
  // 5}.
  load("foo bar\nfoo\nx foo", {0, 1});
  press('D', true);
  EXPECT_EQ(s().status_text, "已添加光标（共 1 处）");
  EXPECT_EQ(s().document.selection.anchor, (TextPosition{1, 0}));
  press('D', true);
  EXPECT_EQ(s().status_text, "已添加光标（共 2 处）");
  EXPECT_EQ(s().document.caret, (TextPosition{2, 2}));
  EXPECT_EQ(s().document.selection.head, (TextPosition{2, 5}));
  EXPECT_EQ(s().document.carets.carets.size(), 3u);
  // At the document's end there is nothing further: nothing changes.
  press('D', true);
  EXPECT_EQ(s().document.carets.carets.size(), 3u);
  // A caret on a blank adds nothing.
  load("a b", {0, 1});
  // Emptied first, so that an empty status afterwards proves that the press reported nothing.
  s().status_text.clear();
  press('D', true);
  EXPECT_EQ(s().status_text, "");
  // There is no second "ab" to find, so the one caret stays alone.
  load("ab", {0, 2});
  press('D', true);
  EXPECT_EQ(s().document.carets.carets.size(), 1u);
}

TEST_F(KeyboardTest, FindBarShortcuts) {
  load(std::string(250, 'q') + " needle", {0, 0});
  // A selection of 250 characters is too long to become the query, so "old" stays. The six letters
  // of "needle", columns 251 to 257, are taken.
  s().document.selection = Selection{true, {0, 0}, true, {0, 250}};
  s().find.query = "old";
  press('F', true);
  EXPECT_TRUE(s().find.shown);
  EXPECT_EQ(s().find.focused_field, 1);
  EXPECT_EQ(s().find.query, "old");
  s().document.selection = Selection{true, {0, 251}, true, {0, 257}};
  // The second Ctrl+F hides the bar, yet still takes the selected text over as the query.
  press('F', true);
  EXPECT_FALSE(s().find.shown);
  EXPECT_EQ(s().find.query, "needle");
  press('H', true);
  EXPECT_TRUE(s().find.shown);
  EXPECT_TRUE(s().find.replace_row_shown);
  press(win::VK_ESCAPE);
  EXPECT_FALSE(s().find.shown);
}

TEST_F(KeyboardTest, ClipboardShortcutsFollowTheFocus) {
  load("hello", {0, 0});
  press('A', true);
  press('C', true);
  EXPECT_EQ(clipboard.text, "hello");
  // Moves to the end and drops the selection left by Ctrl+A, which the paste below would otherwise
  // replace.
  press(win::VK_END, true);
  press('V', true, true);  // the preview toggle (nothing for plain text) and no paste, as its menu item
  EXPECT_EQ(text(), "hello");
  EXPECT_FALSE(s().markdown_preview);
  press('V', true);
  EXPECT_EQ(text(), "hellohello");
  auto sh = shell();
  // With the keyboard in the shell the same shortcuts act on it: paste sends the clipboard's text,
  // and Ctrl+C sends byte 3, the interrupt, in place of copying.
  press('V', true);
  press('C', true);
  EXPECT_EQ(sh->writes, (std::vector<std::string>{"hello", "\x03"}));
  EXPECT_EQ(s().status_text, "终端已中断 (Ctrl+C)");
  EXPECT_EQ(text(), "hellohello");
}

TEST_F(KeyboardTest, DialogShortcutsWaitForTheStateAndAskWithoutHoldingIt) {
  std::vector<std::string> asked;
  bool held = false;
  deferred_dialogs().pick_folder = [&](win::Hwnd h, const std::string& title) -> std::optional<std::filesystem::path> {
    asked.push_back(title);
    // Looked up from inside the callback, the moment when a real dialog would run its own message
    // loop and the window procedure would need to borrow the state.
    held = state_borrowed(window_state_cell(h));
    return "/tmp/proj";
  };
  deferred_dialogs().pick_save_path = [&](win::Hwnd, const std::string& title,
                                          const std::string& name) -> std::optional<std::filesystem::path> {
    asked.push_back(title + " " + name);
    return std::nullopt;
  };
  // Trust is refused, so picking a folder ends with the cancelled status.
  trust_question() = [](win::Hwnd, const std::string&) { return false; };
  press('K', true);
  EXPECT_TRUE(asked.empty());  // posted, not shown inside the key handler
  win::pump_messages();
  EXPECT_EQ(s().status_text, "已取消打开不受信任的工作区");
  // The document has no path yet, so plain Ctrl+S asks for one just as Ctrl+Shift+S does. Both
  // requests wait in the queue and are asked in the order pressed; the empty result stands for a
  // cancelled dialog.
  press('S', true);
  press('S', true, true);
  win::pump_messages();
  EXPECT_EQ(asked, (std::vector<std::string>{"打开文件夹", "保存文件 untitled.txt", "另存为 untitled.txt"}));
  EXPECT_FALSE(held);
}

}  // namespace
}  // namespace kelvra::test

namespace kelvra::test {
namespace {

TEST_F(KeyboardTest, RelayedArrowReadsTheLowHalfOfItsDirection) {
  auto sh = shell();
  // The low 32 bits of the first message are 1, down; the last one's are 0, up. The 4 between them
  // is outside the directions 0 to 3 and writes nothing, so three messages give two writes.
  win::send_message(hwnd, WM_APP_TERMINAL_ARROW, (win::WPARAM{1} << 32) | 1, 0);
  win::send_message(hwnd, WM_APP_TERMINAL_ARROW, 4, 0);
  win::send_message(hwnd, WM_APP_TERMINAL_ARROW, win::WPARAM{1} << 32, 0);
  EXPECT_EQ(sh->writes, (std::vector<std::string>{"\x1b[B", "\x1b[A"}));
  EXPECT_TRUE(win::fake_paint_pending(hwnd));
}

}  // namespace
}  // namespace kelvra::test

namespace kelvra::test {
namespace {

// The history window's fields: a blank rename is refused with its reason;
// the search box loses the focus on Esc; Esc with neither closes the window.
TEST_F(KeyboardTest, HistoryWindowKeys) {
  EditorState& st = s();
  st.ai.history_open = true;
  st.ai.rename_target = "conv-1";
  type("  ");
  EXPECT_EQ(st.ai.rename_text, "  ");
  press(win::VK_RETURN);
  EXPECT_EQ(st.status_text, "标题不能为空");
  st.ai.history_search_focused = true;
  type("ab");
  // Left puts the cursor between "a" and "b", so Backspace takes the "a" and leaves "b".
  press(win::VK_LEFT);
  press(win::VK_BACK);
  EXPECT_EQ(st.ai.history_search, "b");
  press(win::VK_ESCAPE);
  EXPECT_FALSE(st.ai.history_search_focused);
  EXPECT_TRUE(st.ai.history_open);
  press(win::VK_ESCAPE);
  EXPECT_FALSE(st.ai.history_open);
}

TEST_F(KeyboardTest, PanelAndPaletteShortcuts) {
  EditorState& st = s();
  std::vector<std::string> queries;
  // The three shortcuts open the same palette and differ only in the query they start it with:
  // nothing, ">" or ":". Esc closes it each time so that the next one starts without it.
  for (const auto& [vk, shift] : {std::pair<std::uint32_t, bool>{'P', false}, {'P', true}, {'G', false}}) {
    press(vk, true, shift);
    EXPECT_TRUE(st.palette.open);
    queries.push_back(st.palette.query);
    press(win::VK_ESCAPE);
    EXPECT_FALSE(st.palette.open);
  }
  EXPECT_EQ(queries, (std::vector<std::string>{"", ">", ":"}));

  st.layout.right_panel_shown = false;
  // A stored width of 0 would open an invisible panel; it is replaced by 320.
  st.layout.right_panel_width = 0;
  press('A', true, true);
  EXPECT_TRUE(st.layout.right_panel_shown);
  EXPECT_EQ(st.layout.right_panel_width, 320.0f);
  EXPECT_EQ(st.status_text, "AI 面板已打开");

  st.layout.sidebar_shown = false;
  // With the sidebar hidden and set to another panel, Ctrl+Shift+E has to do two things: show it
  // and switch it to the explorer. The target width of 200 is held by the slide.
  st.side_panel = SidePanel::AiAssistant;
  press('E', true, true);
  EXPECT_TRUE(st.layout.sidebar_shown);
  ASSERT_TRUE(st.layout.sidebar_slide);
  EXPECT_EQ(st.layout.sidebar_slide->to_width, 200.0f);
  EXPECT_EQ(st.side_panel, SidePanel::Explorer);
  EXPECT_EQ(st.status_text, "已切换到工作区");

  // Ctrl+Space asks only for the languages with a server, for a saved file.
  load("{}", {0, 1});
  st.document.language = LanguageId::Json;
  // The path meets the saved-file condition, so the language alone holds the request back. The
  // caret is at column 1, so an anchor column still at 0 shows that no request position was
  // recorded.
  st.document.path = "/tmp/a.json";
  press(win::VK_SPACE, true);
  EXPECT_FALSE(st.lsp_editor.completion.shown);
  EXPECT_EQ(st.lsp_editor.completion.anchor_column, 0u);
}

TEST_F(KeyboardTest, WordAndDocumentMoves) {
  load("one two three\nlast line", {0, 0});
  // The second jump stops at column 7, right after "two" and before the blank that follows it.
  press(win::VK_RIGHT, true, true);
  press(win::VK_RIGHT, true, true);
  EXPECT_EQ(selected_text(s()), "one two");
  press(win::VK_LEFT, true);
  EXPECT_FALSE(selection_counts(s().document.selection));
  press(win::VK_END, true);
  EXPECT_EQ(s().document.caret, (TextPosition{1, 9}));
  press(win::VK_HOME, true);
  EXPECT_EQ(s().document.caret, (TextPosition{0, 0}));
  press(win::VK_DOWN, true, false, true);  // Ctrl+Alt+Down: a caret below
  EXPECT_EQ(s().document.carets.carets.size(), 2u);
  press(win::VK_DOWN, true);  // Ctrl+Down alone does nothing
  EXPECT_EQ(s().document.carets.carets.size(), 2u);
}

}  // namespace
}  // namespace kelvra::test
