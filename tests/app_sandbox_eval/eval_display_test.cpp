// The evaluation panel in the real main window under the X server, in each
// phase of a run, drawn by the window's own frame and kept as screenshots.
#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>

#include <filesystem>
#include <functional>
#include <thread>

#include "app/editor/tabs.h"
#include "app/editor_state.h"
#include "app/sandbox_eval/run.h"
#include "app/state_cell.h"
#include "app/window/lifecycle.h"
#include "app/window/main_window.h"
#include "app/window/eval_press.h"
#include "fake_provider.h"
#include "platform/gfx/cairo_target.h"
#include "platform/win/backend.h"
#include "platform/win/window.h"
#include "support/glib_pump.h"
#include "support/test_support.h"

namespace kelvra::test {
namespace {

namespace win = platform::win;
namespace gfx = platform::gfx;

class EvalDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    win::set_program_class("KelvraEditor");
    ASSERT_TRUE(win::init_window_system()) << "no X display";
    live_window_count().store(0);
    h = create_main_window(real_window_options(false));
    ASSERT_TRUE(pump_glib_until([&] { return win::capture_window(h).has_value(); }, 10000)) << "never mapped";
  }
  void TearDown() override {
    win::destroy_window(h);
    pump_glib_until([&] { return !win::is_window(h); }, 5000);
    win::detail::clear_quit();
    for (std::thread& t : take_loader_threads()) t.join();
  }
  EditorState& state() { return *window_state_cell(h)->state; }

  // Sets the state up, lets the window draw a whole frame, keeps it and
  // returns the colour at a panel point.
  std::uint32_t show(const std::string& name, const std::function<void(EditorState&)>& setup, float px, float py,
                     float panel_width = 900) {
    EditorState& s = state();
    setup(s);
    s.layout.right_panel_width = panel_width;
    set_full_repaint(s.dirty_rects);
    win::invalidate_rect(h);
    EXPECT_TRUE(pump_glib_until([&] { return !state().dirty_rects.full_repaint; }, 10000)) << name;
    auto* back = dynamic_cast<gfx::CairoRenderTarget*>(state().render.target.target.get());
    EXPECT_NE(back, nullptr);
    const std::filesystem::path out = KELVRA_TEST_OUTPUT_DIR;
    std::filesystem::create_directories(out);
    EXPECT_TRUE(back->write_png(out / (name + ".png")));
    const float sc = state().display.dpi_scale;
    return back->pixel(static_cast<std::uint32_t>(px * sc), static_cast<std::uint32_t>(py * sc)) & 0xFFFFFF;
  }

  win::Hwnd h = win::Hwnd::None;
  UserDirsSandbox dirs;
};

