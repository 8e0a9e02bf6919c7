// The real main window under the X server with conversations already in the
// memory store: a press on the sidebar's history button opens the history
// window once the store is ready; typing searches, a press opens the match.
// Screenshots stay in the build tree.
#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "ai_panel/ai_panel.h"
#include "app/editor_state.h"
#include "app/state_cell.h"
#include "app/window/input_hooks.h"
#include "app/window/input_wiring.h"
#include "app/window/lifecycle.h"
#include "app/window/main_window.h"
#include "memory/kelvra_db_store.h"
#include "platform/gfx/cairo_target.h"
#include "platform/win/backend.h"
#include "platform/win/window.h"
#include "platform_win/xtest_input.h"
#include "support/glib_pump.h"
#include "support/test_support.h"

namespace kelvra::test {
namespace {

namespace win = platform::win;

// Seeds a store on disk, opens the real window over it and drives that window with synthetic X
// pointer and key events. The helpers only send the events, so a test then pumps the loop, with a
// time limit, until the expected state shows. Target rectangles come from the window's own state
// in DIPs, and click_at turns them into screen pixels.
class HistoryDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before the window system starts, so typed keys go through GTK's built-in input context
    // and not an input method of the desktop.
    setenv("GTK_IM_MODULE", "gtk-im-context-simple", 1);
    win::set_program_class("KelvraEditor");
    ASSERT_TRUE(win::init_window_system()) << "no X display";
    ASSERT_TRUE(xtest_input::open()) << "no XTest";
    live_window_count().store(0);
    {
      // This handle is dropped at the end of the block, before the window opens the same folder.
      auto store = open_kelvra_db_store(memory_data_dir());
      ASSERT_TRUE(store) << store.error().message;
      const std::uint64_t now = unix_now_s();
      const char* titles[] = {"数据库迁移方案", "登录页样式", "Refactor the parser", "单元测试补齐", "部署脚本",
                              "缓存失效问题", "性能分析"};
      for (int i = 0; i < 7; ++i) {
        // Each conversation is an hour older than the one before it: index 0 is one hour old,
        // index 6 seven hours, so no two share a time.
        Conversation c{fmt::format("conv-1-{}", i), titles[i], "", "Agent", now - 3600 * (i + 1),
                       now - 3600 * (i + 1), 2};
        ASSERT_TRUE((*store)->put_conversation(c));
        for (std::uint32_t m = 0; m < 2; ++m) {
          StoredMessage sm;
          sm.id = fmt::format("{}:{}", c.id, m);
          sm.conv_id = c.id;
          sm.msg_index = m;
          sm.role = m == 0 ? "user" : "assistant";
          sm.content = m == 0 ? std::string(titles[i]) + "？" : "这是答复。";
          std::vector<float> e(512, 0.0f);
          // A unit vector per conversation: both messages of number 3 have 1 at position 3 and 0
          // elsewhere, so different conversations are orthogonal.
          e[static_cast<std::size_t>(i)] = 1.0f;
          sm.embedding = std::move(e);
          sm.schema_ver = 1;
          sm.created_at = c.updated_at;
          ASSERT_TRUE((*store)->put_message(sm));
        }
      }
      ASSERT_TRUE((*store)->flush());
    }
    install_window_input_hooks();  // as the program does before its first window
    h = create_main_window(real_window_options(false));
    ASSERT_TRUE(pump_glib_until([&] { return win::capture_window(h).has_value(); }, 20000));
    s = window_state_cell(h)->state.get();
    win::set_focus(h);
  }
  // Runs after a failed SetUp too, hence the check on h. The window goes first; then a quit
  // request is cleared so it cannot reach the next test, and the loader threads are joined, since
  // destroying a joinable std::thread ends the program.
  void TearDown() override {
    if (win::is_window(h)) win::destroy_window(h);
    pump_glib_until([&] { return !win::is_window(h); }, 5000);
    win::detail::clear_quit();
    for (std::thread& t : take_loader_threads()) t.join();
    xtest_input::close();
    reset_input_hooks();
  }
  void click_at(float x, float y) {
    // DIPs to client pixels: at a scale of 1.5, x = 100 gives 150. client_to_screen then rewrites
    // p in place, because XTest moves the pointer in screen coordinates.
    win::Point p{static_cast<std::int32_t>(x * s->display.dpi_scale), static_cast<std::int32_t>(y * s->display.dpi_scale)};
    ASSERT_TRUE(win::client_to_screen(h, p));
    xtest_input::motion(p.x, p.y);
    // The predicate is never true, so this dispatches events for the full 30 ms and gives the
    // motion time to arrive before the press.
    pump_glib_until([] { return false; }, 30);
    xtest_input::button(1, true);
    xtest_input::button(1, false);
  }
  void click(const HitRect& r) { click_at(r.x + r.width / 2, r.y + r.height / 2); }
  void type(unsigned long keysym) {
    ASSERT_TRUE(xtest_input::ensure_keysym(keysym));
    xtest_input::key(keysym, true);
    xtest_input::key(keysym, false);
  }
  void shot(const std::string& name) {
    win::invalidate_rect(h);
    pump_glib_until([] { return false; }, 150);
    auto* back = dynamic_cast<platform::gfx::CairoRenderTarget*>(s->render.target.target.get());
    ASSERT_NE(back, nullptr);
    const std::filesystem::path out = KELVRA_TEST_OUTPUT_DIR;
    std::filesystem::create_directories(out);
    ASSERT_TRUE(back->write_png(out / name));
  }

