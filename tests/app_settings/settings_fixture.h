/*
 * Holds an EditorState whose one tab is the settings tab, and lets a test draw it, press it and
 * read back what was drawn. Drawing fills the hit regions in the state, so a test draws before it
 * looks for something to press. A press goes to click_settings_page and is followed by a new
 * frame, so the regions and calls read next belong to the state after the press. Each draw clears
 * the recorded calls first, which keeps the text lookups to one frame.
 */
#pragma once
// A window state with the settings tab active, drawn into a recording target
// by the real settings frame; presses go through the real press handler.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/editor_state.h"
#include "app/render/renderer_hooks.h"
#include "app/render/settings_frame.h"
#include "app/settings_pages/models_page.h"
#include "app/window/settings_press.h"
#include "platform/gfx/recording_target.h"
#include "support/test_support.h"

namespace kelvra::test {

namespace gfx = platform::gfx;

class SettingsTest : public ::testing::Test {
 protected:
  SettingsTest() {
    state = std::make_unique<EditorState>();
    state->render = std::move(*new_render_context());
    target = std::make_shared<gfx::RecordingRenderTarget>();
    state->render.target.target = target;
    state->tabs.push_back(TabRecord{.kind = TabKind::Settings});
    state->active_tab = 0;
    state->display.client_width_dips = 1280;
    state->display.client_height_dips = 800;
    state->layout.title_bar_shown = true;
    state->layout.status_bar_shown = true;
    target->begin_draw();
    // The hook lives outside the fixture and captures this, so the destructor has to clear it
    // before the fixture goes away.
    model_delete_question() = [this](platform::win::Hwnd, const std::string& name) {
      asked.push_back(name);
      return answer_yes;
    };
  }
  ~SettingsTest() override {
    model_delete_question() = nullptr;
    state.reset();
  }

  EditorState& s() { return *state; }
  SettingsPages& pages() { return state->settings_pages; }

  void draw() {
    target->clear_calls();
    draw_settings_frame(s(), *target);
  }
  // Presses the centre of a rectangle and draws the next frame.
  bool press(float x, float y) {
    // The result tells whether the press was taken; the frame is drawn even when it was not.
    const bool handled = click_settings_page(s(), platform::win::Hwnd::None, x, y, {});
    draw();
    return handled;
  }
  bool press(const HitRect& r) { return press(r.x + r.width / 2, r.y + r.height / 2); }
  bool press(const LayoutRect& r) { return press(r.x + r.width / 2, r.y + r.height / 2); }

  std::optional<HitRect> region(const std::vector<HitRect>& list, std::uint64_t id) const {
    for (const auto& r : list)
      if (r.id == id) return r;
    return std::nullopt;
  }
  bool drew_text(std::string_view text) const {
    for (const auto& c : target->calls())
      if (c.op == "draw_text" && c.text == text) return true;
    return false;
  }
  std::optional<gfx::RecordedCall> text_call(std::string_view text) const {
    for (const auto& c : target->calls())
      if (c.op == "draw_text" && c.text == text) return c;
    return std::nullopt;
  }

  // Declared ahead of state, so the sandbox is in place before the constructor body creates the
  // state and goes after it.
  UserDirsSandbox dirs;
  std::unique_ptr<EditorState> state;
  std::shared_ptr<gfx::RecordingRenderTarget> target;
  std::vector<std::string> asked;
  bool answer_yes = true;
};

}  // namespace kelvra::test
