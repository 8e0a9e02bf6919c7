// A real window under the X server: keys synthesized with XTest meet the
// keyboard hook's pre-filter, and a second start of the program hands its
// request to the window through the listener.
#include <glib.h>
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <thread>

#include "support/glib_pump.h"
#include "app/handover_listener.h"
#include "app/keyboard_hook.h"
#include "app/window/copy_data.h"
#include "launch_fixture.h"
#include "platform/gfx/image.h"
#include "platform/gfx/text.h"
#include "platform/os/process.h"
#include "platform/os/single_instance.h"
#include "platform/win/window.h"
#include "../platform_win/xtest_input.h"

namespace kelvra {
namespace {

namespace fs = std::filesystem;
namespace gfx = platform::gfx;
namespace os = platform::os;
namespace win = platform::win;

// These are X keysyms, as tap() needs them; the window procedure sees the same keys as VK_BACK and
// VK_LEFT.
constexpr unsigned long kBackSpace = 0xff08, kLeft = 0xff51;

std::string message_name(win::UINT m, win::WPARAM w) {
  if (m == WM_APP_TERMINAL_BACKSPACE) return "WM_APP+21";
  if (m == WM_APP_TERMINAL_ARROW) return "WM_APP+23 dir " + std::to_string(w);
  if (m == win::WM_KEYDOWN) return "WM_KEYDOWN vk " + std::to_string(w);
  return std::to_string(m);
}

// Runs a real window whose key presses travel from XTest through the X server and the keyboard
// hook to proc(), which logs what arrives in seen and paints it from shown. Nothing is delivered
// until the GLib loop runs, so a test sends its input and then pumps until the expected message
// turns up. The recorder's state receives copy-data requests that reach the same window, which is
// how the second-start test observes the handed-over file.
class HandoverDisplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before the window system starts, so the toolkit uses its built-in compose handling and
    // not whatever input method the machine has configured.
    setenv("GTK_IM_MODULE", "gtk-im-context-simple", 1);
    ASSERT_TRUE(win::init_window_system()) << "no X display";
    ASSERT_TRUE(xtest_input::open());
    win::WindowConfig c;
    c.title = "KelvraHandoverTest";
    c.x = 120;
    c.y = 120;
    c.width = 520;
    c.height = 200;
    // The procedure captures this fixture, so the window must be gone before the fixture is;
    // TearDown destroys it.
    c.proc = [this](win::Hwnd h, win::UINT m, win::WPARAM w, win::LPARAM l) { return proc(h, m, w, l); };
    auto h = win::create_window(c);
    ASSERT_TRUE(h) << h.error().message;
    hwnd = *h;
    recorder.state.window = hwnd;
    install_keyboard_hook(hwnd);
    win::show_window(hwnd, win::SW_SHOW);
    // The window has to be on screen before it can take the focus, and without the focus the
    // synthesized keys would go elsewhere.
    ASSERT_TRUE(pump_until([&] { return painted > 0; })) << "never painted";
    win::set_focus(hwnd);
    ASSERT_TRUE(pump_until([&] { return focused; })) << "no focus";
    seen.clear();
  }
  void TearDown() override {
    uninstall_keyboard_hook(hwnd);
    // TearDown also runs after a failed SetUp, when there may be no window to destroy.
    if (win::is_window(hwnd)) win::destroy_window(hwnd);
    pump_for(50);
    xtest_input::close();
  }

  win::LRESULT proc(win::Hwnd h, win::UINT m, win::WPARAM w, win::LPARAM l) {
    switch (m) {
      case win::WM_PAINT: paint(h); return 0;
      case win::WM_SETFOCUS: focused = true; return 0;
      case win::WM_COPYDATA:
        return handle_copy_data(recorder.state, h, *reinterpret_cast<const win::CopyDataRecord*>(l));
      case win::WM_KEYDOWN:
      case WM_APP_TERMINAL_BACKSPACE:
      case WM_APP_TERMINAL_DELETE:
      case WM_APP_TERMINAL_ARROW:
        // seen answers the checks and is cleared between phases; shown keeps every line for the
        // painted picture.
        seen.push_back({m, w});
        shown.push_back(message_name(m, w));
        win::invalidate_rect(h);
        return 0;
      default: return win::def_window_proc(h, m, w, l);
    }
  }

  // The messages the filter let through or produced, one line each.
  void paint(win::Hwnd h) {
    // Counted before anything can return early, so waiting for a paint works even without a
    // target.
    ++painted;
    const auto rc = win::get_client_rect(h);
    const gfx::SizeU size{static_cast<std::uint32_t>(rc->right), static_cast<std::uint32_t>(rc->bottom)};
    // Created on the first paint because it needs the window's handle. If that fails, target stays
    // empty and the next paint tries again.
    if (!target) {
      win::WindowTargetFactory f;
      if (auto t = f.create_window_render_target(win::hwnd_value(h), size, 96)) target = *t;
      fonts = *gfx::create_text_factory();
    }
    if (!target) return;
    target->resize(size);
    target->begin_draw();
    target->clear({1, 1, 1, 1});
    auto ink = *target->create_solid_color_brush({0.1f, 0.1f, 0.1f, 1});
    gfx::TextFormatParams p;
    p.size = 14;
    auto format = *fonts->create_text_format(p);
    float y = 8;
    target->draw_text(std::string_view("终端按键路由（键盘钩子）"), *format, {10, y, 500, y + 20}, *ink);
    for (const auto& line : shown) {
      y += 22;
      target->draw_text(std::string_view(line), *format, {10, y, 500, y + 20}, *ink);
    }
    target->end_draw();
  }