  // Built before SetUp asks for the data folder and destroyed after TearDown, so it outlives the
  // window.
  UserDirsSandbox dirs;
  win::Hwnd h = win::Hwnd::None;
  // Borrowed from the window's state cell; not to be used once the window is destroyed.
  EditorState* s = nullptr;
};

TEST_F(HistoryDisplay, OpenSearchAndOpenAConversation) {
  ASSERT_TRUE(pump_glib_until([&] { return s->ai.warm_data && s->ai.warm_data->ready; }, 20000));
  ASSERT_TRUE(pump_glib_until([&] { return s->agent_sidebar.history_button.has_value(); }, 5000));
  const LayoutRect button = *s->agent_sidebar.history_button;
  click_at(button.x + button.width / 2, button.y + button.height / 2);
  // Seven conversations are loaded, but a page lists six.
  ASSERT_TRUE(pump_glib_until([&] { return s->ai.history_open && s->ai.history_hits.items.size() == 6; }, 5000));
  EXPECT_EQ(s->ai.history.size(), 7u);
  shot("history_window.png");

  // The row under the pointer lights up.
  const HitRect row = s->ai.history_hits.items[2];
  win::Point p{static_cast<std::int32_t>((row.x + 40) * s->display.dpi_scale),
               static_cast<std::int32_t>((row.y + row.height / 2) * s->display.dpi_scale)};
  ASSERT_TRUE(win::client_to_screen(h, p));
  xtest_input::motion(p.x, p.y);
  ASSERT_TRUE(pump_glib_until([&] { return s->ai.history_hovered == row.id; }, 5000));
  shot("history_window_hover.png");

  click(*s->ai.history_hits.search);
  // Keys sent before the box has the focus would not reach the search.
  ASSERT_TRUE(pump_glib_until([&] { return s->ai.history_search_focused; }, 5000));
  for (unsigned long k : {0x72ul, 0x65ul, 0x66ul}) type(k);  // "ref" finds "Refactor the parser"
  ASSERT_TRUE(pump_glib_until([&] { return s->ai.history_hits.items.size() == 1; }, 5000)) << s->ai.history_search;
  shot("history_window_search.png");

  // The one match is titles[2], stored as conv-1-2, which the checks below rely on.
  click(s->ai.history_hits.items[0]);
  ASSERT_TRUE(pump_glib_until([&] { return !s->ai.history_open; }, 5000));
  EXPECT_EQ(s->ai.tabs[s->ai.active].id, "conv-1-2");
  ASSERT_EQ(s->ai.messages->size(), 2u);
  EXPECT_EQ(s->ai.messages->front().content, "Refactor the parser？");
  shot("history_opened.png");
}

}  // namespace
}  // namespace kelvra::test
