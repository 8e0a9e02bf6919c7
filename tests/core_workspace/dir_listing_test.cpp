/*
 * Builds small temporary folders on disk and checks what list_directory makes of them: which names
 * it drops, how it sorts the rest, and the kind, path and depth of each entry. Raw reading, with
 * its cap, comes before filtering, so one test calls read_dir_entries directly to learn which
 * names got through. The comparison function is also tried alone on made-up paths that need not
 * exist.
 */
#include "core/workspace/dir_listing.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace kelvra {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> names(const std::vector<DirEntryInfo>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.name);
  return out;
}

TEST(DirListingTest, SkipListOrderAndKinds) {
  test::TempDir dir;
  // Names are matched by exact case and for files as well as folders: the files build, bin and
  // Release vanish while debug stays, and the folder Debug vanishes while release stays.
  for (const char* f : {"build", "bin", "debug", "a", "B", "ab", "abc", "Release", "*.egg-info"})
    test::write_file(dir / f, "x");
  for (const char* d : {"Debug", "node_modules", "src", "Zeta", "release"}) fs::create_directory(dir / d);
  fs::create_symlink(dir / "src", dir / "src-link");           // folder link
  fs::create_symlink(dir / "a", dir / "a-link");               // file link
  fs::create_symlink(dir / "missing", dir / "dangling-link");  // dangling link

  const auto entries = list_directory(dir.path());
  // Folders first; byte order, so capitals first; links to folders and
  // dangling links among the files.
  EXPECT_EQ(names(entries), (std::vector<std::string>{"Zeta", "release", "src", "B", "a", "a-link", "ab", "abc",
                                                      "dangling-link", "debug", "src-link"}));
  for (const auto& e : entries) {
    const std::uint8_t want = e.name == "src-link" || e.name == "dangling-link" ? kEntryLink
                              : (e.name == "Zeta" || e.name == "release" || e.name == "src") ? kEntryFolder
                                                                                              : kEntryFile;
    EXPECT_EQ(e.kind, want) << e.name;
    EXPECT_EQ(e.path, dir.path() / e.name);
    EXPECT_EQ(e.depth, 0);
  }
}

TEST(DirListingTest, CapsAtOneThousandBeforeFiltering) {
  test::TempDir dir;
  for (int i = 0; i < 1200; ++i) test::write_file(dir / ("f" + std::to_string(i)), "");
  bool truncated = false;
  EXPECT_EQ(list_directory(dir.path(), &truncated).size(), kListingLimit);
  EXPECT_TRUE(truncated);

  // A skipped name among the first thousand still counts towards the cap.
  test::TempDir dir2;
  // Together with bin below this makes 1001 entries, one more than the cap, so exactly one goes
  // unread.
  for (int i = 0; i < 1000; ++i) test::write_file(dir2 / ("f" + std::to_string(i)), "");
  test::write_file(dir2 / "bin", "");
  bool cut = false;
  const auto listed = list_directory(dir2.path(), &cut);
  // The file system's own order decides which entry is cut. Reading the unchanged folder again
  // with the same limit tells whether bin took one of the thousand places: if so 999 names remain
  // after filtering, otherwise 1000.
  const bool bin_read = [&] {
    for (const auto& e : read_dir_entries(dir2.path(), kListingLimit))
      if (e.path.filename() == "bin") return true;
    return false;
  }();
  EXPECT_TRUE(cut);
  EXPECT_EQ(listed.size(), bin_read ? 999u : 1000u);
}

TEST(DirListingTest, UnreadableFolderGivesNothing) {
  test::TempDir dir;
  // A missing path and a path to a plain file both give an empty list rather than an exception.
  EXPECT_TRUE(list_directory(dir / "missing").empty());
  test::write_file(dir / "file", "x");
  EXPECT_TRUE(list_directory(dir / "file").empty());
}

TEST(DirListingTest, EntryOrderPutsRealFoldersFirst) {
  const RawDirEntry folder{"/w/z", kEntryFolder}, link{"/w/a", kEntryLink}, file{"/w/b", kEntryFile};
  EXPECT_TRUE(dir_entry_order(folder, link));
  EXPECT_FALSE(dir_entry_order(link, folder));
  EXPECT_TRUE(dir_entry_order(link, file));
  // A name that is a prefix of another comes first, and B (0x42) comes before a (0x61).
  EXPECT_TRUE(dir_entry_order(RawDirEntry{"/w/ab", 0}, RawDirEntry{"/w/abc", 0}));
  EXPECT_TRUE(dir_entry_order(RawDirEntry{"/w/B", 0}, RawDirEntry{"/w/a", 0}));
}

}  // namespace
}  // namespace kelvra
