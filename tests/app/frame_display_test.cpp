// The real main window draws its frame under the X server at 96 and 144 DPI
// (Xft.dpi): the layout and the render target follow the DPI, and the whole
// 1280 × 800 frame is kept as a screenshot.
#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "support/glib_pump.h"
#include "app/editor_state.h"
#include "app/state_cell.h"
#include "app/window/lifecycle.h"
#include "app/window/main_window.h"
#include "platform/gfx/cairo_target.h"
#include "platform/gfx/image.h"
#include "platform/win/backend.h"
#include "platform/win/window.h"
#include "support/test_support.h"
#include "x_resources.h"

namespace kelvra::test {
namespace {

namespace win = platform::win;

bool pump_until(const std::function<bool()>& done, int timeout_ms = 5000) {
  return kelvra::test::pump_glib_until(done, timeout_ms);
}

// Each case runs in a process of its own, so the resource is read afresh;
// the server's old resources come back at the end.
class FrameDisplay : public ::testing::TestWithParam<int> {
 protected:
  FrameDisplay() : saved(x_resources::read()) {}
  ~FrameDisplay() override { x_resources::write(saved.value_or("")); }
  std::optional<std::string> saved;
};

TEST_P(FrameDisplay, WholeFrameAtTheScreensDpi) {
  const int dpi = GetParam();
  const float scale = dpi / 96.0f;
  ASSERT_TRUE(x_resources::write("Xft.dpi:\t" + std::to_string(dpi) + "\n")) << "no X display";
  UserDirsSandbox dirs;
  win::set_program_class("KelvraEditor");
  ASSERT_TRUE(win::init_window_system()) << "no X display";
  live_window_count().store(0);

  const win::Hwnd h = create_main_window(real_window_options(false));
  ASSERT_TRUE(pump_until([&] { return win::capture_window(h).has_value(); })) << "the window never mapped";
  ASSERT_EQ(win::get_dpi_for_window(h), static_cast<std::uint32_t>(dpi));
  {
    StateCell* cell = window_state_cell(h);
    ASSERT_TRUE(cell && cell->state);
    const EditorState& s = *cell->state;
    EXPECT_FLOAT_EQ(s.layout.title_bar_height, 28 * scale);
    EXPECT_FLOAT_EQ(s.layout.status_bar_height, 16 * scale);
    ASSERT_FALSE(s.render.target.empty());
    EXPECT_FLOAT_EQ(s.render.target.target->dpi(), 96 * scale);
    EXPECT_EQ(s.render.target.target->pixel_size().width,
              static_cast<std::uint32_t>(s.display.client_width_dips * scale));
    EXPECT_EQ(s.frame.end_draw_streak, 0);
    EXPECT_FALSE(s.frame.icons.shapes.empty());
  }
  std::optional<platform::gfx::Image> shot;
  EXPECT_TRUE(pump_until([&] {
    auto c = win::capture_window(h);
    if (c) shot = std::move(*c);
    return shot && shot->width > 0 && shot->pixel(shot->width * 9 / 10, shot->height / 2) == 0xFFFFFFFFu;
  }, 15000));  // a loaded server takes its time with a 1920 × 1200 window
  ASSERT_TRUE(shot);
  const std::filesystem::path out = KELVRA_TEST_OUTPUT_DIR;
  std::filesystem::create_directories(out);
  // The back buffer holds the whole frame even where the window reaches
  // past the screen's edge (1920 × 1200 at 144 DPI).
  StateCell* cell = window_state_cell(h);
  ASSERT_TRUE(cell && cell->state && !cell->state->render.target.empty());
  auto* back = dynamic_cast<platform::gfx::CairoRenderTarget*>(cell->state->render.target.target.get());
  ASSERT_NE(back, nullptr);
  // The far corner is the status bar's, drawn in the chrome's colours; the
  // title bar spans the top at the scaled height.
  const std::uint32_t bw = back->pixel_size().width, bh = back->pixel_size().height;
  EXPECT_NE(back->pixel(bw - 1, bh - 1), 0xFFFFFFFFu);
  EXPECT_NE(back->pixel(bw / 2, 1), 0xFFFFFFFFu);
  EXPECT_EQ(back->pixel(bw * 9 / 10, bh / 2), 0xFFFFFFFFu);  // the right column, drawn by nothing yet
  ASSERT_TRUE(back->write_png(out / ("frame_" + std::to_string(dpi) + "dpi.png")));

  win::destroy_window(h);
  pump_until([&] { return !win::is_window(h); });
  win::detail::clear_quit();
  for (std::thread& t : take_loader_threads()) t.join();
}

INSTANTIATE_TEST_SUITE_P(Dpi, FrameDisplay, ::testing::Values(96, 144));

}  // namespace
}  // namespace kelvra::test
