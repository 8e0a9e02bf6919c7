// Image decoding for the preview: one small file per supported format, and
// the files it must refuse cleanly (damaged, truncated, a header claiming a
// huge picture, text with an image's name, SVG).
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/gfx/image_decode.h"
#include "support/test_support.h"

namespace kelvra::test {
namespace {

namespace gfx = platform::gfx;
const std::filesystem::path kDir = KELVRA_IMAGE_FIXTURES;

std::array<std::uint8_t, 4> px(const gfx::DecodedImage& img, std::uint32_t x, std::uint32_t y) {
  const std::size_t i = (std::size_t{y} * img.width + x) * 4;
  return {img.rgba[i], img.rgba[i + 1], img.rgba[i + 2], img.rgba[i + 3]};
}

// The fixtures are 4 × 2: red on the left half, blue on the right (the icon
// is the same picture at 16 × 16; the GIF's first frame is all red).
TEST(ImageDecode, EverySupportedFormat) {
  struct Case {
    const char* file;
    const char* format;
    std::uint32_t w, h;
    bool lossy;
  };
  for (const Case c : {Case{"sample.png", "PNG", 4, 2, false}, Case{"sample.jpg", "JPEG", 4, 2, true},
                       Case{"sample.gif", "GIF", 4, 2, false}, Case{"sample.webp", "WEBP", 4, 2, false},
                       Case{"sample.tiff", "TIFF", 4, 2, false}, Case{"sample.bmp", "BMP", 4, 2, false},
                       Case{"sample.ico", "ICO", 16, 16, false}}) {
    SCOPED_TRACE(c.file);
    auto img = gfx::decode_image_file(kDir / c.file);
    ASSERT_TRUE(img) << img.error().message;
    EXPECT_EQ(img->format, c.format);
    EXPECT_EQ(img->width, c.w);
    EXPECT_EQ(img->height, c.h);
    EXPECT_EQ(img->source_width, c.w);
    ASSERT_EQ(img->rgba.size(), std::size_t{c.w} * c.h * 4);
    const auto left = px(*img, 0, 0);
    EXPECT_GT(left[0], 200);
    EXPECT_LT(left[2], 60);
    EXPECT_EQ(left[3], 255);
    const auto right = px(*img, c.w - 1, 0);
    if (std::string_view(c.format) == "GIF") {
      EXPECT_GT(right[0], 200) << "the first frame, not the second";
    } else {
      EXPECT_LT(right[0], 60);
      EXPECT_GT(right[2], 200);
    }
  }
  // The PNG's last pixel is half-transparent blue, kept straight (not premultiplied).
  auto png = gfx::decode_image_file(kDir / "sample.png");
  ASSERT_TRUE(png);
  const auto half = px(*png, 3, 1);
  EXPECT_EQ(half[2], 255);
  EXPECT_NEAR(half[3], 128, 1);
}

TEST(ImageDecode, RefusesWhatItCannotShow) {
  for (const char* file : {"truncated.png", "truncated_data.png", "truncated_data.jpg", "text.png", "vector.svg"}) {
    auto img = gfx::decode_image_file(kDir / file);
    ASSERT_FALSE(img) << file;
    EXPECT_TRUE(img.error().message.starts_with("解码图片失败: ")) << img.error().message;
  }
  EXPECT_EQ(gfx::sniff_image_format(std::vector<std::uint8_t>{'<', 's', 'v', 'g'}), "");
  EXPECT_FALSE(gfx::decode_image_file(kDir / "missing.png"));
  EXPECT_FALSE(gfx::decode_image({}));
}

// A PNG that states any size: signature, IHDR and the start of its pixel
// data (the reader learns the size when the data begins).
std::vector<std::uint8_t> png_header(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  const auto be32 = [&](std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(v >> s));
  };
  const auto chunk = [&](std::string_view type, std::vector<std::uint8_t> data) {
    be32(static_cast<std::uint32_t>(data.size()));
    const std::size_t start = b.size();
    b.insert(b.end(), type.begin(), type.end());
    b.insert(b.end(), data.begin(), data.end());
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = start; i < b.size(); ++i) {
      crc ^= b[i];
      for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    be32(~crc);
  };
  std::vector<std::uint8_t> ihdr;
  for (std::uint32_t v : {w, h})
    for (int s = 24; s >= 0; s -= 8) ihdr.push_back(static_cast<std::uint8_t>(v >> s));
  for (std::uint8_t v : {8, 6, 0, 0, 0}) ihdr.push_back(v);  // 8-bit RGBA
  chunk("IHDR", ihdr);
  chunk("IDAT", {0x78, 0x9c, 0x62, 0x60});
  return b;
}

TEST(ImageDecode, HugeHeaderIsRefusedBeforeAnyPixelMemory) {
  auto img = gfx::decode_image(png_header(100000, 100000));
  ASSERT_FALSE(img);
  EXPECT_EQ(img.error().message, "解码图片失败: 图片过大 (100000 x 100000)");
  auto over = gfx::decode_image(png_header(16384, 8193));
  ASSERT_FALSE(over);
  EXPECT_NE(over.error().message.find("图片过大 (16384 x 8193)"), std::string::npos);
}

TEST(ImageDecode, WideImagesAreScaledDownOnceAndKeepTheirRealSize) {
  // 20000 × 2 of one colour, written as an uncompressed BMP (24-bit rows).
  const std::uint32_t w = 20000, h = 2;
  const std::uint32_t row = (w * 3 + 3) / 4 * 4;
  std::vector<std::uint8_t> bmp(54 + std::size_t{row} * h, 0);
  const auto le32 = [&](std::size_t at, std::uint32_t v) { std::memcpy(bmp.data() + at, &v, 4); };
  bmp[0] = 'B';
  bmp[1] = 'M';
  le32(2, static_cast<std::uint32_t>(bmp.size()));
  le32(10, 54);
  le32(14, 40);
  le32(18, w);
  le32(22, h);
  bmp[26] = 1;
  bmp[28] = 24;
  for (std::size_t i = 54; i < bmp.size(); i += 3)
    if (i + 2 < bmp.size()) bmp[i + 1] = 200;  // green
  auto img = gfx::decode_image(bmp);
  ASSERT_TRUE(img) << img.error().message;
  EXPECT_EQ(img->width, gfx::kImageMaxSide);
  EXPECT_EQ(img->height, 2u);
  EXPECT_EQ(img->source_width, w);
  EXPECT_EQ(img->source_height, h);
}

}  // namespace
}  // namespace kelvra::test
