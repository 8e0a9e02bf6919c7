// The real main window under the X server: the settings tab opens, the
// models page adds a model whose key is typed and tested against the local
// fake provider, and the save binds the new card. Screenshots of the form
// after the test and of the models page stay in the build tree.
#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "app/editor/tabs.h"
#include "app/editor_state.h"
#include "app/state_cell.h"
#include "app/window/input_hooks.h"
#include "app/window/input_wiring.h"
#include "app/window/lifecycle.h"
#include "app/window/main_window.h"
#include "fake_provider.h"
#include "platform/gfx/cairo_target.h"
#include "platform/win/backend.h"
#include "platform/win/window.h"
#include "platform_win/xtest_input.h"
#include "settings/settings_store.h"
#include "support/glib_pump.h"
#include "support/test_support.h"

namespace kelvra::test {
namespace {

namespace win = platform::win;

void pump_for(int ms) { pump_glib_until([] { return false; }, ms); }

class SettingsDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("GTK_IM_MODULE", "gtk-im-context-simple", 1);
    win::set_program_class("KelvraEditor");
    ASSERT_TRUE(win::init_window_system()) << "no X display";
    ASSERT_TRUE(xtest_input::open()) << "no XTest";
    live_window_count().store(0);
    reset_input_hooks();
    install_window_input_hooks();
    server.route("/v1/chat/completions", [](const CapturedRequest&, Responder& out) {
      out.pause(std::chrono::milliseconds(100));
      out.write(http_response(200, "application/json",
                              R"({"choices":[{"message":{"role":"assistant","content":"  你好，连接正常。"}}]})"));
    });
    server.route("/v1/models", reply_with(http_response(200, "application/json",
                                                        R"({"data":[{"id":"deepseek-v4-flash"},{"id":"deepseek-v4-pro"}]})")));
    h = create_main_window(real_window_options(false));
    ASSERT_TRUE(pump_glib_until([&] { return win::capture_window(h).has_value(); }, 20000));
    StateCell* cell = window_state_cell(h);
    ASSERT_TRUE(cell && cell->state);
    s = cell->state.get();
    // The default DeepSeek endpoint lands on the fake.
    ClientTestSettings& http = s->settings_pages.http;
    http.extra_ca_file = server.ca_file();
    http.resolver = [](const std::string&, std::uint16_t) -> std::expected<std::vector<IpAddress>, std::string> {
      return std::vector<IpAddress>{*IpAddress::parse("93.184.216.34")};
    };
    http.connect_to = {"api.deepseek.com:443:127.0.0.1:" + std::to_string(server.port())};
    win::set_focus(h);
    pump_for(200);
  }
  void TearDown() override {
    if (win::is_window(h)) win::destroy_window(h);
    pump_glib_until([&] { return !win::is_window(h); }, 5000);
    win::detail::clear_quit();
    for (std::thread& t : take_loader_threads()) t.join();
    xtest_input::close();
    reset_input_hooks();
  }

  void click(const HitRect& r) {
    const float scale = s->display.dpi_scale;
    win::Point p{static_cast<std::int32_t>((r.x + r.width / 2) * scale),
                 static_cast<std::int32_t>((r.y + r.height / 2) * scale)};
    ASSERT_TRUE(win::client_to_screen(h, p));
    xtest_input::motion(p.x, p.y);
    pump_for(40);
    xtest_input::button(1, true);
    xtest_input::button(1, false);
    pump_for(120);
  }
  void type(std::string_view ascii) {
    for (char c : ascii) {
      const unsigned long sym = static_cast<unsigned char>(c);
      ASSERT_TRUE(xtest_input::ensure_keysym(sym));
      xtest_input::key(sym, true);
      xtest_input::key(sym, false);
      pump_for(15);
    }
  }
  void shot(const std::string& name) {
    win::invalidate_rect(h);
    pump_for(200);
    auto* back = dynamic_cast<platform::gfx::CairoRenderTarget*>(s->render.target.target.get());
    ASSERT_NE(back, nullptr);
    const std::filesystem::path out = KELVRA_TEST_OUTPUT_DIR;
    std::filesystem::create_directories(out);
    ASSERT_TRUE(back->write_png(out / name));
  }
  std::optional<HitRect> button(const std::vector<HitRect>& list, std::uint64_t id) {
    for (const auto& r : list)
      if (r.id == id) return r;
    return std::nullopt;
  }

