// The program's own folders: opened without following a link (but the one
// the user made to a private folder of theirs), used only when they are this
// user's and nobody else may write in them, and no mode ever changed.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "platform/os/user_dirs.h"
#include "support/test_support.h"

namespace kelvra::test {
namespace {

namespace fs = std::filesystem;
namespace os = platform::os;

constexpr uid_t kOtherUser = 54321;

unsigned mode_of(const fs::path& p) {
  struct stat st{};
  // Zero doubles as "nothing there", which the test below relies on. For a link this is the mode
  // of the link itself, not of its target.
  return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(PrivateDir, OneRuleForEveryOwnFolder) {
  struct Case {
    const char* what;
    // Puts the case's object at `dir`; `elsewhere` is an empty 0700 folder that a link can lead
    // to.
    std::function<void(const fs::path& dir, const fs::path& elsewhere)> make;
    bool accepted;
    // Giving a file to another user takes root, so these cases are skipped without a failure for
    // an ordinary user.
    bool needs_root = false;
  };
  const Case cases[] = {
      {"missing: made with mode 0700", [](const fs::path&, const fs::path&) {}, true},
      {"ours, 0700", [](const fs::path& d, const fs::path&) { fs::create_directory(d); fs::permissions(d, fs::perms(0700)); }, true},
      {"ours, others may read", [](const fs::path& d, const fs::path&) { fs::create_directory(d); fs::permissions(d, fs::perms(0755)); }, true},
      {"ours, the group may write", [](const fs::path& d, const fs::path&) { fs::create_directory(d); fs::permissions(d, fs::perms(0775)); }, false},
      {"a link of ours to a private folder of ours", [](const fs::path& d, const fs::path& e) { fs::create_directory_symlink(e, d); }, true},
      {"a link of ours to a folder others may enter", [](const fs::path& d, const fs::path& e) {
         // The link stays ours and only its target is loosened. Mode 0755 is accepted for a real
         // folder but not behind a link.
         fs::permissions(e, fs::perms(0755));
         fs::create_directory_symlink(e, d);
       }, false},
      {"a link of ours in a folder others may write in", [](const fs::path& d, const fs::path& e) {
         // Anyone who may write in the parent could swap the link, so a private target is not
         // enough.
         fs::permissions(d.parent_path(), fs::perms(0777));
         fs::create_directory_symlink(e, d);
       }, false},
      {"a file", [](const fs::path& d, const fs::path&) { write_file(d, "x"); }, false},
      {"another user's folder, open to all", [](const fs::path& d, const fs::path&) {
         fs::create_directory(d);
         fs::permissions(d, fs::perms(0777));
         ASSERT_EQ(::chown(d.c_str(), kOtherUser, kOtherUser), 0);
       }, false, true},
      {"another user's private folder", [](const fs::path& d, const fs::path&) {
         fs::create_directory(d);
         ASSERT_EQ(::chown(d.c_str(), kOtherUser, kOtherUser), 0);
       }, false, true},
      {"another user's link to a private folder of ours", [](const fs::path& d, const fs::path& e) {
         fs::create_directory_symlink(e, d);
         // lchown changes the link itself; chown would follow it and give `elsewhere` away
         // instead.
         ASSERT_EQ(::lchown(d.c_str(), kOtherUser, kOtherUser), 0);
       }, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_root && ::geteuid() != 0) continue;
    TempDir tmp;
    const fs::path elsewhere = tmp / "elsewhere";
    fs::create_directory(elsewhere);
    // Set explicitly because the umask decides the mode of a newly created folder.
    fs::permissions(elsewhere, fs::perms(0700));
    // The names are more than labels: this prefix selects the checks below, so renaming a case can
    // change what is tested. "another user's link" does not match, so that case gets the stricter
    // checks.
    const bool link_of_ours = std::string_view(c.what).starts_with("a link of ours");
    const fs::path dir = tmp / "parent" / "Kelvra";
    fs::create_directory(tmp / "parent");
    c.make(dir, elsewhere);
    // Taken after the case is set up and before the first open; 0 marks the case where the folder
    // is missing.
    const unsigned before = mode_of(dir);

    auto fd = os::open_private_dir(dir, true);
    const unsigned target_before = mode_of(elsewhere);
    EXPECT_EQ(fd.has_value(), c.accepted) << (fd ? "" : fd.error().message);
    auto ensured = os::ensure_private_dir(dir);
    EXPECT_EQ(ensured.has_value(), c.accepted) << "ensure_private_dir keeps the same rule";
    if (fd) {
      // Work inside goes relative to the folder that was checked.
      const int f = ::openat(*fd, "probe", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      EXPECT_GE(f, 0);
      if (f >= 0) ::close(f);
      // The file was created through the descriptor and is looked up by path, which shows that
      // both lead to the same folder.
      EXPECT_TRUE(fs::exists(dir / "probe"));
      ::close(*fd);
      // Only the missing folder gets here with 0, and its mode must come from the call that
      // created it.
      if (before == 0) EXPECT_EQ(mode_of(dir), 0700u);
    } else {
      EXPECT_FALSE(fd.error().message.empty());
    }
    // An accepted link is left out because the probe file was rightly created in its target. The
    // mode check skips every link of ours, since one of those cases sets the target to 0755
    // itself.
    if (!link_of_ours || !c.accepted) {
      EXPECT_TRUE(fs::is_empty(elsewhere)) << "nothing went through the link";
      if (!link_of_ours) EXPECT_EQ(mode_of(elsewhere), 0700u);
    }
    if (before != 0) EXPECT_EQ(mode_of(dir), before) << "no mode changed";
    EXPECT_EQ(mode_of(elsewhere), target_before) << "no mode changed through the link";
  }
}

// A folder inside one of ours follows the same rule, relative to it, and
// the temporary product folder's named folders must be exactly 0700.
TEST(PrivateDir, FoldersInsideAreOpenedRelativeToTheirParent) {
  TempDir tmp;
  auto parent = os::open_private_dir(tmp / "Kelvra", true);
  ASSERT_TRUE(parent);
  fs::create_directory(tmp / "open");
  fs::permissions(tmp / "open", fs::perms(0755));
  fs::create_directory_symlink(tmp / "open", tmp / "Kelvra" / "linked");
  // The link leads to a 0755 folder, which is refused behind a link at the top level as well.
  EXPECT_FALSE(os::open_private_subdir(*parent, "linked", tmp / "Kelvra" / "linked", true, false));
  // This name would lead out of the parent, to the temporary folder itself.
  EXPECT_FALSE(os::open_private_subdir(*parent, "..", tmp / "Kelvra" / "..", true, false));
  fs::create_directory(tmp / "Kelvra" / "loose");
  fs::permissions(tmp / "Kelvra" / "loose", fs::perms(0755));
  // The path passed here does not exist, so success shows that the folder is found by the parent
  // descriptor and the name. The two calls differ only in the last argument, which demands exactly
  // 0700: 0755 passes without it and fails with it.
  EXPECT_TRUE(os::open_private_subdir(*parent, "loose", tmp / "x", false, false));
  EXPECT_FALSE(os::open_private_subdir(*parent, "loose", tmp / "x", false, true)) << "not exactly 0700";
  // Creating and demanding the exact mode together must work at once, so a new folder has to start
  // at 0700.
  auto made = os::open_private_subdir(*parent, "made", tmp / "Kelvra" / "made", true, true);
  ASSERT_TRUE(made);
  EXPECT_EQ(mode_of(tmp / "Kelvra" / "made"), 0700u);
  ::close(*made);
  ::close(*parent);
}

}  // namespace
}  // namespace kelvra::test
