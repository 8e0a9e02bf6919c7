// Cut, copy and paste through the real system clipboard of the X server.
#include <gtest/gtest.h>


#include "app/editor/clipboard.h"
#include "app/editor/undo.h"
#include "app/editor_state.h"
#include "platform/win/clipboard.h"
#include "platform/win/window.h"

namespace kelvra {
namespace {

// Returns the raw bytes, so CR LF and ill-formed bytes show up unchanged.
std::string text_of(const EditorState& s) {
  return piece_table_bytes_range(s.document.buffer, 0, piece_table_text_length(s.document.buffer));
}

TEST(SystemClipboard, CutCopyAndPasteRoundTrip) {
  ASSERT_TRUE(platform::win::init_window_system()) << "no X display";

  EditorState source;
  source.document.buffer = piece_table_from_text("第一行\r\nsecond \xFF line");
  // Columns count bytes: 3 is just past the first character, 6 just past "second". The CR LF
  // between them reaches the clipboard as LF.
  source.document.selection = Selection{true, {0, 3}, true, {1, 6}};
  copy_selection(source);
  EXPECT_EQ(source.status_text, "已复制");
  EXPECT_EQ(read_clipboard_text(), "一行\nsecond");

  // Byte 7 of the second line is the lone 0xFF. The cut removes it from the document, while the
  // clipboard receives U+FFFD in its place.
  source.document.selection = Selection{true, {1, 7}, true, {1, 8}};
  cut_selection(source);
  EXPECT_EQ(source.status_text, "已剪切");
  EXPECT_EQ(text_of(source), "第一行\r\nsecond  line");
  EXPECT_EQ(read_clipboard_text(), "\xEF\xBF\xBD");

  // A separate state, so the pasted text can only have come through the system clipboard.
  EditorState target;
  target.document.buffer = piece_table_from_text("ab");
  target.document.caret = {0, 1};
  ASSERT_TRUE(platform::win::set_clipboard_text("x\ny"));
  paste_clipboard_text(target);
  EXPECT_EQ(text_of(target), "ax\nyb");
  EXPECT_EQ(target.document.caret, (TextPosition{1, 1}));
  EXPECT_EQ(target.status_text, "已粘贴");
}

}  // namespace
}  // namespace kelvra
