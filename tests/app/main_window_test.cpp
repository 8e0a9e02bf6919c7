// Making a main window: placement, the state it starts with, its timers, and
// how it closes and ends.
#include <gtest/gtest.h>

#include <thread>

#include "app/editor/files.h"
#include "app/editor/trust.h"
#include "app/window_timers.h"
#include "platform/win/backend.h"
#include "settings/settings_store.h"
#include "shell_fixture.h"

namespace kelvra::test {
namespace {

struct PlacementCase {
  const char* name;
  std::optional<std::int32_t> x, y;
  std::optional<std::uint32_t> w, h;
  bool maximized;
  std::uint32_t system_dpi;
  win::Rect want;  // x, y, width, height packed as left, top, right, bottom
};

TEST(Placement, SavedRectangleOnlyWhenCompleteLargeEnoughAndOnScreen) {
  const win::Rect monitors[] = {{0, 0, 1920, 1080}, {1920, 0, 3840, 1080}};
  constexpr std::int32_t D = win::CW_USEDEFAULT;
  const PlacementCase cases[] = {
      {"saved", 100, 50, 900, 700, false, 96, {100, 50, 900, 700}},
      {"second monitor", 2000, 10, 800, 600, false, 96, {2000, 10, 800, 600}},
      {"nothing saved", {}, {}, {}, {}, false, 96, {D, D, 1280, 800}},
      {"width missing", 100, 50, {}, 700, false, 96, {D, D, 1280, 800}},
      {"199 wide", 100, 50, 199, 700, false, 96, {D, D, 1280, 800}},
      {"149 high", 100, 50, 900, 149, false, 96, {D, D, 1280, 800}},
      {"200 x 150 is enough", 100, 50, 200, 150, false, 96, {100, 50, 200, 150}},
      {"off-screen", 5000, 5000, 800, 600, false, 96, {D, D, 1280, 800}},
      {"left of every monitor", -900, 10, 800, 600, false, 96, {D, D, 1280, 800}},
      {"off-screen at 144 dpi", 5000, 5000, 800, 600, false, 144, {D, D, 1920, 1200}},
      {"default at 192 dpi", {}, {}, {}, {}, false, 192, {D, D, 2560, 1600}},
      {"maximized ignores the rectangle", 100, 50, 900, 700, true, 96, {D, D, 1280, 800}},
      {"sums saturate", 2147483000, 0, 4000000000u, 600, false, 96, {D, D, 1280, 800}},
  };
  for (const auto& c : cases) {
    UiSettings ui;
    ui.window_x = c.x;
    ui.window_y = c.y;
    ui.window_width = c.w;
    ui.window_height = c.h;
    ui.window_maximized = c.maximized;
    const Placement p = compute_placement(ui, c.system_dpi, monitors);
    EXPECT_EQ((win::Rect{p.x, p.y, p.width, p.height}), c.want) << c.name;
    EXPECT_EQ(p.maximized, c.maximized) << c.name;
  }
}

using MainWindowTest = ShellTest;

TEST_F(MainWindowTest, NewWindowStartsWithItsStateTimersAndScale) {
  dpi = 144;
  const win::Hwnd h = open();
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created[0].title, "Kelvra");
  EXPECT_TRUE(created[0].frameless);
  EXPECT_EQ(created[0].width, 1280);  // the fake has no display: the system DPI is 96

