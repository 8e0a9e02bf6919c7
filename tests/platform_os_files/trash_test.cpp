/*
 * Moves files, folders and links into a trash folder inside a sandboxed user directory, then
 * checks what is on disk: the item itself under files and a matching .trashinfo record under info.
 * read_info parses such a record and passes its path through percent_decode, so tests can compare
 * it with the path the item came from. Failure cases check that the item stays where it was, and
 * restore cases that a newer item in the old place is not overwritten. Each test sets up its
 * UserDirsSandbox before the first move, because the expected trash location is derived from
 * user.data().
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "platform/os/trash.h"
#include "support/test_support.h"

using namespace kelvra;
using kelvra::platform::os::move_to_recycle_bin;
namespace fs = std::filesystem;

namespace {

// Works byte by byte, so a multi-byte character is rebuilt from its escapes: "%E6%8A%A5" gives the
// three bytes of 报. A percent sign with fewer than two characters after it is copied as it stands,
// and one followed by "zz" makes std::stoi throw.
std::string percent_decode(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      // Stops on the second digit; the loop's own ++i then moves past the escape.
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

struct TrashInfo {
  std::string path;  // decoded
  std::string date;
};

TrashInfo read_info(const fs::path& info_file) {
  const std::string text = test::read_file(info_file);
  std::smatch m;
  // regex_match has to cover the whole text, so an extra key, swapped lines or a missing final
  // newline fails.
  static const std::regex form("^\\[Trash Info\\]\nPath=([^\n]*)\nDeletionDate=([^\n]*)\n$");
  EXPECT_TRUE(std::regex_match(text, m, form)) << text;
  // EXPECT_TRUE does not leave the function, so a failed match gets here with no groups; the empty
  // result makes the caller's comparison fail too.
  if (m.size() < 3) return {};
  return {percent_decode(m[1]), m[2]};
}

}  // namespace

TEST(Trash, FileLandsInTheTrashWithItsInfo) {
  test::UserDirsSandbox user;
  test::TempDir work;
  const fs::path item = work / "报告 #1%.txt";
  test::write_file(item, "content");
  ASSERT_TRUE(move_to_recycle_bin(item));
  EXPECT_FALSE(fs::exists(item));

  const fs::path trash = user.data() / "Trash";
  EXPECT_EQ(test::read_file(trash / "files" / "报告 #1%.txt"), "content");
  const TrashInfo info = read_info(trash / "info" / "报告 #1%.txt.trashinfo");
  EXPECT_EQ(info.path, item.string());
  EXPECT_TRUE(std::regex_match(info.date, std::regex("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d"))) << info.date;
  // The escaped form keeps only unreserved bytes and "/".
  const std::string raw = test::read_file(trash / "info" / "报告 #1%.txt.trashinfo");
  // The space became %20, "#" %23 and "%" %25, while the digit and the dot stayed plain.
  EXPECT_NE(raw.find("%E6%8A%A5%E5%91%8A%20%231%25.txt"), std::string::npos) << raw;
  EXPECT_EQ(fs::status(trash / "files").permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST(Trash, SameNameTwiceFoldersAndLinks) {
  test::UserDirsSandbox user;
  test::TempDir work;
  const fs::path trash = user.data() / "Trash";
  fs::create_directories(work / "a" / "sub");
  fs::create_directories(work / "b");
  test::write_file(work / "a" / "sub" / "x.txt", "x");
  test::write_file(work / "b" / "a", "file named a");
  test::write_file(work / "target.txt", "t");
  fs::create_symlink(work / "target.txt", work / "link");

  ASSERT_TRUE(move_to_recycle_bin(work / "a"));
  // This file has the same name as the folder just trashed, so it is stored as "a.2", and its info
  // file takes that name too.
  ASSERT_TRUE(move_to_recycle_bin(work / "b" / "a"));
  EXPECT_EQ(test::read_file(trash / "files" / "a" / "sub" / "x.txt"), "x");
  EXPECT_EQ(test::read_file(trash / "files" / "a.2"), "file named a");
  EXPECT_EQ(read_info(trash / "info" / "a.trashinfo").path, (work / "a").string());
  EXPECT_EQ(read_info(trash / "info" / "a.2.trashinfo").path, (work / "b" / "a").string());

  // A link goes to the trash as a link; what it points to stays.
  ASSERT_TRUE(move_to_recycle_bin(work / "link"));
  EXPECT_TRUE(fs::is_symlink(trash / "files" / "link"));
  EXPECT_EQ(test::read_file(work / "target.txt"), "t");

  // A relative path is recorded as the absolute one.
  test::write_file(work / "rel.txt", "r");
  const fs::path old_cwd = fs::current_path();
  fs::current_path(work.path());
  const auto r = move_to_recycle_bin("./rel.txt");
  // The working directory belongs to the whole process, so it is put back before the ASSERT below
  // can leave the test.
  fs::current_path(old_cwd);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(read_info(trash / "info" / "rel.txt.trashinfo").path, (work / "rel.txt").string());
}

TEST(Trash, FailuresKeepTheItemAndReportTheSystemCode) {
  test::UserDirsSandbox user;
  test::TempDir work;
  const auto missing = move_to_recycle_bin(work / "nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "lstat 失败，错误码: 0x00000002（No such file or directory (os error 2)）");
  EXPECT_EQ(missing.error().code, ENOENT);

  // A trash that cannot be made: a plain file holds its place.
  fs::create_directories(user.data());
  test::write_file(user.data() / "Trash", "not a folder");
  test::write_file(work / "keep.txt", "k");
  const auto blocked = move_to_recycle_bin(work / "keep.txt");
  ASSERT_FALSE(blocked);
  // 0x14 is 20, ENOTDIR on Linux: a folder cannot be made beneath a plain file.
  EXPECT_TRUE(blocked.error().message.starts_with("mkdir 失败，错误码: 0x00000014（")) << blocked.error().message;
  EXPECT_EQ(test::read_file(work / "keep.txt"), "k");
}

TEST(Trash, FailedMoveRemovesTheReservedInfoFile) {
  test::UserDirsSandbox user;
  test::TempDir work;
  // A folder cannot be moved into itself: the rename fails after the info
  // file was made.
  const fs::path data = user.data();
  fs::create_directories(data);
  const auto r = move_to_recycle_bin(data);
  ASSERT_FALSE(r);
  // 0x16 is 22, EINVAL, which rename gives when the destination lies inside the folder being
  // moved.
  EXPECT_TRUE(r.error().message.starts_with("rename 失败，错误码: 0x00000016（")) << r.error().message;
  EXPECT_TRUE(fs::is_empty(data / "Trash" / "info"));
  EXPECT_TRUE(fs::exists(data / "Trash" / "files"));
}

TEST(Trash, RestoredItemReturnsAndNeverReplacesANewcomer) {
  test::UserDirsSandbox user;
  test::TempDir work;
  fs::create_directory(work / "dir");
  test::write_file(work / "dir" / "inner.txt", "inner");
  const auto item = kelvra::platform::os::move_to_recycle_bin_item(work / "dir");
  ASSERT_TRUE(item) << item.error().message;
  EXPECT_FALSE(fs::exists(work / "dir"));
  ASSERT_TRUE(kelvra::platform::os::restore_from_recycle_bin(*item));
  EXPECT_EQ(test::read_file(work / "dir" / "inner.txt"), "inner");
  EXPECT_FALSE(fs::exists(item->info));

  const auto again = kelvra::platform::os::move_to_recycle_bin_item(work / "dir");
  ASSERT_TRUE(again);
  // The newcomer is deliberately an empty folder: a plain POSIX rename of a folder onto an empty
  // one succeeds, so only an explicit no-replace rule makes the restore fail here.
  fs::create_directory(work / "dir");  // something new took the place
  const auto r = kelvra::platform::os::restore_from_recycle_bin(*again);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("rename 失败"), std::string::npos) << r.error().message;
  EXPECT_TRUE(fs::exists(again->stored)) << "the trashed item is kept";
  EXPECT_TRUE(fs::is_empty(work / "dir"));
}
