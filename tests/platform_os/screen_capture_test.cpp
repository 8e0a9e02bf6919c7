/*
 * Checks two pure conversions, with no display needed: raw server pixels to RGBA bytes, and
 * characters or virtual key codes to X keysyms. The pixel cases vary byte order, channel masks,
 * channel width and row padding, then check that impossible layouts give an error. The keysym
 * cases compare single values, including a key that has no entry.
 */
#include "platform/os/screen_capture.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/os/xtest_input.h"

using namespace kelvra::platform::os;

namespace {

TEST(ScreenCapture, ServerLayoutsBecomeOpaqueRgba) {
  struct Case {
    const char* name;
    ServerImageLayout layout;
    std::vector<std::uint8_t> data;  // two pixels, then row padding
    std::vector<std::uint8_t> rgba;
  };
  // A layout gives width, height, bytes per row, the red, green and blue masks, and whether pixels
  // are big-endian. In the first row 2 pixels take 8 of 12 bytes, and 30 20 10 00 reads as
  // 0x00102030, so red is 0x10. In the last, the 5 and 6 bit maxima, 31 and 63, both become 255.
  const std::vector<Case> cases = {
      {"little-endian xRGB, alpha byte 0", {2, 1, 12, 0xff0000, 0x00ff00, 0x0000ff, false},
       {0x30, 0x20, 0x10, 0x00, 0xff, 0x80, 0x01, 0x00, 9, 9, 9, 9}, {0x10, 0x20, 0x30, 255, 0x01, 0x80, 0xff, 255}},
      {"big-endian xRGB", {2, 1, 8, 0xff0000, 0x00ff00, 0x0000ff, true},
       {0x00, 0x10, 0x20, 0x30, 0x00, 0x01, 0x80, 0xff}, {0x10, 0x20, 0x30, 255, 0x01, 0x80, 0xff, 255}},
      {"BGR masks", {1, 1, 4, 0x0000ff, 0x00ff00, 0xff0000, false}, {0x11, 0x22, 0x33, 0x00}, {0x11, 0x22, 0x33, 255}},
      {"narrow channels scale to 8 bits", {1, 1, 4, 0xf800, 0x07e0, 0x001f, false},
       {0xff, 0xff, 0x00, 0x00}, {255, 255, 255, 255}},
  };
  for (const auto& c : cases) {
    auto out = convert_server_pixels(c.layout, c.data.data());
    ASSERT_TRUE(out) << c.name;
    EXPECT_EQ(out->rgba, c.rgba) << c.name;
  }
  const std::vector<std::uint8_t> px(8);
  // Two pixels of 4 bytes need 8 per row, but the layout offers 4.
  EXPECT_EQ(convert_server_pixels({2, 1, 4, 0xff0000, 0xff00, 0xff, false}, px.data()).error().message,
            "读取像素失败（行宽不足）");
  EXPECT_EQ(convert_server_pixels({0, 1, 4, 0xff0000, 0xff00, 0xff, false}, px.data()).error().message, "无法获取屏幕尺寸");
}

TEST(XTestKeysyms, CodePointsAndKeyTable) {
  EXPECT_EQ(keysym_for_code_point(U'a'), 0x61u);
  EXPECT_EQ(keysym_for_code_point(U'é'), 0xe9u);
  // Latin-1 characters are their own keysym; others are 0x01000000 plus the code point, here
  // 0x4f60.
  EXPECT_EQ(keysym_for_code_point(U'你'), 0x01004f60u);
  EXPECT_EQ(keysym_for_code_point(U'😀'), 0x0101f600u);
  EXPECT_EQ(keysym_for_code_point(U'\n'), 0xff0du);
  EXPECT_EQ(keysym_for_code_point(U'\t'), 0xff09u);
  EXPECT_EQ(keysym_for_virtual_key(0x41), 0x61u) << "letters are the unshifted keysym";
  EXPECT_EQ(keysym_for_virtual_key(0x7B), 0xffc9u) << "F12";
  EXPECT_EQ(keysym_for_virtual_key(0x5B), 0xffebu) << "the Windows key is Super";
  EXPECT_EQ(keysym_for_virtual_key(0x2E), 0xffffu);
  EXPECT_FALSE(keysym_for_virtual_key(0x90)) << "Num Lock is not in the table";
}

}  // namespace
