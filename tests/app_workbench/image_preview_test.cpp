// The image preview: premultiplication, fitting, the information line, the
// notice, one bitmap per image (made anew after a lost target) and failures
// that are not repeated in the log.
#include <gtest/gtest.h>

#include "app/render/image_preview.h"
#include "platform/gfx/image_decode.h"
#include "workbench_fixture.h"

namespace kelvra::test {
namespace {

// Each channel is multiplied by alpha / 255, and red and blue change places. In the last case
// alpha is 127: red 1 gives 0.498 and becomes 0, green 3 gives 1.494 and becomes 1, blue 255
// becomes 127 and moves to the front. At alpha 0 the colour is wiped out as well.
TEST(ImagePreviewPixels, PremultipliedBgra) {
  struct Case {
    std::array<std::uint8_t, 4> rgba, bgra;
  };
  for (const Case c : {Case{{255, 255, 255, 128}, {128, 128, 128, 128}}, Case{{10, 20, 30, 0}, {0, 0, 0, 0}},
                       Case{{255, 0, 100, 255}, {100, 0, 255, 255}}, Case{{1, 3, 255, 127}, {127, 1, 0, 127}}}) {
    std::array<std::uint8_t, 4> out{};
    premultiply_rgba_to_bgra(c.rgba, out);
    EXPECT_EQ(out, c.bgra);
  }
}

// The image is fitted into the view less 20 at the left, right and bottom and 60 at the top, here
// 400 x 400 centred on (220, 260). Small images are enlarged: 4 x 2 grows by 100 to 400 x 200, so
// its top is 260 - 100 = 160. Zoom 1.5 with pan (10, -5) makes 600 x 600 around (230, 255), which
// may reach outside the view.
TEST(ImagePreviewPixels, FitZoomAndPan) {
  const LayoutRect view{0, 0, 440, 480};
  EXPECT_EQ(image_preview_rect(view, 1, 1, 1, 0, 0), (gfx::RectF{20, 60, 420, 460}));
  EXPECT_EQ(image_preview_rect(view, 4, 2, 1, 0, 0), (gfx::RectF{20, 160, 420, 360}));
  EXPECT_EQ(image_preview_rect(view, 1, 1, 1.5f, 10, -5), (gfx::RectF{-70, -45, 530, 555}));
}

class ImagePreview : public WorkbenchTest {
 protected:
  ImagePreview() {
    s().document.language = LanguageId::Image;
    s().document.path = "/pics/cat.png";
  }
  // Each call makes a new opaque white image, so even a repeated size counts as another image. The
  // size_t factor keeps the byte count from being worked out in 32 bits.
  void image(std::uint32_t w, std::uint32_t h) {
    auto img = std::make_shared<gfx::DecodedImage>();
    img->width = img->source_width = w;
    img->height = img->source_height = h;
    img->format = "PNG";
    img->rgba.assign(std::size_t{w} * h * 4, 255);
    s().document.image_preview = img;
  }
  // Same size as the view in FitZoomAndPan, so the rectangles there hold here after a shift by
  // (100, 50).
  static constexpr LayoutRect kArea{100, 50, 440, 480};
};

TEST_F(ImagePreview, InfoLineAndTheFittedBitmap) {
  image(1, 1);
  s().workbench.image.zoom = 1.5f;
  draw_image_preview(s(), *target, kArea);
  EXPECT_TRUE(text_call("cat.png  |  1 x 1  |  PNG  |  150%"));
  const auto bitmaps = calls("draw_bitmap");
  ASSERT_EQ(bitmaps.size(), 1u);
  // At zoom 1 the bitmap would fill 120..520 by 110..510. Zoom 1.5 adds 200 to each dimension, 100
  // on every side.
  EXPECT_EQ(bitmaps[0].rect, (gfx::RectF{100 + 20 - 100, 50 + 60 - 100, 100 + 420 + 100, 50 + 460 + 100}));
  // Clipped to the image area.
  ASSERT_EQ(bitmaps[0].clips.size(), 1u);
  EXPECT_EQ(bitmaps[0].clips[0], (gfx::RectF{120, 110, 520, 510}));

  // The info line keeps the file's real size when the bitmap was scaled down.
  auto big = std::make_shared<gfx::DecodedImage>(*s().document.image_preview);
  big->source_width = 20000;
  s().document.image_preview = big;
  s().workbench.image.zoom = 1;
  EXPECT_EQ(image_preview_info(s().document, 1), "cat.png  |  20000 x 1  |  PNG  |  100%");
  s().document.path.reset();
  // Without a path a fixed label takes the name's place, and 12.5% is rounded up to 13%.
  EXPECT_EQ(image_preview_info(s().document, 0.125f), "图片  |  20000 x 1  |  PNG  |  13%");
}

TEST_F(ImagePreview, OneBitmapPerImageAndTargetItWasMadeOn) {
  image(2, 2);
  draw_image_preview(s(), *target, kArea);
  const auto first = s().workbench.image.bitmap;
  ASSERT_TRUE(first);
  draw_image_preview(s(), *target, kArea);
  EXPECT_EQ(s().workbench.image.bitmap, first);
  // Another image in the document: a new bitmap.
  image(3, 3);
  draw_image_preview(s(), *target, kArea);
  ASSERT_TRUE(s().workbench.image.bitmap);
  EXPECT_EQ(s().workbench.image.bitmap->size, (gfx::SizeU{3, 3}));
  // A new target after a lost one: made again on it.
  auto other = std::make_shared<gfx::RecordingRenderTarget>();
  draw_image_preview(s(), *other, kArea);
  EXPECT_EQ(s().workbench.image.bitmap->owner, other->id());
}

TEST_F(ImagePreview, NoticeWithoutPixelsAndNothingForAZeroSize) {
  draw_image_preview(s(), *target, kArea);
  EXPECT_TRUE(text_call("无法预览此图片"));
  EXPECT_TRUE(text_call("该格式暂不支持预览，或文件已损坏"));
  EXPECT_TRUE(text_call("/pics/cat.png"));
  EXPECT_TRUE(text_call("🖼️"));

  // Drops the notice's calls, or the check below that it is absent would find those of the first
  // frame.
  target->clear_calls();
  image(0, 0);
  for (int frame = 0; frame < 3; ++frame) draw_image_preview(s(), *target, kArea);
  EXPECT_TRUE(text_call("cat.png  |  0 x 0  |  PNG  |  100%"));
  EXPECT_FALSE(text_call("无法预览此图片"));
  EXPECT_TRUE(calls("draw_bitmap").empty());
  EXPECT_FALSE(s().workbench.image.bitmap);
  // Logged for this image once, not in every frame.
  EXPECT_EQ(s().workbench.image.failure_logged.lock(), s().document.image_preview);
}

TEST_F(ImagePreview, DecodedFilesReachTheScreen) {
  const std::filesystem::path dir = KELVRA_IMAGE_FIXTURES;
  auto img = gfx::decode_image_file(dir / "sample.webp");
  ASSERT_TRUE(img) << img.error().message;
  // The document path is still cat.png, so the info line takes its name from the path but its size
  // and format from the decoded image.
  s().document.image_preview = std::make_shared<gfx::DecodedImage>(std::move(*img));
  draw_image_preview(s(), *target, kArea);
  EXPECT_TRUE(text_call("cat.png  |  4 x 2  |  WEBP  |  100%"));
  EXPECT_EQ(calls("draw_bitmap").size(), 1u);
}

}  // namespace
}  // namespace kelvra::test