  bool pump_until(const std::function<bool()>& done, int timeout_ms = 3000) {
    return kelvra::test::pump_glib_until(done, timeout_ms);
  }
  // The condition is never met, so the loop simply runs until the time is up.
  void pump_for(int ms) { pump_until([] { return false; }, ms); }
  void tap(unsigned long sym) {
    xtest_input::key(sym, true);
    xtest_input::key(sym, false);
  }
  bool saw(win::UINT m, win::WPARAM w) const {
    for (const auto& s : seen)
      if (s.first == m && s.second == w) return true;
    return false;
  }

  test::LaunchRecorder recorder;
  win::Hwnd hwnd{};
  int painted = 0;
  bool focused = false;
  std::vector<std::pair<win::UINT, win::WPARAM>> seen;
  std::vector<std::string> shown;
  std::shared_ptr<gfx::RenderTarget> target;
  std::shared_ptr<gfx::TextFactory> fonts;
};

TEST_F(HandoverDisplayTest, BackspaceForTheTerminalBecomesTheHookMessage) {
  set_hook_terminal_focus(hwnd, true);
  tap(kBackSpace);
  // Sent after the backspace to act as a marker: once its message arrives, the backspace has been
  // dealt with too, and the checks for absent messages below mean something.
  tap(kLeft);
  ASSERT_TRUE(pump_until([&] { return saw(WM_APP_TERMINAL_ARROW, 2); }));
  EXPECT_TRUE(saw(WM_APP_TERMINAL_BACKSPACE, 0));
  EXPECT_FALSE(saw(win::WM_KEYDOWN, win::VK_BACK)) << "the key never reaches the procedure";
  EXPECT_FALSE(saw(win::WM_KEYDOWN, win::VK_LEFT));

  // Our own injected press passes untouched, as does any key once the editor has the keyboard.
  note_injected_key_presses(1);
  tap(kBackSpace);
  ASSERT_TRUE(pump_until([&] { return saw(win::WM_KEYDOWN, win::VK_BACK); }));
  // Removes the earlier arrow message, which would otherwise spoil the last check of this phase.
  seen.clear();
  set_hook_terminal_focus(hwnd, false);
  tap(kLeft);
  ASSERT_TRUE(pump_until([&] { return saw(win::WM_KEYDOWN, win::VK_LEFT); }));
  EXPECT_FALSE(saw(WM_APP_TERMINAL_ARROW, 2));

  win::invalidate_rect(hwnd);
  // Read before the loop runs again, so the wait ends only with a new paint that shows all the
  // lines.
  const int before = painted;
  ASSERT_TRUE(pump_until([&] { return painted > before; }));
  pump_for(100);
  auto shot = win::capture_window(hwnd);
  ASSERT_TRUE(shot) << shot.error().message;
  fs::create_directories(KELVRA_TEST_OUTPUT_DIR);
  ASSERT_TRUE(gfx::write_png(*shot, fs::path(KELVRA_TEST_OUTPUT_DIR) / "keyboard_hook_terminal_keys.png"));
}

TEST_F(HandoverDisplayTest, KeysOfARunningCompositionStayWithTheInputMethod) {
  ASSERT_TRUE(xtest_input::ensure_keysym(xtest_input::kMultiKey));
  pump_for(200);  // the toolkit reloads the changed keymap
  set_hook_terminal_focus(hwnd, true);
  tap(xtest_input::kMultiKey);  // starts a compose sequence
  tap(kBackSpace);              // belongs to the composition
  tap(kLeft);
  // The arrow serves as the marker again: it came after the backspace, so the backspace was
  // swallowed by the composition and is not just late.
  ASSERT_TRUE(pump_until([&] { return saw(WM_APP_TERMINAL_ARROW, 2); }));
  EXPECT_FALSE(saw(WM_APP_TERMINAL_BACKSPACE, 0));
}

TEST_F(HandoverDisplayTest, ASecondStartHandsItsFileToTheWindow) {
  test::UserDirsSandbox dirs;
  test::TempDir files;
  test::write_file(files / "b.txt", "一二三四\n");
  auto dir = os::instance_runtime_dir();
  ASSERT_TRUE(dir);
  // This process takes the instance lock, so the program started below finds it held and acts as a
  // second start.
  ASSERT_EQ(os::acquire_instance_lock(*dir).value(), os::InstanceLock::Taken);
  start_handover_listener();
  os::SpawnOptions o;
  o.argv = {KELVRA_PROGRAM, "--kelvra-launch-args",
            R"({"paths":["b.txt"],"new_window":false,"goto":{"line":1,"column":3},"wait":false})"};
  // The request names b.txt without a directory, so it can only be found relative to the child's
  // working directory.
  o.cwd = files.path();
  // Run on another thread because run_process() blocks until the child exits, while this thread
  // has to keep pumping for the window to answer the child's request.
  auto child = std::async(std::launch::async, [o] { return os::run_process(o, std::chrono::seconds(60)); });
  ASSERT_TRUE(pump_until([&] { return child.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; }, 30000));
  stop_handover_listener();
  os::release_instance_lock();
  auto out = child.get();
  ASSERT_TRUE(out);
  EXPECT_EQ(out->status.code, 0) << out->err;
  EXPECT_EQ(recorder.files, (std::vector<fs::path>{files / "b.txt"}));
  EXPECT_EQ(recorder.state.document.caret, (TextPosition{0, 6}));
}

}  // namespace
}  // namespace kelvra
