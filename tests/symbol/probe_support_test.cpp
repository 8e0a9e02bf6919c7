/*
 * Checks two helpers: one shortens output text, the other turns a path given relative to the
 * workspace into a real one or an error. Path cases run against real folders and links, because
 * the answer depends on where a link leads and on what exists. Error messages are compared word
 * for word, so changing one means changing it here too.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <variant>

#include "support/test_support.h"
#include "symbol/probe_support.h"

using namespace kelvra;
namespace fs = std::filesystem;

TEST(ProbeSupport, TruncateOutputCountsCharacters) {
  const std::string notice(kTruncatedNotice);
  // The size is in bytes; the sum at the end of this test relies on it.
  EXPECT_EQ(notice.size(), 31u);
  const std::string five = "一二三四五";
  const struct {
    std::string text;
    std::size_t max;
    std::string want;
  } cases[] = {
      {"abc", 3, "abc"},
      {"abcd", 3, "abc" + notice},
      {five, 4, "一二三四" + notice},  // 12 bytes, never part of a character
      {five, 5, five},
      {"x", 0, notice},
      {"", 0, ""},
      {"a\xe4\xb8", 1, "a" + notice},  // a broken tail is cut, not counted twice
  };
  // max limits the characters kept from the text, and the notice comes on top. With max 0, x
  // becomes the notice alone, while an empty text has nothing to cut and stays empty.
  for (const auto& c : cases) EXPECT_EQ(truncate_output(c.text, c.max), c.want) << c.text << " " << c.max;
  EXPECT_EQ(truncate_output(five, 4).size(), 12u + 31u);
}

TEST(ProbeSupport, ResolveWorkspacePath) {
  test::TempDir dir;
  const fs::path root = dir / "root";
  fs::create_directories(root / "src");
  // This sibling's name begins with the root's own, so comparing paths as plain text would take it
  // for a folder inside.
  fs::create_directories(dir / "root-2");
  fs::create_directories(dir / "x");
  test::write_file(root / "src" / "main.rs", "fn main() {}\n");
  test::write_file(dir / "root-2" / "secret.txt", "s");
  fs::create_directory_symlink(dir / "x", root / "out");
  fs::create_directory_symlink(root / "src", root / "inner");
  // Results have their links resolved, and the temporary folder may itself lie behind one, so
  // expectations start from the canonical root.
  const fs::path canonical_root = fs::canonical(root);
  const std::string missing = "路径不存在或无法访问: No such file or directory (os error 2)";

  const struct {
    std::string text;
    std::variant<fs::path, std::string> want;
  } cases[] = {
      {"", canonical_root},
      {".", canonical_root},
      {"src/main.rs", canonical_root / "src" / "main.rs"},
      {"src/../src/./main.rs", canonical_root / "src" / "main.rs"},
      {"inner/main.rs", canonical_root / "src" / "main.rs"},  // a link that stays inside
      {"../x", std::string("禁止访问工作区之外的路径")},
      {"out", std::string("禁止访问工作区之外的路径")},  // a link pointing out
      {"../root-2/secret.txt", std::string("禁止访问工作区之外的路径")},
      {"../nope", missing},
      {"src/none.rs", missing},
      {(canonical_root / "src" / "main.rs").string(), std::string("路径必须相对于工作区根目录")},
      {"/etc/passwd", std::string("路径必须相对于工作区根目录")},
  };
  // ../nope is both outside and absent and must report the absence. An absolute path is refused
  // even when it points into the workspace.
  for (const auto& c : cases) {
    const auto got = resolve_workspace_path(root, c.text);
    if (const auto* path = std::get_if<fs::path>(&c.want)) {
      ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error().message;
      EXPECT_EQ(*got, *path) << c.text;
    } else {
      ASSERT_FALSE(got.has_value()) << c.text << " -> " << got->string();
      EXPECT_EQ(got.error().message, std::get<std::string>(c.want)) << c.text;
    }
  }
  EXPECT_EQ(resolve_workspace_path(std::nullopt, "src").error().message, "未打开工作区文件夹");
  // Without a workspace that error comes first, even for an absolute path.
  EXPECT_EQ(resolve_workspace_path(std::nullopt, "/abs").error().message, "未打开工作区文件夹");
  // A workspace folder that is gone has a message of its own, distinct from a missing path inside
  // it.
  EXPECT_EQ(resolve_workspace_path(dir / "gone", ".").error().message,
            "工作区路径无效: No such file or directory (os error 2)");
  // A workspace opened through a link resolves to its real place.
  fs::create_directory_symlink(root, dir / "root-link");
  EXPECT_EQ(resolve_workspace_path(dir / "root-link", "src").value(), canonical_root / "src");
}