  const EditorState& s = state_of(h);
  EXPECT_EQ(s.window, h);
  EXPECT_TRUE(s.display.is_primary_window);
  EXPECT_EQ(s.status_text, "就绪");
  EXPECT_FLOAT_EQ(s.display.dpi_scale, 1.5f);
  expect_bars_at_scale(s.layout, 1.5f);  // title 42, sidebar 300
  EXPECT_FLOAT_EQ(s.ime.scale, 1.5f);
  EXPECT_EQ(s.display.client_width_dips, 853u);  // 1280 px / 1.5
  EXPECT_FLOAT_EQ(s.layout.width, 853);
  EXPECT_EQ(s.theme[5], (platform::gfx::ColorF{0.07f, 0.45f, 0.33f, 1.0f}));
  EXPECT_EQ(s.theme[67], (platform::gfx::ColorF{0.5f, 0.7f, 0.8f, 1.0f}));
  EXPECT_EQ(s.new_project.location, dirs.data() / "Kelvra" / "Projects");
  EXPECT_FALSE(s.render.target.empty());  // the first frame made it
  EXPECT_TRUE(s.power.window_focused);
  EXPECT_EQ(s.power.last_input_time, clock.steady_now());
  ASSERT_EQ(s.activity_bar.items.size(), 1u);
  EXPECT_EQ(s.activity_bar.items[0].label, "工作区");

