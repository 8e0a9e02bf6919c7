// Where a session end keeps what it cannot save: each private place in turn
// until one takes the text whole, the next start finding them all, and what
// no place takes said to be lost.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>

#include "app/editor/recovery.h"
#include "app/editor/recovery_places.h"
#include "app/editor/files.h"
#include "base/log.h"
#include <fmt/format.h>
#include <fstream>

#include "support/test_support.h"

namespace kelvra::test {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kOtherUser = 54321;

unsigned mode_of(const fs::path& p) {
  struct stat st{};
  return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

KeptText kept_text(std::optional<fs::path> path, std::string bytes) {
  PieceTable t = piece_table_from_text(std::move(bytes));
  return {std::move(path), piece_table_snapshot(t)};
}

// The recovery files (not the note) in `dir`: name -> bytes.
std::map<std::string, std::string> files_in(const fs::path& dir) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec))
    if (!e.path().filename().string().starts_with(".")) out[e.path().filename().string()] = read_file(e.path());
  return out;
}

std::string logged_in(const fs::path& dir) {
  log::flush();
  std::string out;
  for (const auto& e : fs::directory_iterator(dir)) out += read_file(e.path());
  return out;
}

class RecoveryTest : public ::testing::Test {
 protected:
  RecoveryTest() {
    log::shutdown_for_tests();
    EXPECT_TRUE(log::init({.dir = logs.path(), .filter = "warn", .to_stdout = false}));
  }
  ~RecoveryTest() override { log::shutdown_for_tests(); }
  UserDirsSandbox dirs;
  TempDir logs;
};

// A place that cannot be used sends the text to the next one; nothing is
// written through a link or into another user's folder, and no mode of a
// folder that is not ours changes, neither at the session end nor at the
// next start, which finds the text where it went and says so once.
TEST(RecoveryPlaces, EachPlaceIsTriedInTurnAndTheNextStartLooksInAll) {
  using Dirs = UserDirsSandbox;
  auto data_place = [](const Dirs& d) { return d.data() / "Kelvra" / "recovery"; };
  auto cache_place = [](const Dirs& d) { return d.cache() / "Kelvra" / "recovery"; };
  struct Case {
    const char* what;
    std::function<void(const Dirs&)> spoil;
    std::function<fs::path(const Dirs&)> where;
    bool needs_root = false;
  };
  const Case cases[] = {
      {"the data folder is usable", [](const Dirs&) {}, data_place},
      {"$XDG_DATA_HOME is a file", [](const Dirs& d) { write_file(d.data(), "x"); }, cache_place},
      {"recovery links to a shared folder of ours",
       [&](const Dirs& d) {
         fs::create_directories(data_place(d).parent_path());
         fs::create_directory_symlink(d.root() / "shared", data_place(d));
       },
       cache_place},
      {"recovery is another user's folder open to all",
       [&](const Dirs& d) {
         fs::create_directories(data_place(d));
         fs::permissions(data_place(d), fs::perms(0777));
         ASSERT_EQ(::chown(data_place(d).c_str(), kOtherUser, kOtherUser), 0);
       },
       cache_place, true},
      {"another user planted recovery as a link into ~/.ssh",
       [&](const Dirs& d) {
         fs::create_directories(data_place(d).parent_path());
         fs::create_directory_symlink(d.root() / ".ssh", data_place(d));
         ASSERT_EQ(::lchown(data_place(d).c_str(), kOtherUser, kOtherUser), 0);
       },
       cache_place, true},
      {"the product folder is another user's",
       [&](const Dirs& d) {
         fs::create_directories(data_place(d));
         ASSERT_EQ(::chown(data_place(d).parent_path().c_str(), kOtherUser, kOtherUser), 0);
       },
       cache_place, true},
      {"data and cache folders are files",
       [](const Dirs& d) {
         write_file(d.data(), "x");
         write_file(d.cache(), "x");
       },
       [](const Dirs& d) { return d.runtime() / "Kelvra" / "recovery"; }},
      {"data, cache and runtime folders are files",
       [](const Dirs& d) {
         write_file(d.data(), "x");
         write_file(d.cache(), "x");
         fs::remove(d.runtime());
         write_file(d.runtime(), "x");
       },
       [](const Dirs& d) {
         std::vector<fs::path> made = temp_recovery_places();
         EXPECT_EQ(made.size(), 1u);
         return made.empty() ? d.root() : made[0];
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_root && ::geteuid() != 0) continue;
    const Dirs dirs;
    ScopedEnv tmpdir("TMPDIR", (dirs.root() / "tmp").string());
    fs::create_directory(dirs.root() / "tmp");
    const fs::path shared = dirs.root() / "shared", secret = dirs.root() / ".ssh";
    fs::create_directory(shared);
    fs::permissions(shared, fs::perms(0775));
    fs::create_directory(secret);
    fs::permissions(secret, fs::perms(0700));
    c.spoil(dirs);

    ASSERT_EQ(keep_texts({kept_text(fs::path("/w/a.txt"), "typed")}), 1u);
    const fs::path place = c.where(dirs);
    const auto kept = files_in(place);
    ASSERT_EQ(kept.size(), 1u) << place;
    EXPECT_TRUE(kept.begin()->first.ends_with("_%w%a.txt"));
    EXPECT_EQ(kept.begin()->second, "typed");
    EXPECT_EQ(mode_of(place), 0700u);
    EXPECT_EQ(mode_of(shared), 0775u);
    EXPECT_TRUE(fs::is_empty(shared));
    EXPECT_EQ(mode_of(secret), 0700u);
    EXPECT_TRUE(fs::is_empty(secret));

    auto notice = take_recovery_notice();
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->kept, 1u);
    EXPECT_EQ(notice->folders, std::vector<fs::path>{place});
    EXPECT_EQ(mode_of(shared), 0775u) << "the start changed a mode through the link";
    EXPECT_FALSE(take_recovery_notice()) << "said once";
  }
}

