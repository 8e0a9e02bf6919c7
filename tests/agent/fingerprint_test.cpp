/*
 * Tests the hash that tells whether the shown folders changed, from the hasher up to the watch
 * that polls it. workspace_fingerprint feeds the root and the expanded folders into a SipHasher13;
 * a watch keeps one such value, compares a fresh one at each tick and reports a difference until
 * its deadline. Modification times are set by hand, so that the clock does not decide the results.
 */
#include "agent/fingerprint.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <vector>

#include "support/test_support.h"

namespace kelvra {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::write_file;

// Python's string hash with a zero seed is SipHash-1-3 with both keys zero;
// these values were taken from it.
TEST(SipHasher13, MatchesReferenceAndIgnoresHowInputIsSplit) {
  struct Case { std::string_view in; std::uint64_t want; };
  for (const Case& c : {Case{"a", 0x407448d2b89b1813ULL}, Case{"abcdefgh", 0x3f7b849c0b8e35eaULL},
                        Case{"hello world, siphash", 0x968e813047249cf5ULL}}) {
    SipHasher13 whole;
    whole.write(c.in);
    EXPECT_EQ(whole.finish(), c.want) << c.in;
    SipHasher13 pieces;
    // Single bytes force the hasher to keep an unfinished 8-byte word between writes. The inputs
    // of 1, 8 and 20 bytes lie below, at and above one word.
    for (char ch : c.in) pieces.write(std::string_view(&ch, 1));
    EXPECT_EQ(pieces.finish(), c.want) << c.in;
  }
}

void set_mtime(const fs::path& p, long sec, long nsec) {
  timespec ts[2] = {{sec, nsec}, {sec, nsec}};
  // The flag sets the time of a symbolic link itself; without it the target's time would change
  // and the link's would not.
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), ts, AT_SYMLINK_NOFOLLOW), 0);
}

class Fingerprint : public ::testing::Test {
 protected:
  Fingerprint() {
    fs::create_directories(dir.path() / "open");
    fs::create_directories(dir.path() / "closed");
    write_file(dir.path() / "a.txt", "a");
    set_mtime(dir.path() / "a.txt", 1'700'000'000, 100);
  }
  std::uint64_t fp() const { return workspace_fingerprint(dir.path(), expanded); }
  TempDir dir;
  std::vector<fs::path> expanded{"open"};
};

TEST_F(Fingerprint, SeesChangesOnlyInShownFolders) {
  const auto before = fp();
  EXPECT_EQ(fp(), before);
  write_file(dir.path() / "closed" / "new.txt", "x");
  set_mtime(dir.path() / "closed", 1'700'000'000, 0);  // the folder's own time is listed in the root
  const auto collapsed = fp();
  write_file(dir.path() / "closed" / "newer.txt", "x");
  // Adding a file moved the folder's own time, which the root listing contains, so it is put back
  // to leave only the inner change.
  set_mtime(dir.path() / "closed", 1'700'000'000, 0);
  EXPECT_EQ(fp(), collapsed) << "a change inside a collapsed folder is not seen";
  write_file(dir.path() / "open" / "new.txt", "x");
  const auto expanded_change = fp();
  EXPECT_NE(expanded_change, collapsed);
  write_file(dir.path() / "root.txt", "x");
  EXPECT_NE(fp(), expanded_change);
}

TEST_F(Fingerprint, TouchCountsInWholeSeconds) {
  const auto before = fp();
  // Going from 100 to 900 000 000 nanoseconds stays within one second, so the fraction must not be
  // hashed.
  set_mtime(dir.path() / "a.txt", 1'700'000'000, 900'000'000);
  EXPECT_EQ(fp(), before) << "same second";
  set_mtime(dir.path() / "a.txt", 1'700'000'001, 0);
  EXPECT_NE(fp(), before);
}

TEST_F(Fingerprint, ExpandedOrderDoesNotMatterAndMissingFolderStillCounts) {
  fs::create_directories(dir.path() / "b");
  const std::vector<fs::path> ab{"open", "b"}, ba{"b", "open"};
  // Callers may pass the expanded folders in either order and get one value for the same set.
  EXPECT_EQ(workspace_fingerprint(dir.path(), ab), workspace_fingerprint(dir.path(), ba));
  const std::vector<fs::path> gone{"open", "vanished"};
  EXPECT_NE(workspace_fingerprint(dir.path(), gone), fp()) << "its path is fed even without a listing";
}

TEST_F(Fingerprint, LinkToFolderIsListedAsNoFolder) {
  TempDir outside;
  fs::create_directory_symlink(outside.path(), dir.path() / "entry");
  set_mtime(dir.path() / "entry", 1'700'000'000, 0);
  const auto as_link = fp();
  write_file(outside.path() / "x.txt", "x");
  EXPECT_EQ(fp(), as_link) << "the link's target is not read";
  fs::remove(dir.path() / "entry");
  fs::create_directory(dir.path() / "entry");
  set_mtime(dir.path() / "entry", 1'700'000'000, 0);
  EXPECT_NE(fp(), as_link) << "same name and time, only the kind differs";
}

TEST(FingerprintNoWorkspace, IsTheEmptyHash) {
  SipHasher13 empty;
  EXPECT_EQ(workspace_fingerprint(std::nullopt, {}), empty.finish());
}

TEST(FingerprintWatch, RefreshesOnChangeAndEndsAfterDeadline) {
  FingerprintWatch w;
  // Time is passed in as a value, so the test moves it by hand and never waits.
  const SteadyTime t0{};
  std::uint64_t current = 1;
  auto compute = [&] { return current; };
  EXPECT_FALSE(fingerprint_watch_tick(w, t0, compute)) << "not watching";
  start_fingerprint_watch(w, 1, t0);
  EXPECT_FALSE(fingerprint_watch_tick(w, t0 + std::chrono::seconds(1), compute));
  current = 2;
  EXPECT_TRUE(fingerprint_watch_tick(w, t0 + std::chrono::seconds(2), compute));
  EXPECT_FALSE(fingerprint_watch_tick(w, t0 + std::chrono::seconds(3), compute)) << "new value stored";
  current = 3;
  EXPECT_TRUE(fingerprint_watch_tick(w, t0 + kFingerprintWatchLength, compute)) << "the deadline itself still counts";
  current = 4;
  // The value went from 3 to 4, but past the deadline the tick reports nothing and clears the
  // deadline, which ends the watch.
  EXPECT_FALSE(fingerprint_watch_tick(w, t0 + kFingerprintWatchLength + std::chrono::milliseconds(1), compute));
  EXPECT_FALSE(w.deadline.has_value());
}

}  // namespace
}  // namespace kelvra
