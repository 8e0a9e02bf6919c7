/*
 * Gives each test a fresh EditorState whose render context draws into a recording target, so that
 * checks read the list of recorded calls instead of pixels. The state and the fixture share the
 * target. A test changes the state, calls a renderer and searches the calls by operation, colour
 * or text. Calls pile up over several frames until clear_calls().
 */
#pragma once
// An EditorState drawn by the workbench's renderers into a recording target,
// with the renderer slots at their defaults.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/editor_state.h"
#include "app/render/renderer_hooks.h"
#include "platform/gfx/recording_target.h"

namespace kelvra::test {

namespace gfx = platform::gfx;

class WorkbenchTest : public ::testing::Test {
 protected:
  WorkbenchTest() {
    // The hooks are shared by all tests in the process, so they are reset both before the state is
    // built and after it is gone.
    reset_renderer_hooks();
    state = std::make_unique<EditorState>();
    state->render = std::move(*new_render_context());
    target = std::make_shared<gfx::RecordingRenderTarget>();
    state->render.target.target = target;
    target->begin_draw();  // clips count only inside a frame
    target->clear_calls();
  }
  ~WorkbenchTest() override {
    state.reset();
    reset_renderer_hooks();
  }

  std::vector<gfx::RecordedCall> calls(std::string_view op) const {
    std::vector<gfx::RecordedCall> out;
    for (const auto& c : target->calls())
      if (c.op == op) out.push_back(c);
    return out;
  }
  std::vector<gfx::RecordedCall> calls_in(std::string_view op, gfx::ColorF color) const {
    std::vector<gfx::RecordedCall> out;
    for (const auto& c : calls(op))
      if (same(c.color, color)) out.push_back(c);
    return out;
  }
  // The first text call showing exactly `text`; none when it was not drawn.
  std::optional<gfx::RecordedCall> text_call(std::string_view text) const {
    for (const auto& c : target->calls())
      if ((c.op == "draw_text" || c.op == "draw_text_layout") && c.text == text) return c;
    return std::nullopt;
  }
  bool drew_text_containing(std::string_view part) const {
    return std::ranges::any_of(target->calls(), [&](const auto& c) {
      return (c.op == "draw_text" || c.op == "draw_text_layout") && c.text.find(part) != std::string::npos;
    });
  }
  // The tolerance is about half of one 8-bit step (1/255 is 0.0039), so it absorbs float rounding
  // but still tells neighbouring colour values apart.
  static bool same(gfx::ColorF a, gfx::ColorF b) {
    const auto near = [](float x, float y) { return std::abs(x - y) < 0.002f; };
    return near(a.r, b.r) && near(a.g, b.g) && near(a.b, b.b) && near(a.a, b.a);
  }

  EditorState& s() { return *state; }
  void set_tabs(std::initializer_list<TabKind> kinds) {
    s().tabs.clear();
    for (TabKind k : kinds) s().tabs.push_back(TabRecord{.kind = k});
  }
  std::unique_ptr<EditorState> state;
  std::shared_ptr<gfx::RecordingRenderTarget> target;
};

}  // namespace kelvra::test
