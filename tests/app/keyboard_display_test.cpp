// The real main window under the X server, typed into with XTest: plain
// keys, a character composed in the input method, the clipboard shortcuts
// through the system clipboard, the font zoom and the bottom panel.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "../platform_win/x_damage.h"
#include "../platform_win/xtest_input.h"
#include "x_window.h"
#include "app/render/damage.h"
#include "app/editor/clipboard.h"
#include "app/editor/editing.h"
#include "app/editor/tabs.h"
#include "app/editor_state.h"
#include "app/window/lifecycle.h"
#include "app/window/main_window.h"
#include "platform/gfx/image.h"
#include "platform/win/backend.h"
#include "platform/win/window.h"
#include "support/glib_pump.h"
#include "support/test_support.h"

namespace kelvra::test {
namespace {

namespace win = platform::win;

constexpr unsigned long kControlL = 0xffe3, kShiftL = 0xffe1, kSpace = 0x20, kEnd = 0xff57, kEqual = 0x3d;

class KeyboardDisplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The toolkit's own input method: Ctrl+Shift+U and hex digits compose a
    // character without an input-method daemon.
    setenv("GTK_IM_MODULE", "gtk-im-context-simple", 1);
    ASSERT_TRUE(win::init_window_system()) << "no X display";
    ASSERT_TRUE(xtest_input::open());
    live_window_count().store(0);
    hwnd = create_main_window(real_window_options(false));
    ASSERT_NE(hwnd, win::Hwnd::None);
    ASSERT_TRUE(pump_glib_until([&] { return win::capture_window(hwnd).has_value(); }, 5000));
    win::set_focus(hwnd);
    ASSERT_TRUE(pump_glib_until([&] { return win::get_focus() == hwnd; }, 5000)) << "no focus";
    EditorState& s = state();
    new_empty_tab(s);  // keys reach a document its tab shows
    s.status_text.clear();
  }
  void TearDown() override {
    if (win::is_window(hwnd)) win::destroy_window(hwnd);
    pump_glib_until([] { return false; }, 100);
    win::detail::clear_quit();
    for (std::thread& t : take_loader_threads()) t.join();
    xtest_input::close();
  }

  EditorState& state() { return *window_state_cell(hwnd)->state; }
  std::string text() {
    const PieceTable& b = state().document.buffer;
    return piece_table_bytes_range(b, 0, piece_table_text_length(b));
  }
  void tap(unsigned long sym) {
    xtest_input::key(sym, true);
    xtest_input::key(sym, false);
  }
  void chord(std::initializer_list<unsigned long> mods, unsigned long sym) {
    for (auto m : mods) xtest_input::key(m, true);
    tap(sym);
    for (auto m : mods) xtest_input::key(m, false);
  }
  void screenshot(const char* name) {
    win::invalidate_rect(hwnd);
    win::update_window(hwnd);
    pump_glib_until([] { return false; }, 150);
    auto shot = win::capture_window(hwnd);
    ASSERT_TRUE(shot);
    const std::filesystem::path out = KELVRA_TEST_OUTPUT_DIR;
    std::filesystem::create_directories(out);
    ASSERT_TRUE(platform::gfx::write_png(*shot, out / name));
  }

  UserDirsSandbox dirs;
  win::Hwnd hwnd = win::Hwnd::None;
};

TEST_F(KeyboardDisplayTest, TypingComposingClipboardZoomAndPanel) {
  for (char c : std::string("hello")) tap(static_cast<unsigned long>(c));
  ASSERT_TRUE(pump_glib_until([&] { return text() == "hello"; }, 5000)) << text();
  EXPECT_EQ(state().document.caret, (TextPosition{0, 5}));
  screenshot("keyboard_typed_hello.png");

  // Ctrl+Shift+U, 4e2d, space: U+4E2D through the input method's composition.
  chord({kControlL, kShiftL}, 'u');
  for (char c : std::string("4e2d")) tap(static_cast<unsigned long>(c));
  ASSERT_TRUE(pump_glib_until([&] { return state().document.ime_composition.has_value(); }, 5000));
  EXPECT_EQ(text(), "hello");  // nothing typed while composing
  screenshot("keyboard_composing.png");
  tap(kSpace);
  ASSERT_TRUE(pump_glib_until([&] { return text() == "hello\xE4\xB8\xAD"; }, 5000)) << text();
  EXPECT_FALSE(state().document.ime_composition);
  screenshot("keyboard_composed_zhong.png");

  // Select all, copy through the system clipboard, paste at the end.
  chord({kControlL}, 'a');
  chord({kControlL}, 'c');
  ASSERT_TRUE(pump_glib_until([&] { return read_clipboard_text() == "hello\xE4\xB8\xAD"; }, 5000));
  chord({kControlL}, kEnd);
  chord({kControlL}, 'v');
  ASSERT_TRUE(pump_glib_until([&] { return text() == "hello\xE4\xB8\xAD" "hello\xE4\xB8\xAD"; }, 5000)) << text();
  EXPECT_EQ(state().status_text, "已粘贴");
  screenshot("keyboard_clipboard_paste.png");

  const float before = state().editor_font.size;
  chord({kControlL}, kEqual);
  ASSERT_TRUE(pump_glib_until([&] { return state().editor_font.size == before + 1; }, 5000));
  EXPECT_TRUE(state().status_text.starts_with("字体大小: ")) << state().status_text;
  chord({kControlL}, 'j');
  ASSERT_TRUE(pump_glib_until([&] { return state().layout.bottom_panel_shown; }, 5000));
  EXPECT_GE(state().layout.bottom_panel_height, 100.0f);
  EXPECT_EQ(state().status_text, "底部面板已打开 (Ctrl+J 关闭)");
  screenshot("keyboard_zoom_and_bottom_panel.png");
}

