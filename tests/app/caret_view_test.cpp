// The editor's view follows the caret while the user types, moves the caret
// with the keys and edits: its line and its column stay inside the text area
// the window draws. Through a main window on a fake window with the input
// wiring the program installs.
#include <gtest/gtest.h>

#include <string>

#include "app/editor/cursor.h"
#include "app/editor/editing.h"
#include "app/editor/viewport.h"
#include "app/window/input_hooks.h"
#include "app/window/input_wiring.h"
#include "app/window/keyboard/char_input.h"
#include "shell_fixture.h"

namespace kelvra::test {
namespace {

class CaretViewTest : public ShellTest {
 protected:
  CaretViewTest() {
    reset_input_hooks();
    reset_char_join();
    install_window_input_hooks();
    hwnd = open();
    EditorState& st = s();
    std::string text;
    for (int i = 0; i < 2000; ++i) text += "int value_" + std::to_string(i) + " = 0;\n";
    st.tabs.clear();
    st.tabs.push_back(TabRecord{.kind = TabKind::Document});
    st.active_tab = 0;
    st.document = new_document_state();
    st.document.buffer = piece_table_from_text(std::move(text));
    set_caret(st, {0, 0});
  }
  ~CaretViewTest() override { reset_input_hooks(); }

  EditorState& s() { return state_of(hwnd); }
  void key(std::uint32_t vk) { win::send_message(hwnd, win::WM_KEYDOWN, vk, 0); }
  void type(std::string_view ascii) {
    for (char c : ascii) win::send_message(hwnd, win::WM_CHAR, static_cast<unsigned char>(c), 0);
  }

  // The caret's cell, from the text area's left edge and the view's top.
  float caret_x() {
    const DocumentState& d = s().document;
    const std::string line = piece_table_line_bytes(d.buffer, d.caret.line).value_or(std::string());
    return s().editor_font.cell_width * static_cast<float>(line.substr(0, d.caret.column).size()) - d.scroll_x;
  }
  bool column_shown() { return caret_x() >= 0 && caret_x() + 2 <= editor_text_width(s()); }
  bool line_shown() {
    const DocumentState& d = s().document;
    const float top = static_cast<float>(d.caret.line) * s().editor_font.line_height - d.scroll_y;
    return top >= 0 && top + s().editor_font.line_height <= editor_view_height(s());
  }

  win::Hwnd hwnd{};
};

TEST_F(CaretViewTest, TypingPastTheRightEdgeAndHomeEndKeepTheColumnInView) {
  ASSERT_GT(editor_text_width(s()), 0);
  key(win::VK_END);
  type(std::string(80, 'x'));
  EXPECT_GT(s().document.scroll_x, 0);
  EXPECT_TRUE(column_shown()) << caret_x();
  // Room to spare beyond the caret, not the bare caret at the edge.
  EXPECT_LE(caret_x() + 2 * s().editor_font.cell_width, editor_text_width(s()));

  key(win::VK_HOME);
  EXPECT_EQ(s().document.caret.column, 0u);
  EXPECT_FLOAT_EQ(s().document.scroll_x, 0);
  key(win::VK_END);
  EXPECT_TRUE(column_shown());
  // Backspaces back to a short line bring the view back left.
  for (int i = 0; i < 80; ++i) key(win::VK_BACK);
  key(win::VK_DOWN);
  key(win::VK_HOME);
  EXPECT_TRUE(column_shown());
  EXPECT_FLOAT_EQ(s().document.scroll_x, 0);
}

TEST_F(CaretViewTest, ReturnOnTheLastVisibleLineScrollsItIntoTheDrawnArea) {
  // The bottom panel lies under the chat, not under the editor: the editor's
  // area keeps its height.
  s().layout.bottom_panel_shown = true;
  s().layout.bottom_panel_height = 240;
  const float lh = s().editor_font.line_height;
  const auto last_visible = static_cast<std::uint64_t>(editor_view_height(s()) / lh) - 1;
  set_caret(s(), {last_visible, 0});
  ASSERT_TRUE(line_shown());
  for (int i = 0; i < 3; ++i) {
    key(win::VK_RETURN);
    EXPECT_TRUE(line_shown()) << "line " << s().document.caret.line + 1;
  }
  EXPECT_GT(s().document.scroll_y, 0);
  type("abc");
  EXPECT_TRUE(line_shown());
}

}  // namespace
}  // namespace kelvra::test
