/*
 * Checks the workspace symbol index on real folder trees built in a temporary directory. Source
 * files are written first, then scanned into an index either directly or through
 * build_symbol_index, and the index is queried by name. Direct scans are used where a test needs
 * to choose the root, the starting folder or the file counter. The cache test replaces the
 * process-wide clock, so that the age of an index can be set to the millisecond without waiting.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "base/clock.h"
#include "symbol/index.h"
#include "support/test_support.h"

using namespace kelvra;
namespace fs = std::filesystem;

namespace {

// Parent folders come first because opening a file for writing does not create them. A failed
// write is not reported and would show up only as missing symbols.
void write(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  test::write_file(p, text);
}

// "name@path:line" of each answer, in answer order.
std::vector<std::string> answer(const SymbolIndex& index, std::string_view query) {
  // The text is copied out of the records, so an expectation can be compared without holding
  // pointers into the index.
  std::vector<std::string> out;
  for (const SymbolRecord* r : lookup_symbols(index, query))
    out.push_back(r->name + "@" + r->path + ":" + std::to_string(r->line));
  return out;
}

// Only neighbouring records with the same path are merged, so a file scanned twice at different
// times would be listed twice and fail the comparison. Sorting removes the dependence on the order
// in which the file system lists a folder.
std::vector<std::string> paths_of(const SymbolIndex& index) {
  std::vector<std::string> out;
  for (const auto& r : index.symbols)
    if (out.empty() || out.back() != r.path) out.push_back(r.path);
  std::sort(out.begin(), out.end());
  return out;
}

// Installs a manual clock for the test's lifetime.
struct ClockGuard {
  // Steady time starts at one hour, not zero, so a test can turn the clock back by an hour after
  // advancing it and still get a positive reading.
  ManualClock clock{WallTime{}, SteadyTime{} + std::chrono::hours(1)};
  // The clock is a member and outlives both bodies: it is constructed before it is installed and
  // destroyed after it is taken out again.
  ClockGuard() { set_clock_for_tests(&clock); }
  ~ClockGuard() { set_clock_for_tests(nullptr); }
};

}  // namespace

TEST(SymbolIndex, TiersThenRankPathAndLine) {
  test::TempDir dir;
  write(dir / "a.rs", "struct parse;\nfn reparse() {}\n");
  write(dir / "b.rs", "fn parse() {}\nfn parse_args() {}\n");
  write(dir / "src/a.rs", "// x\nfn Parse() {}\nfn parse() {}\n");
  write(dir / "src/b.rs", "fn parse() {}\n");
  // The struct in a.rs has the smallest path yet comes last among the exact matches, which shows
  // that rank is compared before path. Parse matches as exact too, because names are compared in
  // lower case.
  const SymbolIndex index = build_symbol_index(dir.path());
  // Exact (function before struct, then path bytes, then line), prefix, substring.
  EXPECT_EQ(answer(index, "parse"),
            (std::vector<std::string>{"parse@b.rs:1", "Parse@src/a.rs:2", "parse@src/a.rs:3",
                                      "parse@src/b.rs:1", "parse@a.rs:1", "parse_args@b.rs:2",
                                      "reparse@a.rs:2"}));
  // The query is trimmed and lower-cased, but the underscore stays, so plain parse is no match.
  EXPECT_EQ(answer(index, "  PARSE_  "), (std::vector<std::string>{"parse_args@b.rs:2"}));
  // A blank query answers nothing, although an empty string is a substring of every name.
  EXPECT_TRUE(answer(index, " \t ").empty());
  EXPECT_TRUE(answer(index, "nothing").empty());
  // One entry per lower-cased name, keys in order, positions ascending.
  std::vector<std::string> keys;
  for (const auto& e : index.by_name) keys.push_back(e.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"parse", "parse_args", "reparse"}));
  // All five definitions share this entry, Parse included: one each in a.rs, b.rs and src/b.rs,
  // and two in src/a.rs.
  const auto& parse = index.by_name[0].positions;
  EXPECT_EQ(parse.size(), 5u);
  EXPECT_TRUE(std::is_sorted(parse.begin(), parse.end()));
}

TEST(SymbolIndex, UnicodeCaseAndTheCapOfTwenty) {
  test::TempDir dir;
  std::string many;
  for (int i = 0; i < 25; ++i) many += "fn run() {}\n";
  write(dir / "many.rs", many);
  write(dir / "a.rs", "fn runner() {}\nstruct Ärger;\n");
  const SymbolIndex index = build_symbol_index(dir.path());
  const auto got = lookup_symbols(index, "RUN");
  ASSERT_EQ(got.size(), kMaxLookupCandidates);
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i]->name, "run");
    EXPECT_EQ(got[i]->line, i + 1);
  }
  // Query and name differ in case at every letter, including the one outside ASCII.
  EXPECT_EQ(answer(index, "äRGER"), (std::vector<std::string>{"Ärger@a.rs:2"}));
}

TEST(SymbolIndex, WalkSkipsLinksHiddenAndOutputFolders) {
  test::TempDir dir;
  const fs::path root = dir / "ws";
  write(root / "main.rs", "fn main() {}\n");
  // Folder names are skipped by exact case: Target is walked while target is not. The entries
  // below deep show that the skipping also works further down.
  write(root / "Target/keep.rs", "fn kept() {}\n");
  write(root / "deep/src/lib.py", "def deep(): pass\n");
  for (const char* skipped : {".vscode", "node_modules", "target", "deep/build", "deep/.git", "__pycache__"})
    write(root / skipped / "x.rs", "fn hidden() {}\n");
  write(dir / "outside/secret.rs", "fn secret() {}\n");
  write(root / "notes.txt", "fn text() {}\n");
  fs::create_directory_symlink(dir / "outside", root / "out_link");
  // Following this link would list lib.py a second time, under in_link.
  fs::create_directory_symlink(root / "deep", root / "in_link");
  fs::create_symlink(dir / "outside/secret.rs", root / "file_link.rs");

  SymbolIndex index;
  // The caller sets root before scanning, since the paths in the records are made relative to it.
  index.root = root;
  std::size_t files = 0;
  scan_workspace_symbols(index, root, files);
  EXPECT_EQ(paths_of(index), (std::vector<std::string>{"Target/keep.rs", "deep/src/lib.py", "main.rs"}));
  // Only files in a known language count: notes.txt, the links and the contents of skipped folders
  // leave the counter alone.
  EXPECT_EQ(files, 3u);

  // Scanning a subfolder still names files relative to the root.
  SymbolIndex part;
  part.root = root;
  std::size_t part_files = 0;
  scan_workspace_symbols(part, root / "deep", part_files);
  EXPECT_EQ(paths_of(part), (std::vector<std::string>{"deep/src/lib.py"}));

  // A workspace opened through a link is walked; links inside it are not.
  fs::create_directory_symlink(root, dir / "ws-link");
  // One symbol each from main.rs, Target/keep.rs and deep/src/lib.py.
  EXPECT_EQ(build_symbol_index(dir / "ws-link").symbols.size(), 3u);
}

TEST(SymbolIndex, SizeAndEncodingLimitsStillCountFiles) {
  test::TempDir dir;
  const std::string head = "fn edge() {}\n";
  // Padded with blanks to exactly the limit, which is still accepted; over.rs is one byte longer
  // and is not.
  std::string exact = head + std::string(kMaxIndexFileBytes - head.size(), ' ');
  write(dir / "exact.rs", exact);
  write(dir / "over.rs", exact + " ");
  // The byte e9 before a line break is not valid UTF-8. That drops the whole file, including the
  // readable function on its first line.
  write(dir / "latin1.rs", "fn bad() {}\n// caf\xe9\n");
  SymbolIndex index;
  index.root = dir.path();
  std::size_t files = 0;
  scan_workspace_symbols(index, dir.path(), files);
  EXPECT_EQ(paths_of(index), (std::vector<std::string>{"exact.rs"}));
  EXPECT_EQ(files, 3u);
}

TEST(SymbolIndex, FileCounterIsCheckedOnlyBetweenFolders) {
  test::TempDir dir;
  for (int i = 0; i < 3; ++i) write(dir / ("f" + std::to_string(i) + ".go"), "func F() {}\n");
  write(dir / "sub/g.go", "func G() {}\n");
  SymbolIndex index;
  index.root = dir.path();
  // One below the limit, so the folder may still be entered; its three files then take the counter
  // two past it. The counts hold only if a folder's own files are read before its subfolders.
  std::size_t files = kMaxIndexSourceFiles - 1;
  scan_workspace_symbols(index, dir.path(), files);
  // The folder entered below the limit is read whole; the subfolder is not entered.
  EXPECT_EQ(index.symbols.size(), 3u);
  EXPECT_EQ(files, kMaxIndexSourceFiles + 2);

  SymbolIndex none;
  none.root = dir.path();
  std::size_t full = kMaxIndexSourceFiles;
  scan_workspace_symbols(none, dir.path(), full);
  EXPECT_TRUE(none.symbols.empty());
}

TEST(SymbolIndex, RecordLimitEndsTheFolderAfterTheFileThatCrossesIt) {
  test::TempDir dir;
  std::string file;
  // 1700 stays under the cap on records per file, so each file adds all its functions and only the
  // limit on the whole index is at work.
  for (int i = 0; i < 1700; ++i) file += "def f" + std::to_string(i) + "(): pass\n";
  for (int i = 0; i < 40; ++i) write(dir / ("m" + std::to_string(i) + ".py"), file);
  write(dir / "sub/late.py", "def late(): pass\n");
  const SymbolIndex index = build_symbol_index(dir.path());
  // 35 files hold 59500 records; the 36th carries the list to 61200.
  EXPECT_EQ(index.symbols.size(), 36u * 1700u);
  EXPECT_TRUE(lookup_symbols(index, "late").empty());
}

TEST(SymbolIndex, CacheIsReusedForSixtyOneSeconds) {
  // Installed before the first ensure, so that the build time is read from the manual clock.
  ClockGuard guard;
  test::TempDir dir;
  write(dir / "ws/a.rs", "fn first() {}\n");
  write(dir / "other/b.rs", "fn elsewhere() {}\n");
  SymbolIndexCache cache;
  const fs::path root = dir / "ws";
  EXPECT_EQ(cache.ensure(root)->symbols.size(), 1u);

  write(dir / "ws/b.rs", "fn added() {}\n");
  guard.clock.advance(std::chrono::milliseconds(60999));
  EXPECT_TRUE(lookup_symbols(*cache.ensure(root / ""), "added").empty());  // same root, still fresh

  guard.clock.advance(std::chrono::milliseconds(1));
  EXPECT_EQ(lookup_symbols(*cache.ensure(root), "added").size(), 1u);  // 61 s: rebuilt

  // A clock reading earlier than the build counts as fresh.
  write(dir / "ws/c.rs", "fn third() {}\n");
  // The clock now reads 61 seconds, while the index was built at one hour and 61 seconds.
  guard.clock.advance(-std::chrono::seconds(3600));
  EXPECT_TRUE(lookup_symbols(*cache.ensure(root), "third").empty());

  // Another root replaces the slot at once.
  {
    auto other = cache.ensure(dir / "other");
    EXPECT_EQ(other->root, dir / "other");
    EXPECT_EQ(lookup_symbols(*other, "elsewhere").size(), 1u);
  }
  // The clock has not moved, yet third is found: the cache holds a single root, so asking for the
  // other one discarded this index and forced a new build.
  EXPECT_EQ(lookup_symbols(*cache.ensure(root), "third").size(), 1u);
}
