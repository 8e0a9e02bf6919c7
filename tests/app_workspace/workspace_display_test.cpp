// The real window under the X server: the open-folder picker (WM_APP+9) fed a
// typed path, the trust question answered Yes, a file of the tree opened, and
// the clone and new-project dialogs drawn.
#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <algorithm>
#include <optional>
#include <vector>
#include <thread>

#include "app/editor/new_project.h"
#include "app/editor/pickers.h"
#include "app/editor/tree_ops.h"
#include "app/editor/tree_view.h"
#include "app/editor_state.h"
#include "app/git/clone.h"
#include "app/state_cell.h"
#include "app/window/app_messages.h"
#include "app/window/later_hooks.h"
#include "app/window/lifecycle.h"
#include "app/window/main_window.h"
#include "platform/gfx/image.h"
#include "platform/os/screen_capture.h"
#include "platform/win/backend.h"
#include "platform/win/clipboard.h"
#include "platform/win/window.h"
#include "support/glib_pump.h"
#include "support/test_support.h"
#include "../e2e/e2e_x11.h"
#include "../platform_win/xtest_input.h"

namespace kelvra::test {
namespace {

namespace fs = std::filesystem;
namespace win = platform::win;
using namespace std::chrono_literals;

fs::path out_dir() {
  const fs::path out = KELVRA_TEST_OUTPUT_DIR;
  fs::create_directories(out);
  return out;
}

void save_screen(const std::string& name) {
  auto shot = platform::os::capture_root_window();
  if (!shot) return;
  platform::gfx::Image image;
  image.width = shot->width;
  image.height = shot->height;
  image.bgra.resize(shot->rgba.size());
  for (std::size_t i = 0; i + 3 < shot->rgba.size(); i += 4) {
    image.bgra[i] = shot->rgba[i + 2];
    image.bgra[i + 1] = shot->rgba[i + 1];
    image.bgra[i + 2] = shot->rgba[i];
    image.bgra[i + 3] = 255;
  }
  (void)platform::gfx::write_png(image, out_dir() / name);
}

void tap(unsigned long keysym) {
  xtest_input::key(keysym, true);
  std::this_thread::sleep_for(20ms);
  xtest_input::key(keysym, false);
}

// Polls `done` every 20 ms for up to 20 s (the typist's waits).
template <class F>
bool poll_until(F done) {
  for (auto until = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < until;) {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// A picture of the window once it shows more than one colour (drawn).
std::optional<std::vector<std::uint32_t>> picture(unsigned long id) {
  auto img = e2e_x11::grab(id);
  if (!img || std::ranges::all_of(img->pixels, [&](std::uint32_t p) { return p == img->pixels.front(); }))
    return std::nullopt;
  return std::move(img->pixels);
}

// A dialog of this process other than `except`, once it is drawn.
std::optional<e2e_x11::TopWindow> wait_dialog(unsigned long except) {
  std::optional<e2e_x11::TopWindow> found;
  poll_until([&] {
    for (const auto& w : e2e_x11::windows_of(::getpid()))
      if (w.transient && w.id != except && picture(w.id)) found = w;
    return found.has_value();
  });
  return found;
}

// Until the window's pixels differ from `before`, then stay the same for a
// moment (the entry's completion has settled).
bool wait_changed(unsigned long id, const std::optional<std::vector<std::uint32_t>>& before) {
  std::optional<std::vector<std::uint32_t>> last;
  int same = 0;
  return poll_until([&] {
    auto now = picture(id);
    if (!now || now == before) return false;
    same = now == last ? same + 1 : 0;
    last = std::move(now);
    return same >= 5;
  });
}

// Until the window's pixels stay the same for a moment (a focus change drawn).
bool settle(unsigned long id) { return wait_changed(id, std::nullopt); }

// True while a dialog is still up after the wait.
bool wait_no_dialog() {
  return !poll_until([] {
    return std::ranges::none_of(e2e_x11::windows_of(::getpid()), [](const auto& w) { return w.transient; });
  });
}

template <class F>
void with_state(win::Hwnd h, F f) {
  auto borrow = StateBorrow::take(window_state_cell(h));
  ASSERT_TRUE(borrow);
  f(borrow->state());
}

TEST(WorkspaceDisplay, PickerTrustTreeAndDialogs) {
  UserDirsSandbox dirs;
  // A folder of its own for the chooser to be given.
  const fs::path ws = fs::path("/tmp") / ("zqws" + std::to_string(::getpid()) + "q");
  fs::remove_all(ws);
  // Only files: with a subfolder the chooser would pick that subfolder's row.
  fs::create_directories(ws);
  write_file(ws / "hello.txt", "hello\n");
  write_file(ws / "main.cpp", "int main() {}\n");

  win::set_program_class("KelvraEditor");
  ASSERT_TRUE(win::init_window_system()) << "no X display";
  live_window_count().store(0);
  const win::Hwnd h = create_main_window(real_window_options(false));
  ASSERT_TRUE(pump_glib_until([&] { return win::capture_window(h).has_value(); }, 5000));
  const auto found = win::get_window_rect(h);
  ASSERT_TRUE(found);
  const win::Rect rect = *found;

  // The picker and the trust box run nested loops on this thread; the keys
  // come from another connection meanwhile, each once the dialog it is for
  // is up and drawn.
  std::atomic<bool> typed{false};
  std::thread typist([&] {
    ASSERT_TRUE(xtest_input::open());
    ASSERT_FALSE(e2e_x11::open(false));  // the toolkit's error handler stays
    xtest_input::motion(rect.left + (rect.right - rect.left) / 2, rect.top + (rect.bottom - rect.top) / 2);
    if (auto chooser = wait_dialog(0)) {
      e2e_x11::focus(chooser->id);
      settle(chooser->id);
      // The path goes into the chooser's location entry (Ctrl+L) in one
      // piece: typed key by key, the entry's completion races the keys.
      xtest_input::key(xtest_input::kControlL, true);
      auto before = picture(chooser->id);
      tap('l');
      const bool entry_shown = wait_changed(chooser->id, before);
      before = picture(chooser->id);
      tap('v');
      xtest_input::key(xtest_input::kControlL, false);
      if (entry_shown && wait_changed(chooser->id, before)) {
        save_screen("workspace_picker_typed_path.png");
        tap(xtest_input::kReturn);
        if (auto trust = wait_dialog(chooser->id)) {
          EXPECT_EQ(trust->title, "工作区信任");
          e2e_x11::focus(trust->id);
          settle(trust->id);
          save_screen("workspace_trust_prompt.png");
          tap(xtest_input::kReturn);
        }
      }
    }
    // Should a dialog still be open (a step went wrong), close it so the
    // test ends with its failure instead of hanging.
    for (int i = 0; i < 3 && wait_no_dialog(); ++i) tap(0xff1b);  // Escape
    e2e_x11::close();
    xtest_input::close();
    typed = true;
  });
  // The chooser starts in the folder picked last (a plain folder, not the
  // recent-files view).
  write_last_folder(ws.parent_path());
  ASSERT_TRUE(win::set_clipboard_text(ws.string()));
  ASSERT_TRUE(win::post_message(h, WM_APP_OPEN_FOLDER_DIALOG, 0, 0));
  const bool opened = pump_glib_until(
      [&] {
        auto borrow = StateBorrow::take(window_state_cell(h));
        return borrow && borrow->state().workspace.root == ws && !borrow->state().workspace.root_listing;
      },
      60000);
  pump_glib_until([&] { return typed.load(); }, 60000);
  typist.join();
  ASSERT_TRUE(opened) << "the folder was not opened";

  with_state(h, [&](EditorState& s) {
    EXPECT_EQ(s.status_text, "已打开文件夹: " + ws.string());
    // The trust answer was written down.
    EXPECT_NE(read_file(dirs.config() / "Kelvra" / "trusted_folders.txt").find(ws.string()), std::string::npos);
    // A click on the file's row selects it and hands it to the tabs.
    ensure_visible_rows(s);
    const auto hello = find_node_by_path(s, ws / "hello.txt");
    ASSERT_TRUE(hello);
    const auto& rows = s.workspace.visible_rows;
    const auto row = static_cast<float>(std::find(rows.begin(), rows.end(), *hello) - rows.begin());
    click_tree_row(s, 60, tree_first_row_top(s) + 15 * s.layout.scale * row + 5);
    EXPECT_EQ(s.workspace.selection, *hello);
  });

  with_state(h, [&](EditorState& s) {
    open_new_project_dialog(s);
    s.new_project.name = "演示项目";
    s.new_project.error = "该项目已存在";
  });
  win::invalidate_rect(h);
  pump_glib_until([&] { return false; }, 400);
  auto shot = win::capture_window(h);
  ASSERT_TRUE(shot);
  ASSERT_TRUE(platform::gfx::write_png(*shot, out_dir() / "workspace_new_project_dialog.png"));

  with_state(h, [&](EditorState& s) {
    s.new_project.open = false;
    open_clone_dialog(s);
    s.workspace.clone.url = "https://example.com/repo.git";
    s.workspace.clone.error = "不支持的 clone 协议: file. 仅允许 https, ssh, git 协议。";
  });
  win::invalidate_rect(h);
  pump_glib_until([&] { return false; }, 400);
  auto clone_shot = win::capture_window(h);
  ASSERT_TRUE(clone_shot);
  ASSERT_TRUE(platform::gfx::write_png(*clone_shot, out_dir() / "workspace_clone_dialog.png"));
  with_state(h, [&](EditorState& s) {
    ASSERT_TRUE(s.workspace.clone.clone_rect);
    EXPECT_EQ(s.workspace.clone.clone_rect->y, (static_cast<float>(s.display.client_height_dips) - 200) / 2 + 122);
  });

  win::destroy_window(h);
  pump_glib_until([&] { return !win::is_window(h); }, 3000);
  win::detail::clear_quit();
  for (std::thread& t : take_loader_threads()) t.join();
  fs::remove_all(ws);
}

}  // namespace
}  // namespace kelvra::test