// A character typed at the caret, on the view's first row, puts on screen
// what it changed in the editor column and the status bar at the window's
// foot, each apart: not the box around both.
TEST_F(KeyboardDisplayTest, ATypedCharacterRedrawsOnlyWhatItChanged) {
  win::invalidate_rect(hwnd);
  tap('a');
  ASSERT_TRUE(pump_glib_until([&] { return text() == "a"; }, 5000)) << text();
  pump_glib_until([] { return false; }, 200);
  ASSERT_TRUE(x_damage::watch("Kelvra"));
  tap('b');
  ASSERT_TRUE(pump_glib_until([&] { return text() == "ab"; }, 5000)) << text();
  pump_glib_until([] { return false; }, 200);
  const auto drawn = x_damage::take();
  x_damage::close();
  ASSERT_FALSE(drawn.empty()) << "the key never reached the screen";
  const FrameRegions r = frame_regions(state());
  const float scale = state().layout.scale;
  auto inside = [&](const x_damage::Rect& d, const LayoutRect& l) {
    return d.x >= static_cast<int>(l.x * scale) && d.y >= static_cast<int>(l.y * scale) &&
           d.x + d.width <= static_cast<int>((l.x + l.width) * scale + 0.5f) &&
           d.y + d.height <= static_cast<int>((l.y + l.height) * scale + 0.5f);
  };
  for (const auto& d : drawn)
    EXPECT_TRUE(inside(d, r.right) || inside(d, r.status_bar))
        << d.x << "," << d.y << " " << d.width << "x" << d.height;
}

// The focus going to another window and coming back puts on screen only
// what it changes: the carets, hidden and shown again. Nothing else of the
// window is drawn anew.
TEST_F(KeyboardDisplayTest, LosingOrTakingTheFocusRedrawsOnlyTheCarets) {
  for (char c : std::string("focus")) tap(static_cast<unsigned long>(c));
  ASSERT_TRUE(pump_glib_until([&] { return text() == "focus"; }, 5000)) << text();
  // Another program's window, away from ours, to take the focus.
  win::WindowConfig other;
  other.title = "Other";
  other.x = 1800;
  other.y = 1000;
  other.width = other.height = 60;
  other.proc = [](win::Hwnd h, win::UINT m, win::WPARAM w, win::LPARAM l) { return win::def_window_proc(h, m, w, l); };
  const auto away = win::create_window(other);
  ASSERT_TRUE(away);
  win::show_window(*away, win::SW_SHOW);
  pump_glib_until([] { return false; }, 300);

  const float scale = state().layout.scale;
  const auto caret_pixels = [&] {
    // Each caret place grown by a pixel on every side for rounding.
    long n = 0;
    for (const LayoutRect& r : state().frame.blink.editor)
      n += static_cast<long>((r.width * scale + 2) * (r.height * scale + 2));
    return n;
  };
  for (const bool leaving : {true, false}) {
    SCOPED_TRACE(leaving ? "losing the focus" : "taking it back");
    const long carets = caret_pixels();
    ASSERT_GT(carets, 0);
    ASSERT_TRUE(x_damage::watch("Kelvra"));
    const auto target = x_window::find_own_window(leaving ? "Other" : "Kelvra");
    ASSERT_TRUE(target);
    ASSERT_TRUE(x_window::give_focus(target->id));
    ASSERT_TRUE(pump_glib_until([&] { return (win::get_focus() == hwnd) != leaving; }, 5000));
    pump_glib_until([] { return false; }, 300);
    const auto drawn = x_damage::take();
    x_damage::close();
    long area = 0;
    for (const auto& d : drawn) area += static_cast<long>(d.width) * d.height;
    EXPECT_LE(area, carets) << drawn.size() << " rectangles drawn";
    EXPECT_EQ(state().power.window_focused, !leaving);
  }
  win::destroy_window(*away);
}

}  // namespace
}  // namespace kelvra::test