// A run driven through the window: presses, the 200 ms timer and the frame,
// against the local fake provider; each phase is held until its screenshot.
TEST_F(EvalDisplay, EachPhaseOfARunAgainstTheFakeProvider) {
  FakeProvider server;
  std::atomic<bool> release_plan{false}, release_agents{false};
  const auto wait_for = [](std::atomic<bool>& flag, Responder& r) {
    for (int i = 0; i < 400 && !flag; ++i) r.pause(std::chrono::milliseconds(50));
  };
  server.route("/v1/chat/completions", [&](const CapturedRequest& req, Responder& r) {
    r.write(http_head(200, "text/event-stream", std::nullopt));
    if (req.body.find("任务规划器") != std::string::npos) {
      r.write(sse_data(delta_json("<<<<<<< KELVRA_PLAN\nTASK 资料整理——写一份 Rust 异步学习笔记\n")));
      wait_for(release_plan, r);
      r.write(sse_data(delta_json("TASK 示例代码——写一个 async 例子\nTASK 练习题——出三道题\n>>>>>>> KELVRA_END_PLAN")));
    } else {
      const bool first = req.body.find("第 1/3 个") != std::string::npos;
      const std::string path = first ? "task01/notes.md" : req.body.find("第 2/3 个") != std::string::npos ? "task02/main.rs" : "task03/q.md";
      r.write(sse_data(delta_json("先整理思路，然后输出成果文件。\n<<<<<<< KELVRA_FILE " + path + "\n======= KELVRA_SEP\n")));
      wait_for(release_agents, r);
      r.write(sse_data(delta_json("# 内容\n要点一\n>>>>>>> KELVRA_END_FILE\n完成。")));
    }
    r.write("data: [DONE]\n\n");
  });

  EditorState& s = state();
  open_sandbox_eval_tab(s);
  s.sandbox_eval.topic = "Rust 异步编程";
  s.settings.ai.provider = "custom";
  s.settings.ai.api_key = "sk-test-0123456789abcdef";
  s.settings.ai.base_url = "https://provider.test/v1";
  s.settings.ai.model = "m1";
  ClientTestSettings t;
  t.extra_ca_file = server.ca_file();
  t.resolver = [](const std::string& name, std::uint16_t) -> std::expected<std::vector<IpAddress>, std::string> {
    if (name == "provider.test") return std::vector<IpAddress>{*IpAddress::parse("93.184.216.34")};
    return std::unexpected(std::string("Name or service not known"));
  };
  t.connect_to = {"provider.test:443:127.0.0.1:" + std::to_string(server.port())};
  s.sandbox_eval.services.client = t;
  s.sandbox_eval.services.search_base = "https://provider.test";

  // A narrow column first: wrapped lines and chip rows grow the cards.
  show("sandbox_eval_idle_narrow", [](EditorState& st) { st.sandbox_eval.model_label = "deepseek-v4-flash"; }, 0, 0, 280);
  state().sandbox_eval.model_label.reset();
  show("sandbox_eval_idle", [](EditorState&) {}, 0, 0);
  const LayoutRect start = *state().sandbox_eval.start_button_rect;
  const std::uint32_t blue = show("sandbox_eval_idle", [](EditorState&) {}, start.x + 4, start.y + 16);
  EXPECT_NEAR(static_cast<int>((blue >> 16) & 0xFF), 0x40, 2);  // the accent fill 0.25, 0.55, 0.95
  EXPECT_NEAR(static_cast<int>((blue >> 8) & 0xFF), 0x8C, 2);
  EXPECT_NEAR(static_cast<int>(blue & 0xFF), 0xF2, 2);

  const auto press = [&](const LayoutRect& r) {
    const WindowLayout& l = state().layout;
    const LayoutRect area{0, 0, l.width, l.height};
    EXPECT_TRUE(click_eval_panel(state(), h, r.x + r.width / 2, r.y + r.height / 2, area));
  };
  press(start);
  ASSERT_EQ(state().sandbox_eval.phase, EvalPhase::Planning) << state().sandbox_eval.error_text.value_or("");
  ASSERT_TRUE(pump_glib_until([&] { return !state().sandbox_eval.planner_tail.empty(); }, 20000));
  show("sandbox_eval_planning", [](EditorState&) {}, 0, 0);
  EXPECT_TRUE(state().sandbox_eval.stop_button_rect);

  release_plan = true;
  ASSERT_TRUE(pump_glib_until([&] {
    const SandboxEval& e = state().sandbox_eval;
    return e.phase == EvalPhase::Running && e.agents.size() == 2 &&
           std::ranges::all_of(e.agents, [](const EvalAgent& a) { return !a.reply_tail.empty(); });
  }, 20000));
  show("sandbox_eval_running", [](EditorState&) {}, 0, 0);

  release_agents = true;
  ASSERT_TRUE(pump_glib_until([&] { return state().sandbox_eval.phase == EvalPhase::Scoring; }, 30000));
  show("sandbox_eval_scoring", [](EditorState&) {}, 0, 0);
  const auto score = [&](std::uint64_t task, std::uint8_t value) {
    for (const auto& r : state().sandbox_eval.score_button_regions)
      if (r.task == task && r.score == value) return r.rect;
    ADD_FAILURE() << "no score button";
    return LayoutRect{};
  };
  press(score(0, 7));
  press(score(1, 8));
  EXPECT_EQ(state().status_text, "当前平均分 7.5 / 10");
  const std::filesystem::path archive = dirs.root() / "export.zip";
  eval_press_hooks().save_dialog = [&](auto, auto&, auto&) { return std::optional<std::filesystem::path>(archive); };
  show("sandbox_eval_scoring", [](EditorState&) {}, 0, 0);
  press(*state().sandbox_eval.export_button_rect);
  reset_eval_press_hooks();
  EXPECT_EQ(state().sandbox_eval.export_status, "已导出 5 个文件到 " + archive.string());
  // The export's note may move the rows: find the button in a fresh frame.
  show("sandbox_eval_scoring", [](EditorState&) {}, 0, 0);
  const SandboxEval& e = state().sandbox_eval;
  const auto chosen =
      std::ranges::find_if(e.score_button_regions, [](const auto& r) { return r.task == 0 && r.score == 7; });
  ASSERT_NE(chosen, e.score_button_regions.end());
  const std::uint32_t border =
      show("sandbox_eval_scoring", [](EditorState&) {}, chosen->rect.x + 15, chosen->rect.y + 0.5f);
  EXPECT_GT((border >> 8) & 0xFF, (border >> 16) & 0xFF);  // the chosen score's green border
  show("sandbox_eval_scoring_narrow", [](EditorState&) {}, 0, 0, 300);
}

}  // namespace
}  // namespace kelvra::test
