/*
 * Checks how agent-given paths resolve against a real folder tree full of links, and what deleting
 * a resolved link does. The first test builds the tree once and runs a table of paths through
 * resolve_agent_path, for writing and for deleting, expecting either an exact path or an exact
 * error text. The second passes a path resolved for deletion on to the trash and looks at what
 * arrived there.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <variant>

#include "agent/agent_paths.h"
#include "platform/os/trash.h"
#include "support/test_support.h"

using namespace kelvra;
namespace fs = std::filesystem;

TEST(AgentPaths, ConfinementTable) {
  test::TempDir dir;
  fs::create_directories(dir / "ws" / "src");
  fs::create_directories(dir / "outside");
  // Expected paths are built from the canonical root because resolved paths come back canonical,
  // as the check through ws-link at the end shows.
  const fs::path root = fs::canonical(dir / "ws");
  test::write_file(root / "src" / "a.rs", "a");
  test::write_file(dir / "outside" / "secret", "s");
  fs::create_symlink(dir / "outside", root / "out");                  // a folder link pointing out
  // A relative target counts from the link's own folder: from ws/src, two steps up reach the
  // temporary folder, then outside/secret.
  fs::create_symlink("../../outside/secret", root / "src" / "leak");  // a file link pointing out
  fs::create_symlink(dir / "outside" / "later", root / "dangling");   // pointing out at nothing yet
  fs::create_symlink("src", root / "inner");                          // stays inside
  fs::create_symlink("src/a.rs", root / "alias.rs");
  // Two links naming each other never reach a file, which produces the "too many levels" error in
  // the table.
  fs::create_symlink("loop2", root / "loop1");
  fs::create_symlink("loop1", root / "loop2");

  using Want = std::variant<fs::path, std::string>;
  const std::string outside = "禁止访问工作区之外的路径";
  const std::string not_root = "不能删除工作区根目录";
  // A path in `want` means success and a string means that exact error. The use matters for links:
  // alias.rs gives its target src/a.rs when writing but the link itself when deleting, while in
  // inner/a.rs the folder link is followed for both.
  const struct {
    std::string path;
    AgentPathUse use;
    Want want;
  } cases[] = {
      {"src/a.rs", AgentPathUse::Write, root / "src" / "a.rs"},
      {"src/new/dir/b.rs", AgentPathUse::Write, root / "src" / "new" / "dir" / "b.rs"},
      {"src/../src/./a.rs", AgentPathUse::Write, root / "src" / "a.rs"},
      {"new/../c.rs", AgentPathUse::Write, root / "c.rs"},
      {"inner/a.rs", AgentPathUse::Write, root / "src" / "a.rs"},
      {"alias.rs", AgentPathUse::Write, root / "src" / "a.rs"},
      {"/etc/passwd", AgentPathUse::Write, std::string("路径必须相对于工作区根目录")},
      {(root / "src" / "a.rs").string(), AgentPathUse::Write, std::string("路径必须相对于工作区根目录")},
      {"../outside/secret", AgentPathUse::Write, outside},
      {"src/../../outside/x", AgentPathUse::Write, outside},
      {"out/secret", AgentPathUse::Write, outside},
      {"out/new.txt", AgentPathUse::Write, outside},
      {"src/leak", AgentPathUse::Write, outside},
      {"dangling", AgentPathUse::Write, outside},
      {"loop1", AgentPathUse::Write, std::string("路径不存在或无法访问: Too many levels of symbolic links (os error 40)")},
      // Deleting: the entry itself, never the root, never through a link out.
      {"src/a.rs", AgentPathUse::Delete, root / "src" / "a.rs"},
      {"alias.rs", AgentPathUse::Delete, root / "alias.rs"},
      {"inner", AgentPathUse::Delete, root / "inner"},
      {"inner/a.rs", AgentPathUse::Delete, root / "src" / "a.rs"},
      {".", AgentPathUse::Delete, not_root},
      {"", AgentPathUse::Delete, not_root},
      {"src/..", AgentPathUse::Delete, not_root},
      {"./src/../.", AgentPathUse::Delete, not_root},
      {"out", AgentPathUse::Delete, outside},
      {"src/leak", AgentPathUse::Delete, outside},
      {"..", AgentPathUse::Delete, outside},
      {"/tmp", AgentPathUse::Delete, std::string("路径必须相对于工作区根目录")},
  };
  for (const auto& c : cases) {
    const auto got = resolve_agent_path(root, c.path, c.use);
    const std::string label = c.path + (c.use == AgentPathUse::Delete ? " (delete)" : " (write)");
    if (const auto* want = std::get_if<fs::path>(&c.want)) {
      ASSERT_TRUE(got) << label << ": " << got.error().message;
      EXPECT_EQ(*got, *want) << label;
    } else {
      // The message reads the resolved path only when the assertion fails, which is just when
      // there is one.
      ASSERT_FALSE(got) << label << " -> " << got->string();
      EXPECT_EQ(got.error().message, std::get<std::string>(c.want)) << label;
    }
  }
  EXPECT_EQ(resolve_agent_path(std::nullopt, "a").error().message, "未打开工作区文件夹");
  // Only the start is compared, since the rest is the system's own wording.
  EXPECT_TRUE(resolve_agent_path(dir / "gone", "a").error().message.starts_with("工作区路径无效: "));
  // A workspace opened through a link resolves to its real place.
  fs::create_symlink(root, dir / "ws-link");
  EXPECT_EQ(resolve_agent_path(dir / "ws-link", "src/a.rs").value(), root / "src" / "a.rs");
}

TEST(AgentPaths, DeletedLinkGoesToTheTrashAsALink) {
  // Created before anything is trashed, so that the trash examined below is the sandbox's.
  test::UserDirsSandbox user;
  test::TempDir dir;
  fs::create_directories(dir / "ws");
  const fs::path root = fs::canonical(dir / "ws");
  test::write_file(root / "a.rs", "a");
  fs::create_symlink("a.rs", root / "alias.rs");
  const auto entry = resolve_agent_path(root, "alias.rs", AgentPathUse::Delete);
  ASSERT_TRUE(entry);
  ASSERT_TRUE(platform::os::move_to_recycle_bin(*entry));
  // Asks about the link itself. Its relative target a.rs does not exist beside it in the trash, so
  // a check that follows links would report nothing there.
  EXPECT_TRUE(fs::is_symlink(user.data() / "Trash" / "files" / "alias.rs"));
  EXPECT_TRUE(fs::exists(user.data() / "Trash" / "info" / "alias.rs.trashinfo"));
  // Had the resolver followed the link, this file would have been moved instead.
  EXPECT_EQ(test::read_file(root / "a.rs"), "a");
}