  // Creation arms the idle check, the tick and the hot-data flush; autosave
  // only with a period.
  EXPECT_EQ(timers.period(h, TIMER_IDLE_CHECK), 30000u);
  EXPECT_EQ(timers.period(h, TIMER_ANIMATION), 16u);
  EXPECT_EQ(timers.period(h, TIMER_HOT_DATA_FLUSH), 5000u);
  EXPECT_EQ(timers.armed(h, TIMER_AUTOSAVE), s.auto_save.enabled && s.auto_save.periodic_save_ms != 0);
  EXPECT_EQ(current_state().get(), window_state_cell(h));
  EXPECT_EQ(live_window_count().load(), 1u);
}

// The toolkit reports the size a window was made with when it first shows
// it: the first frame already drew that, so nothing is drawn again before the
// window's first paint; a real change of size still redraws everything.
TEST_F(MainWindowTest, TheSizeConfirmedAtTheFirstShowIsNotDrawnAgain) {
  const win::Hwnd h = open();
  EditorState& s = state_of(h);
  ASSERT_FALSE(s.render.target.empty());
  ASSERT_FALSE(s.dirty_rects.full_repaint) << "the first frame drew everything";
  ASSERT_TRUE(s.repaint_requests.requests.empty());

  win::show_window(h, win::SW_SHOWNORMAL);  // the fake reports its unchanged client size
  EXPECT_FALSE(s.dirty_rects.full_repaint);
  EXPECT_TRUE(s.repaint_requests.requests.empty());
  EXPECT_EQ(s.render.target.pixel_width, 1280u);

  win::set_window_pos(h, 0, 0, 1000, 700, win::SWP_NOMOVE | win::SWP_NOZORDER);
  EXPECT_TRUE(s.dirty_rects.full_repaint);
  EXPECT_FALSE(s.repaint_requests.requests.empty());
  EXPECT_EQ(s.render.target.pixel_width, 1000u);
  EXPECT_FLOAT_EQ(s.layout.width, 1000);
}

TEST_F(MainWindowTest, AutosaveTimerFollowsTheSettings) {
  struct Case {
    bool enabled;
    std::uint32_t period;
    bool armed;
  };
  for (const Case c : {Case{true, 0, false}, Case{false, 30000, false}, Case{true, 30000, true}}) {
    AppSettings settings = default_app_settings();
    settings.auto_save.enabled = c.enabled;
    settings.auto_save.periodic_save_ms = c.period;
    ASSERT_TRUE(save_settings(settings));
    const win::Hwnd h = open();
    EXPECT_EQ(timers.armed(h, TIMER_AUTOSAVE), c.armed) << c.enabled << " " << c.period;
    if (c.armed) EXPECT_EQ(timers.period(h, TIMER_AUTOSAVE), c.period);
    EXPECT_TRUE(timers.armed(h, TIMER_HOT_DATA_FLUSH));
    win::destroy_window(h);
  }
}

TEST_F(MainWindowTest, SavedActivityBarOrderAndUnknownNamesLeaveAValidSelection) {
  AppSettings settings = default_app_settings();
  settings.ui.activity_bar_order = {"terminal", "bogus", "explorer", "explorer"};
  ASSERT_TRUE(save_settings(settings));
  const EditorState& s = state_of(open());
  ASSERT_EQ(s.activity_bar.items.size(), 1u);
  EXPECT_EQ(s.activity_bar.items[0].label, "工作区");
  EXPECT_EQ(s.activity_bar.selected, 0u);
  EXPECT_EQ(s.side_panel, SidePanel::Explorer);
}

TEST_F(MainWindowTest, LastWorkspaceGoesBehindTheTrustQuestion) {
  TempDir folder;
  AppSettings settings = default_app_settings();
  settings.ui.last_workspace = folder.path();
  ASSERT_TRUE(save_settings(settings));
  // The trust question's answer is the user's: the one stand-in here.
  const TrustQuestion saved = trust_question();
  std::vector<std::string> asked;
  bool yes = false;
  trust_question() = [&](win::Hwnd, const std::string& text) {
    asked.push_back(text);
    return yes;
  };
  const auto root = [&](win::Hwnd h) { return state_of(h).workspace.root; };
  const win::Hwnd refused = open();
  EXPECT_EQ(state_of(refused).status_text, "已取消打开不受信任的工作区");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_NE(asked[0].find(folder.path().native()), std::string::npos) << asked[0];
  EXPECT_FALSE(root(refused));

  yes = true;
  const win::Hwnd trusted = open();
  EXPECT_EQ(root(trusted), std::optional<std::filesystem::path>(folder.path()));
  // Its first listing is in (and the folder noted as the last one) before the settings change.
  for (int i = 0; i < 2000 && state_of(trusted).workspace.root_listing; ++i) {
    win::pump_messages();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_FALSE(state_of(trusted).workspace.root_listing);
  // An additional window never reopens it.
  EXPECT_FALSE(root(open(true)));

  // A folder that is gone opens nothing and asks nothing.
  ASSERT_TRUE(save_last_workspace(folder.path() / "gone"));
  asked.clear();
  const win::Hwnd gone = open();
  EXPECT_EQ(state_of(gone).status_text, "就绪");
  EXPECT_TRUE(asked.empty());
  EXPECT_FALSE(root(gone));
  trust_question() = saved;
}

TEST_F(MainWindowTest, AdditionalWindowTakesTheDefaultPlacementButTheSettingsFile) {
  AppSettings settings = default_app_settings();
  settings.ui.window_x = 100;
  settings.ui.window_y = 100;
  settings.ui.window_width = 900;
  settings.ui.window_height = 700;
  settings.auto_save.debounce_ms = 4321;
  ASSERT_TRUE(save_settings(settings));
  const win::Hwnd first = open();
  EXPECT_EQ(created.back().width, 900);
  // WM_APP+2 makes another window the way the first was made.
  win::send_message(first, 0x8002, 0, 0);
  ASSERT_EQ(created.size(), 2u);
  EXPECT_EQ(created.back().x, win::CW_USEDEFAULT);
  EXPECT_EQ(created.back().width, 1280);
  EXPECT_EQ(live_window_count().load(), 2u);
  EXPECT_FALSE(state_of(windows.back()).display.is_primary_window);
  EXPECT_EQ(state_of(windows.back()).auto_save.debounce_ms, 4321u);
}

TEST_F(MainWindowTest, ClosingTheLastWindowEndsTheLoopAndPersistsThePrimaryPlacement) {
  const win::Hwnd first = open();
  const win::Hwnd second = open(true);
  EXPECT_EQ(live_window_count().load(), 2u);

  win::send_message(second, win::WM_CLOSE, 0, 0);
  EXPECT_FALSE(win::is_window(second));
  EXPECT_FALSE(win::detail::quit_requested(nullptr));
  EXPECT_FALSE(load_settings().ui.window_width.has_value());  // a later window writes nothing

  win::fake_resize(first, 1000, 700);
  win::send_message(first, win::WM_CLOSE, 0, 0);
  EXPECT_FALSE(win::is_window(first));
  EXPECT_EQ(live_window_count().load(), 0u);
  int code = -1;
  EXPECT_TRUE(win::detail::quit_requested(&code));
  EXPECT_EQ(code, 0);
  win::detail::clear_quit();
  const UiSettings ui = load_settings().ui;
  EXPECT_EQ(ui.window_width, 1000u);
  EXPECT_EQ(ui.window_height, 700u);
  EXPECT_FALSE(ui.window_maximized);
  EXPECT_EQ(current_state().get(), nullptr);
}

TEST(WindowPlacementStore, SmallOrMaximizedRectanglesKeepTheSavedOne) {
  UiSettings ui;
  store_window_placement(ui, {10, 20, 209, 620}, false);  // 199 wide
  EXPECT_FALSE(ui.window_width);
  store_window_placement(ui, {10, 20, 610, 169}, false);  // 149 high
  EXPECT_FALSE(ui.window_width);
  store_window_placement(ui, {10, 20, 810, 620}, false);
  EXPECT_EQ(ui.window_x, 10);
  EXPECT_EQ(ui.window_width, 800u);
  store_window_placement(ui, {0, 0, 1920, 1080}, true);
  EXPECT_EQ(ui.window_width, 800u);
  EXPECT_TRUE(ui.window_maximized);
}

TEST_F(MainWindowTest, CloseWithAModifiedDocumentAsksOnceAndKeepsTheWindowOnNo) {
  const win::Hwnd h = open();
  state_of(h).document.modified = true;
  state_of(h).document.path = "/work/notes.md";
  // No dialog can be shown here: the answer counts as No, nothing is lost.
  win::send_message(h, win::WM_CLOSE, 0, 0);
  ASSERT_TRUE(win::is_window(h));
  EXPECT_EQ(state_of(h).status_text, "已取消关闭");

  // The user keeps the file unsaved and lets its changes go.
  std::vector<std::string> asked;
  dialog_hooks().yes_no = [&](win::Hwnd, const std::string&, const std::string& text) {
    asked.push_back(text);
    return text.ends_with("是否丢弃修改并关闭？");
  };
  win::send_message(h, win::WM_CLOSE, 0, 0);
  reset_dialog_hooks();
  EXPECT_EQ(asked, (std::vector<std::string>{"notes.md 有未保存的修改，是否保存并关闭？",
                                             "notes.md 有未保存的修改，是否丢弃修改并关闭？"}));
  EXPECT_FALSE(win::is_window(h));
}

TEST_F(MainWindowTest, TeardownEndsTheFeaturesInOrderAndFreesKeptRecordsOnce) {
  const win::Hwnd h = open();
  std::vector<std::string> order;
  later_hooks().shutdown_ai_panel = [&](EditorState&) { order.push_back("ai"); };
  later_hooks().shutdown_terminal = [&](EditorState&) { order.push_back("terminal"); };
  int freed = 0;
  later_hooks().custom_message = [&](EditorState* s, win::Hwnd, win::UINT, win::WPARAM, win::LPARAM l) -> win::LRESULT {
    if (!s) freed += static_cast<int>(l);
    return 0;
  };
  StateCell* cell = window_state_cell(h);
  {
    // A folder listing arrives while a handler is inside a modal loop, and
    // the window goes before the loop ends.
    auto borrow = StateBorrow::take(cell);
    ASSERT_TRUE(borrow);
    win::send_message(h, 0x8007, 0, 1);
    EXPECT_EQ(cell->deferred.size(), 1u);
    win::destroy_window(h);
    EXPECT_EQ(freed, 0);
    EXPECT_TRUE(order.empty());  // the borrower still holds the state
  }
  EXPECT_EQ(freed, 1);
  EXPECT_EQ(order, (std::vector<std::string>{"ai", "terminal"}));
}

}  // namespace
}  // namespace kelvra::test
