#pragma once
// An EditorState drawn into a recording target (or the pixels of a cairo
// target) with the frame's renderer slots back to their stubs and a manual
// clock; optionally on a fake window so invalidations and rebuilt targets
// can be seen.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/editor_state.h"
#include "app/render/frame.h"
#include "app/render/renderer_hooks.h"
#include "base/clock.h"
#include "platform/gfx/recording_target.h"
#include "platform/win/fake_window.h"
#include "platform/win/window.h"

namespace kelvra::test {

namespace gfx = platform::gfx;
namespace win = platform::win;

class FrameTest : public ::testing::Test {
 protected:
  FrameTest() {
    set_clock_for_tests(&clock);
    reset_renderer_hooks();
    // These tests are about the pass itself: the chrome, which has its own
    // tests, draws nothing here, so every pixel and every brush is the pass's.
    const auto nothing = [](EditorState&, platform::gfx::RenderTarget&) {};
    renderer_hooks().title_bar = nothing;
    renderer_hooks().activity_bar = nothing;
    renderer_hooks().status_bar = nothing;
    renderer_hooks().account_menu = nothing;
    // The chat panel and the sidebar have their own tests too.
    renderer_hooks().ai_panel = [](EditorState&, platform::gfx::RenderTarget&, LayoutRect, const platform::gfx::Brush&) {};
    renderer_hooks().agent_sidebar = [](EditorState&, platform::gfx::RenderTarget&, LayoutRect) {};
    state = std::make_unique<EditorState>();
    state->render = std::move(*new_render_context());
    recording = std::make_shared<gfx::RecordingRenderTarget>();
    state->render.target.target = recording;
  }
  ~FrameTest() override {
    state.reset();
    if (window != win::Hwnd::None) win::destroy_window(window);
    reset_renderer_hooks();
    set_clock_for_tests(nullptr);
  }

  // Puts the state on a fake window of the client size × scale.
  void on_fake_window() {
    win::FakeWindowConfig config;
    config.proc = [](win::Hwnd, win::UINT, win::WPARAM, win::LPARAM) -> win::LRESULT { return 0; };
    config.width = static_cast<std::int32_t>(state->display.client_width_dips * state->display.dpi_scale);
    config.height = static_cast<std::int32_t>(state->display.client_height_dips * state->display.dpi_scale);
    window = win::create_fake_window(config);
    state->window = window;
  }
  bool paint_pending() const { return win::fake_paint_pending(window); }
  void drain_paint() {
    while (win::fake_paint_pending(window) && win::pump_messages() > 0) {
    }
  }

  // A frame with nothing new: the snapshot matches and the damage is gone.
  void settle() {
    render_frame(*state);
    recording->clear_calls();
  }

  std::vector<std::string> ops() const {
    std::vector<std::string> out;
    for (const auto& c : recording->calls()) out.push_back(c.op);
    return out;
  }
  std::size_t count_op(std::string_view op) const {
    std::size_t n = 0;
    for (const auto& c : recording->calls()) n += c.op == op;
    return n;
  }

  ManualClock clock;
  std::unique_ptr<EditorState> state;
  std::shared_ptr<gfx::RecordingRenderTarget> recording;
  win::Hwnd window = win::Hwnd::None;
};

}  // namespace kelvra::test
