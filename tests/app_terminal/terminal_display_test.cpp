// The real main window with the terminal shown in its bottom panel and a
// real shell behind it: typed lines run, their output (a CJK word and a
// coloured one) is drawn without escape residue, and the shell does not
// outlive the window. The frame is kept as a screenshot.
#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <thread>

#include "app/editor/ai_window_hooks.h"
#include "app/editor_state.h"
#include "app/state_cell.h"
#include "app/terminal/terminal_window.h"
#include "app/window/lifecycle.h"
#include "app/window/main_window.h"
#include "platform/gfx/cairo_target.h"
#include "platform/win/backend.h"
#include "platform/win/ime.h"
#include "platform/win/window.h"
#include "support/glib_pump.h"
#include "support/test_support.h"
#include "terminal_fixture.h"

namespace kelvra::test {
namespace {

namespace win = platform::win;

bool pump_until(const std::function<bool()>& done, int timeout_ms = 20000) {
  return kelvra::test::pump_glib_until(done, timeout_ms);
}

EditorState& state_of(win::Hwnd h) { return *window_state_cell(h)->state; }

bool has_line(const EditorState& s, std::string_view text) {
  const auto& lines = s.terminal.screen.lines;
  return std::find(lines.begin(), lines.end(), text) != lines.end();
}

bool at_prompt(const EditorState& s) {
  const auto& lines = s.terminal.screen.lines;
  return !lines.empty() && (lines.back().ends_with("$ ") || lines.back().ends_with("# "));
}

std::string all_lines(const EditorState& s) {
  std::string out;
  for (const auto& line : s.terminal.screen.lines) out += "[" + line + "]\n";
  return out;
}

// Counts pixels of a row band that are much brighter than the panel's
// near-black background: drawn text.
int bright_pixels(const platform::gfx::CairoRenderTarget& back, std::uint32_t x0, std::uint32_t x1, std::uint32_t y0,
                  std::uint32_t y1) {
  int n = 0;
  for (std::uint32_t y = y0; y < y1; ++y)
    for (std::uint32_t x = x0; x < x1; ++x) {
      const std::uint32_t p = back.pixel(x, y);
      const int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
      n += std::max({r, g, b}) > 96;
    }
  return n;
}

TEST(TerminalDisplay, ShellOutputInTheBottomPanel) {
  UserDirsSandbox dirs;
  TempDir workspace;
  ScopedEnv shell_env{"SHELL", "/bin/sh"};
  win::set_program_class("KelvraEditor");
  ASSERT_TRUE(win::init_window_system()) << "no X display";
  live_window_count().store(0);

  const win::Hwnd h = create_main_window(real_window_options(false));
  ASSERT_TRUE(pump_until([&] { return win::capture_window(h).has_value(); })) << "the window never mapped";
  {
    // What Ctrl+J does: the panel opens with the keyboard on the terminal
    // and the shell starting.
    EditorState& s = state_of(h);
    s.workspace.root = workspace.path();  // the shell starts there
    s.layout.bottom_panel_shown = true;
    s.layout.bottom_panel_height = 300;
    s.terminal.focused = true;
    set_terminal_input_mode(s, true);
    ensure_terminal_shell(s);
    win::invalidate_rect(h);
  }
  // Keys go to the shell as they are, past no input method.
  EXPECT_FALSE(win::ime_get_open_status(h));
  ASSERT_TRUE(pump_until([&] {
    const EditorState& s = state_of(h);
    return s.terminal.conpty && !s.terminal.line_input && at_prompt(s);
  })) << all_lines(state_of(h));
  {
    EditorState& s = state_of(h);
    for (char c : std::string_view("printf '\\344\\275\\240\\345\\245\\275 \\033[32mgreen\\033[0m\\n'; echo hello"))
      terminal_send_char(s.terminal, static_cast<unsigned char>(c));
    ASSERT_TRUE(terminal_edit_key(s, win::VK_RETURN));
  }
  ASSERT_TRUE(pump_until([&] { return has_line(state_of(h), "你好 green") && has_line(state_of(h), "hello"); }))
      << all_lines(state_of(h));
  // The panel took the view's size for the shell.
  EXPECT_TRUE(state_of(h).terminal.size_synced);
  EXPECT_GT(state_of(h).terminal.size.cols, 80);

  // Let the tick draw the last output.
  pump_until([] { return false; }, 300);
  auto* back = dynamic_cast<platform::gfx::CairoRenderTarget*>(state_of(h).render.target.target.get());
  ASSERT_NE(back, nullptr);
  {
    const EditorState& s = state_of(h);
    const LayoutRect panel = bottom_panel_rect(s.layout);
    const float scale = s.layout.scale;
    const auto px = [&](float v) { return static_cast<std::uint32_t>(v * scale); };
    // The first terminal rows hold text; the panel below the last line is dark.
    EXPECT_GT(bright_pixels(*back, px(panel.x + 10), px(panel.x + 400), px(panel.y + 32), px(panel.y + 96)), 50);
    EXPECT_EQ(bright_pixels(*back, px(panel.x + 10), px(panel.x + 400), px(panel.y + panel.height - 30),
                            px(panel.y + panel.height - 8)),
              0);
  }
  const std::filesystem::path out = KELVRA_TEST_OUTPUT_DIR;
  std::filesystem::create_directories(out);
  ASSERT_TRUE(back->write_png(out / "terminal.png"));

  ASSERT_EQ(child_processes().size(), 1u);
  win::destroy_window(h);
  pump_until([&] { return !win::is_window(h); });
  EXPECT_TRUE(child_processes().empty()) << "the shell outlived its window";
  win::detail::clear_quit();
  for (std::thread& t : take_loader_threads()) t.join();
  reset_chat_window_hooks();
}

}  // namespace
}  // namespace kelvra::test
