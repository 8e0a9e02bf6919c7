/*
 * Turns raw pixels and a fake window's drawing into PNG files and reads them back, so colours,
 * sizes, file modes and error texts are checked without a display. The encoder is tested alone
 * first, then the two ways of saving that rest on it: a picture of the own window at a given path,
 * and a desktop picture under a name of its own. The window tests depend on order, as a capture
 * needs something drawn beforehand. Files go to a sandboxed cache folder.
 */
#include "app/agent_tools/capture.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <span>

#include "platform/gfx/image.h"
#include "platform/win/fake_window.h"
#include "support/test_support.h"

using namespace kelvra;
namespace fs = std::filesystem;
namespace win = kelvra::platform::win;
namespace gfx = kelvra::platform::gfx;

namespace {

// A missing file gives 0, which matches neither 0700 nor 0600, so the callers need no separate
// check that it exists.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

TEST(EncodePng, SizeChecksAndPixelsSurvive) {
  // Red, green, blue, half-transparent white.
  const std::vector<std::uint8_t> px = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 128, 9};
  // A 2 x 2 picture needs 2 * 2 * 4 = 16 bytes; 15 is one short.
  EXPECT_EQ(encode_png(2, 2, std::span(px).first(15)).error().message, "像素数据尺寸不匹配");
  // The size is 2^30 * 2^30 * 4 = 2^62 bytes. In 32-bit arithmetic it would wrap to 0, and the 17
  // bytes given would look like enough.
  EXPECT_EQ(encode_png(0x40000000u, 0x40000000u, px).error().message, "像素数据尺寸不匹配") << "overflowing size";
  auto png = encode_png(2, 2, px);  // one byte beyond the picture is ignored
  ASSERT_TRUE(png) << png.error().message;
  auto back = gfx::decode_png(std::span(reinterpret_cast<const std::uint8_t*>(png->data()), png->size()));
  ASSERT_TRUE(back);
  ASSERT_EQ(back->width, 2u);
  EXPECT_EQ(back->pixel(0, 0), 0xFFFF0000u);
  EXPECT_EQ(back->pixel(1, 0), 0xFF00FF00u);
  EXPECT_EQ(back->pixel(0, 1), 0xFF0000FFu);
  // The top byte is alpha, so the half-transparent pixel keeps its 128.
  EXPECT_EQ(back->pixel(1, 1) >> 24, 128u);
}

class OwnWindowCapture : public ::testing::Test {
 protected:
  void SetUp() override {
    win::FakeWindowConfig c;
    c.width = 64;
    c.height = 32;
    c.proc = [](win::Hwnd h, win::UINT m, win::WPARAM w, win::LPARAM l) { return win::def_window_proc(h, m, w, l); };
    hwnd = win::create_fake_window(c);
  }
  void TearDown() override { win::destroy_window(hwnd); }
  // An ASSERT that fails in here leaves only this helper, not the calling test. The target is kept
  // in the fixture, so it outlives the call.
  void paint(gfx::ColorF colour) {
    win::WindowTargetFactory factory;
    auto t = factory.create_window_render_target(win::hwnd_value(hwnd), {64, 32}, 96);
    ASSERT_TRUE(t);
    target = *t;
    target->begin_draw();
    target->clear(colour);
    ASSERT_EQ(target->end_draw(), 0);
  }
  test::UserDirsSandbox dirs;
  win::Hwnd hwnd{};
  std::shared_ptr<gfx::RenderTarget> target;
};

TEST_F(OwnWindowCapture, WritesTheWindowPrivatelyAndRefusesBadStates) {
  const fs::path shot = screenshots_dir() / "selfshot.png";
  EXPECT_EQ(capture_own_window(hwnd, shot).error().message, "截取窗口失败") << "nothing drawn yet";
  // Opaque black counts as not rendered: the capture is refused and no file is left behind.
  paint({0, 0, 0, 1});
  EXPECT_EQ(capture_own_window(hwnd, shot).error().message, "窗口内容全黑（可能尚未渲染或已最小化）");
  EXPECT_FALSE(fs::exists(shot));

  paint({0, 0, 1, 1});
  auto written = capture_own_window(hwnd, shot);
  ASSERT_TRUE(written) << written.error().message;
  EXPECT_EQ(*written, shot);
  EXPECT_EQ(mode_of(screenshots_dir()), 0700u);
  EXPECT_EQ(mode_of(shot), 0600u);
  EXPECT_EQ(screenshots_dir(), dirs.cache() / "Kelvra" / "screenshots");
  auto image = gfx::read_png(shot);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 64u);
  EXPECT_EQ(image->pixel(10, 10), 0xFF0000FFu);

  // Minimising comes after the successful capture, so the refusal is due to the window's state and
  // not to missing content.
  win::show_window(hwnd, win::SW_MINIMIZE);
  EXPECT_EQ(capture_own_window(hwnd, shot).error().message, "窗口尺寸无效（可能已最小化）");
  EXPECT_EQ(capture_own_window(win::Hwnd{987654}, shot).error().message, "获取窗口矩形失败");
}

TEST_F(OwnWindowCapture, DesktopShotsGetTheirOwnFilesAndAFolderThatCannotBeMadeFails) {
  CapturedImage img{{1, 2, 3, 255}, 1, 1};
  auto first = save_screenshot_png(img);
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(first->parent_path(), screenshots_dir());
  EXPECT_TRUE(first->filename().string().starts_with("shot-"));
  EXPECT_EQ(first->extension(), ".png");
  EXPECT_EQ(mode_of(*first), 0600u);  // what the screen showed is the user's alone
  auto back = gfx::read_png(*first);
  ASSERT_TRUE(back);
  // The bytes 1, 2, 3, 255 are red, green, blue and alpha, which read back as 0xFF010203.
  EXPECT_EQ(back->pixel(0, 0), 0xFF010203u);

  CapturedImage short_pixels{{1, 2, 3}, 1, 1};
  EXPECT_EQ(save_screenshot_png(short_pixels).error().message, "像素数据尺寸不匹配");

  // A file where the product folder should be.
  fs::remove_all(dirs.cache());
  // With a plain file in place of the cache folder, no directory can be created below it.
  test::write_file(dirs.cache(), "x");
  auto refused = save_screenshot_png(img);
  ASSERT_FALSE(refused);
  // Only the beginning is compared, as the rest of the message varies with the reason for the
  // failure.
  EXPECT_TRUE(refused.error().message.starts_with("创建截图目录失败: ")) << refused.error().message;
}

}  // namespace
