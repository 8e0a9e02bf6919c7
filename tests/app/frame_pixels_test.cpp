// The frame on the pixels of a cairo target: a partial frame touches only its
// clip, a full one starts white.
#include "app/render/damage.h"
#include "frame_fixture.h"
#include "platform/gfx/cairo_target.h"

namespace kelvra::test {
namespace {

constexpr std::uint32_t kWhite = 0xFFFFFFFF;
constexpr std::uint32_t kRed = 0xFFFF0000;

class FramePixels : public FrameTest {
 protected:
  FramePixels() {
    cairo = std::make_shared<gfx::CairoRenderTarget>(gfx::SizeU{1280, 800}, 96.0f);
    state->render.target.target = cairo;
    // The workbench paints its whole column red; everything else stays white.
    renderer_hooks().workbench = [](EditorState& s, gfx::RenderTarget& t, LayoutRect) {
      auto red = get_brush(s.render.brushes, t, {1, 0, 0, 1});
      if (red) t.fill_rectangle({0, 0, 1280, 800}, **red);
    };
  }
  std::shared_ptr<gfx::CairoRenderTarget> cairo;
};

TEST_F(FramePixels, FullRepaintStartsWhiteAndPartialFramesStayInsideTheirClip) {
  // A full frame: cleared white, then the red workbench over all of it.
  renderer_hooks().workbench = [](EditorState&, gfx::RenderTarget&, LayoutRect) {};
  render_frame(*state);
  EXPECT_EQ(cairo->pixel(0, 0), kWhite);
  EXPECT_EQ(cairo->pixel(1279, 799), kWhite);

  renderer_hooks().workbench = [](EditorState& s, gfx::RenderTarget& t, LayoutRect) {
    auto red = get_brush(s.render.brushes, t, {1, 0, 0, 1});
    if (red) t.fill_rectangle({0, 0, 1280, 800}, **red);
  };
  push_dirty_rect(state->dirty_rects, 10, 10, 20, 20, 3);
  push_dirty_rect(state->dirty_rects, 100, 200, 30, 10, 6);
  render_frame(*state);
  struct Probe {
    std::uint32_t x, y, colour;
  };
  for (const Probe& p : std::vector<Probe>{{10, 10, kRed}, {29, 29, kRed}, {30, 30, kWhite}, {9, 10, kWhite},
                                           {100, 200, kRed}, {129, 209, kRed}, {130, 209, kWhite},
                                           {60, 100, kWhite},  // inside the bounding box, outside both
                                           {1000, 500, kWhite}}) {
    SCOPED_TRACE(std::to_string(p.x) + "," + std::to_string(p.y));
    EXPECT_EQ(cairo->pixel(p.x, p.y), p.colour);
  }

  // The next full repaint is white again under a workbench that draws nothing.
  renderer_hooks().workbench = [](EditorState&, gfx::RenderTarget&, LayoutRect) {};
  set_full_repaint(state->dirty_rects);
  render_frame(*state);
  EXPECT_EQ(cairo->pixel(10, 10), kWhite);
  EXPECT_EQ(cairo->pixel(100, 200), kWhite);
}

}  // namespace
}  // namespace kelvra::test
