// The real main window under the X server with the real Python server: a
// trusted file holding "pri", Ctrl+Space typed with XTest shows the
// completion popup at the caret, Enter takes "print".
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "../platform_win/xtest_input.h"
#include "app/editor/files.h"
#include "app/editor/lsp.h"
#include "app/editor/trust.h"
#include "app/editor_state.h"
#include "app/window/later_hooks.h"
#include "app/window/lifecycle.h"
#include "app/window/main_window.h"
#include "platform/gfx/image.h"
#include "platform/os/process.h"
#include "platform/win/backend.h"
#include "platform/win/window.h"
#include "support/glib_pump.h"
#include "support/test_support.h"

namespace kelvra::test {
namespace {

namespace fs = std::filesystem;
namespace win = platform::win;

// These are X keysyms. The constants are handed to xtest_input::key, which types through the X
// server, so the keys take the same road as a real keyboard.
constexpr unsigned long kControlL = 0xffe3, kSpace = 0x20, kEnd = 0xff57, kReturn = 0xff0d;

// Each test gets a real window that is trusted, visible and focused before its body runs. SetUp
// stops at the first failed assertion, but gtest still runs TearDown, so the cleanup has to cope
// with a window that was not made.
class LspCompletionDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(win::init_window_system()) << "no X display";
    ASSERT_TRUE(xtest_input::open());
    live_window_count().store(0);
    // The test's folder is trusted as the user trusts it, in a trust store of the test's own.
    trust_question() = [](win::Hwnd, const std::string&) { return true; };
    // Trust is stored before the window exists and before a file opens, because language services
    // are not started for an untrusted folder.
    ASSERT_TRUE(confirm_workspace_trust(win::Hwnd::None, dir.path()));
    hwnd = create_main_window(real_window_options(false));
    ASSERT_NE(hwnd, win::Hwnd::None);
    ASSERT_TRUE(pump_glib_until([&] { return win::capture_window(hwnd).has_value(); }, 5000));
    win::set_focus(hwnd);
    // XTest keys go to whichever window holds the focus, so typing before this point could land
    // elsewhere.
    ASSERT_TRUE(pump_glib_until([&] { return win::get_focus() == hwnd; }, 5000)) << "no focus";
  }
  void TearDown() override {
    if (win::is_window(hwnd)) win::destroy_window(hwnd);
    // The condition is always false, so this pumps for the full 100 ms and handles what the
    // destroyed window left queued.
    pump_glib_until([] { return false; }, 100);
    win::detail::clear_quit();
    for (std::thread& t : take_loader_threads()) t.join();
    xtest_input::close();
    reset_later_hooks();
    trust_question() = saved_trust_;
  }
  EditorState& state() { return *window_state_cell(hwnd)->state; }
  std::string text() {
    const PieceTable& b = state().document.buffer;
    return piece_table_bytes_range(b, 0, piece_table_text_length(b));
  }
  // Modifiers go down before the key and come up after it; with an empty list this is a plain key
  // press.
  void chord(std::initializer_list<unsigned long> mods, unsigned long sym) {
    for (auto m : mods) xtest_input::key(m, true);
    xtest_input::key(sym, true);
    xtest_input::key(sym, false);
    for (auto m : mods) xtest_input::key(m, false);
  }
  void screenshot(const char* name) {
    win::invalidate_rect(hwnd);
    win::update_window(hwnd);
    // Another fixed wait, giving the repaint time to reach the screen before the capture.
    pump_glib_until([] { return false; }, 150);
    auto shot = win::capture_window(hwnd);
    ASSERT_TRUE(shot);
    const fs::path out = KELVRA_TEST_OUTPUT_DIR;
    fs::create_directories(out);
    ASSERT_TRUE(platform::gfx::write_png(*shot, out / name));
  }

  // Declaration order matters: the folder exists before the variable points at it, and is
  // destroyed after the variable is restored. The trust question is saved before SetUp replaces
  // it.
  TempDir config_home_;
  ScopedEnv config_env_{"XDG_CONFIG_HOME", config_home_.path().string()};
  TrustQuestion saved_trust_ = trust_question();
  TempDir dir;
  win::Hwnd hwnd = win::Hwnd::None;
};

TEST_F(LspCompletionDisplay, CtrlSpaceShowsThePopupAndEnterTakesPrint) {
  if (!platform::os::find_program("pylsp")) GTEST_SKIP() << "pylsp is not installed";
  const fs::path file = dir.path() / "a.py";
  std::ofstream(file) << "pri";
  ASSERT_TRUE(open_file_by_kind(state(), file));
  ASSERT_TRUE(pump_glib_until([&] { return text() == "pri"; }, 5000)) << text();
  // Wait until the server has the document, then ask where the caret ends the word.
  ASSERT_TRUE(pump_glib_until(
      [&] {
        const auto uri = path_to_file_uri(file);
        return uri && state().language.client && state().language.client->document(*uri).has_value();
      },
      60000));
  chord({kControlL}, kEnd);
  chord({kControlL}, kSpace);
  // A reference into the live state, so the later waits and checks see the popup change.
  const CompletionPopup& popup = state().lsp_editor.completion;
  ASSERT_TRUE(pump_glib_until([&] { return popup.shown; }, 60000)) << "no completion popup";
  const auto it = std::find_if(popup.items.begin(), popup.items.end(),
                               [](const lsp::CompletionItem& i) { return i.label.starts_with("print"); });
  ASSERT_NE(it, popup.items.end());
  // The server decides the order of the items, so the wanted one is selected by its index before
  // Enter.
  state().lsp_editor.completion.selected = static_cast<std::uint64_t>(it - popup.items.begin());
  screenshot("lsp_completion.png");
  chord({}, kReturn);
  ASSERT_TRUE(pump_glib_until([&] { return text().starts_with("print"); }, 5000)) << text();
  // The typed prefix must be replaced; inserting at the caret alone would give "pri" + "print" =
  // "priprint".
  EXPECT_FALSE(text().starts_with("priprint")) << text();
  EXPECT_FALSE(popup.shown);
}

}  // namespace
}  // namespace kelvra::test
