/*
 * Renders the editor view without a window and lets a test inspect the result. A test loads text
 * with open, adjusts state, calls draw, then reads the recorded operations through calls and
 * fills. Each draw discards the previous recording, so those filters see only the latest frame.
 */
#pragma once
// An EditorState with one document tab, a fixed-advance font (columns 10
// wide, rows 20 high) and a recording target, for the editor view's tests.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/editor_state.h"
#include "app/render/editor_view.h"
#include "app/render/line_cache.h"
#include "app/render/renderer_hooks.h"
#include "platform/gfx/recording_target.h"

namespace kelvra::test {

namespace gfx = platform::gfx;

class EditorViewTest : public ::testing::Test {
 protected:
  static constexpr float kColumn = 10, kRow = 20;

  EditorViewTest() {
    reset_renderer_hooks();
    state = std::make_unique<EditorState>();
    state->render = std::move(*new_render_context());
    state->editor_font = *new_editor_font_metrics(state->render.formats.factory);
    // Replaces the measured metrics so expected positions are exact: column 7 starts 70 right of
    // the text origin.
    state->editor_font.cell_width = kColumn;
    state->editor_font.line_height = kRow;
    recording = std::make_shared<gfx::RecordingRenderTarget>();
    state->render.target.target = recording;
  }
  ~EditorViewTest() override { reset_renderer_hooks(); }

  // The right panel column below the title bar and the tab strip.
  LayoutRect content() const { return view; }

  // Replaces the whole document, so caret, scroll, selection and path must be set after this call;
  // layout and find state stay.
  void open(std::string text, LanguageId language = LanguageId::PlainText) {
    DocumentState& d = state->document;
    d = new_document_state();
    d.buffer = piece_table_from_text(std::move(text));
    d.language = language;
    state->tabs.clear();
    state->tabs.emplace_back();
    state->active_tab = 0;
  }
  void draw() {
    prepare_editor_text(*state);
    recording->clear_calls();
    recording->begin_draw();
    draw_editor_view(*state, *recording, content());
    EXPECT_EQ(recording->end_draw(), gfx::S_OK);  // every clip pushed was popped
  }

  std::vector<gfx::RecordedCall> calls(std::string_view op) const {
    std::vector<gfx::RecordedCall> out;
    for (const auto& c : recording->calls())
      if (c.op == op) out.push_back(c);
    return out;
  }
  // Compares colours exactly, so different elements painted in one colour come back together, in
  // drawing order.
  std::vector<gfx::RecordedCall> fills(gfx::ColorF colour) const {
    std::vector<gfx::RecordedCall> out;
    for (const auto& c : calls("fill_rectangle"))
      if (c.color == colour) out.push_back(c);
    return out;
  }

  std::unique_ptr<EditorState> state;
  // Shared with state's render target; draw still records here if a test swaps that target.
  std::shared_ptr<gfx::RecordingRenderTarget> recording;
  // Holds 36.3 rows (726 / 20), so row 37 is partly visible.
  LayoutRect view{1000, 58, 280, 726};
};

}  // namespace kelvra::test
