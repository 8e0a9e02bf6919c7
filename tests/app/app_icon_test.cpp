// The program's icon: the compiled-in ICO, written once beside the program
// or in the temporary product folder.
#include <gtest/gtest.h>

#include "app/app_icon.h"
#include "support/test_support.h"

namespace kelvra::test {
namespace {

TEST(AppIcon, BuiltInFileHoldsSixSquarePngFrames) {
  auto frames = read_ico_frames(builtin_app_icon());
  ASSERT_TRUE(frames);
  std::vector<std::uint32_t> sizes;
  for (const auto& f : *frames) {
    EXPECT_EQ(f.width, f.height);
    sizes.push_back(f.width);
  }
  EXPECT_EQ(sizes, (std::vector<std::uint32_t>{16, 32, 48, 64, 128, 256}));
  // Opaque in the middle, transparent in the rounded corner.
  EXPECT_EQ((*frames)[5].pixel(128, 128) >> 24, 0xFFu);
  EXPECT_EQ((*frames)[5].pixel(0, 0) >> 24, 0u);
}

TEST(AppIcon, BrokenFilesAreRefused) {
  const auto icon = builtin_app_icon();
  std::vector<std::uint8_t> cut(icon.begin(), icon.begin() + 40);
  EXPECT_FALSE(read_ico_frames(cut));
  EXPECT_FALSE(read_ico_frames(std::vector<std::uint8_t>{0, 0, 2, 0, 1, 0}));  // a cursor file
  std::vector<std::uint8_t> empty{0, 0, 1, 0, 0, 0};
  EXPECT_FALSE(read_ico_frames(empty));
}

TEST(AppIcon, WrittenOnceAndAnExistingFileIsKept) {
  TempDir dir;
  const auto folder = dir / "resources" / "app_icons";
  auto file = ensure_app_icon(folder);
  ASSERT_TRUE(file);
  EXPECT_EQ(read_file(*file).size(), builtin_app_icon().size());
  write_file(*file, "someone else's icon");
  EXPECT_EQ(ensure_app_icon(folder), file);
  EXPECT_EQ(read_file(*file), "someone else's icon");
  EXPECT_EQ(app_icon_dir(std::filesystem::path("/opt/kelvra/kelvra")), "/opt/kelvra/resources/app_icons");
}

TEST(AppIcon, FoldersThatCannotTakeTheIconAreReportedOnStandardError) {
  TempDir dir;
  write_file(dir / "plain", "a file where the folder would go");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(ensure_app_icon(dir / "plain" / "app_icons"));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("[app_icon] 创建图标目录失败: "), std::string::npos);
  // A folder nobody may write into, not even the superuser.
  testing::internal::CaptureStderr();
  EXPECT_FALSE(ensure_app_icon("/proc/self"));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("[app_icon] 写出图标失败: "), std::string::npos);
}

}  // namespace
}  // namespace kelvra::test
