// Pictures of the real screen and of our own window under the X server.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "agent/agent_actions.h"
#include "app/agent_tools/capture.h"
#include "app/agent_tools/probe_executor.h"
#include "app/editor_state.h"
#include "support/painted_window.h"
#include "platform/gfx/image.h"
#include "support/test_support.h"

using namespace kelvra;
namespace fs = std::filesystem;
namespace win = kelvra::platform::win;

namespace {

class CaptureDisplayTest : public test::PaintedWindowTest {
 protected:
  // Redirects the user's folders, so screenshots_dir() points into the sandbox and not into the
  // real cache.
  test::UserDirsSandbox dirs;
};

// Packs the bytes as 0xRRGGBBAA. Image::pixel() in the PNG checks gives 0xAARRGGBB, so opaque red
// is 0xFF0000FF here and 0xFFFF0000 there.
std::uint32_t rgba_at(const CapturedImage& img, int x, int y) {
  // The cast comes before the multiplication, so the offset is computed in size_t and not in int.
  const std::size_t i = (static_cast<std::size_t>(y) * img.width + x) * 4;
  return std::uint32_t{img.pixels[i]} << 24 | std::uint32_t{img.pixels[i + 1]} << 16 |
         std::uint32_t{img.pixels[i + 2]} << 8 | img.pixels[i + 3];
}

TEST_F(CaptureDisplayTest, ScreenShotShowsOurWindowOpaque) {
  const auto rect = win::get_window_rect(hwnd);
  ASSERT_TRUE(rect);
  auto shot = capture_screen();
  ASSERT_TRUE(shot) << shot.error().message;
  // The X server's screen has to have this size for the test to pass.
  EXPECT_EQ(shot->width, 1920u);
  EXPECT_EQ(shot->height, 1080u);
  ASSERT_EQ(shot->pixels.size(), std::size_t{1920} * 1080 * 4);
  // Points 10 pixels inside the corners, as `right` and `bottom` lie just outside the window.
  EXPECT_EQ(rgba_at(*shot, rect->left + 10, rect->top + 10), 0xFF0000FFu) << "red half";
  EXPECT_EQ(rgba_at(*shot, rect->right - 10, rect->bottom - 10), 0x0000FFFFu) << "blue half";
  bool all_opaque = true;
  // Alpha is the fourth byte of a pixel, hence the start at 3 and the step of 4.
  for (std::size_t i = 3; i < shot->pixels.size(); i += 4) all_opaque = all_opaque && shot->pixels[i] == 255;
  EXPECT_TRUE(all_opaque);

  auto file = save_screenshot_png(*shot);
  ASSERT_TRUE(file) << file.error().message;
  struct stat st {};
  ASSERT_EQ(::stat(screenshots_dir().c_str(), &st), 0);
  // The mask keeps the set-id and sticky bits, so an extra one would fail the test too.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  auto back = platform::gfx::read_png(*file);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->pixel(rect->left + 10, rect->top + 10), 0xFFFF0000u);
  // A copy for looking at after the run, since the sandbox is temporary; overwriting lets the test
  // be repeated.
  fs::create_directories(KELVRA_TEST_OUTPUT_DIR);
  fs::copy_file(*file, fs::path(KELVRA_TEST_OUTPUT_DIR) / "capture_screen.png", fs::copy_options::overwrite_existing);
}

TEST_F(CaptureDisplayTest, OwnWindowPicture) {
  auto file = capture_own_window(hwnd, screenshots_dir() / "selfshot.png");
  ASSERT_TRUE(file) << file.error().message;
  auto back = platform::gfx::read_png(*file);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->width, static_cast<std::uint32_t>(kW));
  // Counted from the window's own corner: this picture holds the window alone, so no screen offset
  // is added.
  EXPECT_EQ(back->pixel(10, 10), 0xFFFF0000u);
  EXPECT_EQ(back->pixel(kW - 10, kH - 10), 0xFF0000FFu);
  fs::create_directories(KELVRA_TEST_OUTPUT_DIR);
  fs::copy_file(*file, fs::path(KELVRA_TEST_OUTPUT_DIR) / "capture_own_window.png", fs::copy_options::overwrite_existing);
}

// The agent's SHOT window: the picture lands in the private screenshots folder.
TEST_F(CaptureDisplayTest, AgentWindowShotKeepsTheFolderPrivate) {
  EditorState state;
  // The window handle is the one field the test sets; the rest of the state keeps its defaults.
  state.window = hwnd;
  const ProbeOutcome out = execute_probe_markers(state, collect_probe_requests("<<<<<<< KELVRA_SHOT WINDOW\n"), "c1");
  ASSERT_EQ(out.status_lines.size(), 1u);
  EXPECT_TRUE(out.status_lines[0].find("selfshot.png") != std::string::npos) << out.status_lines[0];
  struct stat st {};
  ASSERT_EQ(::stat(screenshots_dir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_TRUE(fs::exists(screenshots_dir() / "selfshot.png"));
}

}  // namespace