// Texts split over places when the first fills up, and a text no place
// takes is lost: the log says so, and the note the next start reads says
// how many. Without any place for a note, standard error says it.
TEST_F(RecoveryTest, WhatNoPlaceTakesIsLostAndSaidSo) {
  if (::geteuid() != 0) GTEST_SKIP() << "the full disk is a tmpfs, which only root may mount";
  const fs::path disk = dirs.root() / "disk";
  fs::create_directory(disk);
  ASSERT_EQ(::mount("tmpfs", disk.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k,mode=0755"), 0) << std::strerror(errno);
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{disk};
  // Every place on the small disk.
  ScopedEnv data("XDG_DATA_HOME", (disk / "data").string());
  ScopedEnv cache("XDG_CACHE_HOME", (disk / "cache").string());
  ScopedEnv runtime("XDG_RUNTIME_DIR", (disk / "run").string());
  ScopedEnv tmpdir("TMPDIR", (disk / "tmp").string());
  fs::create_directory(disk / "run");
  fs::permissions(disk / "run", fs::perms(0700));
  fs::create_directory(disk / "tmp");

  const std::string big(200 * 1024, 'b');
  EXPECT_EQ(keep_texts({kept_text(fs::path("/w/small.txt"), "small"), kept_text(fs::path("/w/big.txt"), big)}), 1u);
  const std::string logged = logged_in(logs.path());
  EXPECT_NE(logged.find("未保存的文档无法写入恢复文件，修改已丢失 document=/w/big.txt"), std::string::npos) << logged;
  EXPECT_TRUE(temp_recovery_places().empty()) << "an unused temporary place is removed";

  auto notice = take_recovery_notice();
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->kept, 1u);
  EXPECT_EQ(notice->lost, 1u);
  EXPECT_EQ(recovery_notice_line(*notice),
            "上次会话有 1 个未保存的文档已保存到 ~/disk/data/Kelvra/recovery"
            "；上次会话有 1 个未保存的文档无法保存，修改已丢失");

  // Not even a note fits: standard error says what was lost.
  for (const fs::path& p : {disk / "data", disk / "cache", disk / "run" / "Kelvra"}) fs::remove_all(p);
  std::ofstream filler(disk / "filler", std::ios::binary);
  const std::string block(4096, 'f');
  while (filler.write(block.data(), static_cast<std::streamsize>(block.size())) && filler.flush()) {
  }
  filler.close();
  testing::internal::CaptureStderr();
  EXPECT_EQ(keep_texts({kept_text(std::nullopt, "draft")}), 0u);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("未保存的文档无法写入恢复文件，修改已丢失"), std::string::npos) << err;
}

// Log lines name a path whose bytes are not UTF-8 with the log's own \xNN
// escapes, so two such files read differently and the recovery file named is
// the real one.
TEST_F(RecoveryTest, PathsThatAreNotUtf8AreLoggedByteForByte) {
  ASSERT_EQ(keep_texts({kept_text(fs::path("/w/\xE9t\xE9.txt"), "one"), kept_text(fs::path("/w/\xE8t\xE8.txt"), "two")}), 2u);
  const std::string logged = logged_in(logs.path());
  EXPECT_NE(logged.find("document=/w/\\xe9t\\xe9.txt"), std::string::npos) << logged;
  EXPECT_NE(logged.find("document=/w/\\xe8t\\xe8.txt"), std::string::npos) << logged;
  const fs::path place = dirs.data() / "Kelvra" / "recovery";
  const auto kept = files_in(place);
  ASSERT_EQ(kept.size(), 2u);
  for (const auto& [name, bytes] : kept) {
    std::string escaped;
    for (unsigned char c : name) escaped += c >= 0x80 ? fmt::format("\\x{:02x}", c) : std::string(1, static_cast<char>(c));
    EXPECT_NE(logged.find("recovery_file=" + (place / "").string() + escaped), std::string::npos) << escaped;
  }
}

}  // namespace
}  // namespace kelvra::test