  UserDirsSandbox dirs;
  FakeProvider server;
  win::Hwnd h = win::Hwnd::None;
  EditorState* s = nullptr;
};

TEST_F(SettingsDisplay, AddAModelTestItAndSaveItAsTheOneInUse) {
  open_settings_tab(*s);
  win::invalidate_rect(h);
  SettingsPages& p = s->settings_pages;
  ASSERT_TRUE(pump_glib_until([&] { return p.nav_regions.size() == 5; }, 5000));
  click(*button(p.nav_regions, static_cast<std::uint64_t>(SettingsTab::Models)));
  ASSERT_TRUE(pump_glib_until([&] { return button(p.card_button_regions, 0).has_value(); }, 5000));
  click(*button(p.card_button_regions, 0));  // ＋ 添加模型
  ASSERT_TRUE(pump_glib_until([&] { return p.editing_model && !p.field_regions.empty(); }, 5000));

  click(*button(p.field_regions, 1));
  ASSERT_TRUE(pump_glib_until([&] { return p.form.focused_field == 1; }, 5000));
  type("sk-local-test-key");
  ASSERT_TRUE(pump_glib_until([&] { return p.form.api_key == "sk-local-test-key"; }, 5000)) << p.form.api_key;

  // The model list comes from the provider.
  click(*button(p.dropdown_regions, kModelDropdown));
  ASSERT_TRUE(pump_glib_until([&] { return !p.fetch_running && p.dropdown_item_regions.size() == 2; }, 20000))
      << p.fetch_status;
  const LayoutRect first = p.dropdown_item_regions[0].rect;
  click(HitRect{0, first.x, first.y, first.width, first.height});
  ASSERT_TRUE(pump_glib_until([&] { return p.form.model == "deepseek-v4-flash"; }, 5000)) << p.form.model;

  click(*button(p.button_regions, kTestButton));
  ASSERT_TRUE(pump_glib_until([&] { return p.form.status_text.starts_with("✓"); }, 20000)) << p.form.status_text;
  EXPECT_EQ(p.form.status_text, "✓ 连接成功：你好，连接正常。");
  // The status line sits at the end of the form: scroll there (the frame
  // lowers the offset to its maximum).
  p.form_scroll = 1e6f;
  win::invalidate_rect(h);
  ASSERT_TRUE(pump_glib_until([&] { return p.form_scroll == p.form_max_scroll; }, 5000));
  shot("settings_form_tested.png");
  EXPECT_EQ(p.form_scroll, p.form_max_scroll);

  click(*button(p.button_regions, kSaveButton));
  ASSERT_TRUE(pump_glib_until([&] { return !p.editing_model && !p.card_regions.empty(); }, 20000))
      << p.form.status_text;
  EXPECT_EQ(s->status_text, "AI 设置已保存");
  ASSERT_EQ(p.form.model_profiles.size(), 1u);
  EXPECT_EQ(p.form.editing_profile_id, p.form.model_profiles[0].id);
  EXPECT_EQ(load_settings().active_model_id, p.form.model_profiles[0].id);
  shot("settings_models_page.png");

  // The card's evaluate button: the evaluation tab opens for this model.
  const auto evaluate = button(p.card_button_regions, static_cast<std::uint64_t>(ModelCardButton::Evaluate));
  ASSERT_TRUE(evaluate.has_value());
  click(*evaluate);
  ASSERT_TRUE(pump_glib_until([&] { return s->tabs[s->active_tab].kind == TabKind::SandboxEval; }, 5000));
  EXPECT_EQ(s->sandbox_eval.model_id, p.form.model_profiles[0].id);
  EXPECT_EQ(s->sandbox_eval.model_label, "deepseek-v4-flash");
  shot("settings_evaluate_opens_evaluation.png");
}

}  // namespace
}  // namespace kelvra::test
