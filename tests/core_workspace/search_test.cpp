/*
 * Checks search_workspace on temporary workspaces, along its two routes: running ripgrep and
 * parsing its JSON output, or reading the files in process. SearchFixture picks the route by
 * replacing PATH with a folder that holds a recording wrapper, a script with canned output, or
 * nothing. The wrapper's logs then show whether ripgrep ran, with which arguments and with what
 * exit code. Exit code 0 settles the result, while other codes, a missing program or a query that
 * cannot be passed as an argument lead to the in-process search. Where the two routes differ, the
 * shared tests spell out both results.
 */
#include "core/workspace/search.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/os/process.h"
#include "support/test_support.h"

namespace kelvra {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

// ripgrep as installed, looked up once through the PATH the tests started with.
const std::optional<fs::path>& installed_rg() {
  // The result is kept for the whole run, so the first call must come before PATH is replaced.
  // with_rg keeps to this by asking first and setting path_ last.
  static const std::optional<fs::path> rg = platform::os::find_program("rg");
  return rg;
}

// The script needs the execute permission, or it could not be started as `rg`.
void write_script(const fs::path& p, const std::string& body) {
  write_file(p, "#!/bin/sh\n" + body);
  fs::permissions(p, fs::perms::owner_all);
}

// A workspace folder and a PATH of our own: either a folder holding an `rg`
// that records its arguments and exit code around the real ripgrep (or
// around canned output), or an empty one.
class SearchFixture {
 public:
  // A personal ripgrep configuration file could add options and change the results, so the
  // variable that names it is cleared.
  SearchFixture() : config_("RIPGREP_CONFIG_PATH", std::nullopt) {
    fs::create_directories(root());
    fs::create_directories(bin());
    fs::create_directories(log());
  }
  fs::path root() const { return dir_.path() / "ws"; }
  fs::path bin() const { return dir_.path() / "bin"; }
  fs::path log() const { return dir_.path() / "log"; }

  // Returns false when ripgrep is not installed.
  bool with_rg() {
    if (!installed_rg()) return false;
    // Each argument is logged with a NUL behind it, so spaces and line breaks inside arguments
    // survive. The real program is called by the path found earlier, since PATH now leads to this
    // wrapper. Its exit code is saved at once in `code`, because the next printf would overwrite
    // `$?`, and is passed on at the end.
    write_script(bin() / "rg", "printf '%s\\0' \"$@\" > '" + (log() / "argv").string() + "'\n'" +
                                   installed_rg()->string() + "' \"$@\"\ncode=$?\nprintf %s $code > '" +
                                   (log() / "exit").string() + "'\nexit $code\n");
    path_.emplace("PATH", bin().string());
    return true;
  }
  // An `rg` that prints `out` and exits with `code`.
  void with_fake_rg(const std::string& out, int code) {
    // The output goes through a file so that quotes, backslashes and raw bytes in it need no shell
    // quoting.
    write_file(log() / "canned", out);
    // PATH holds nothing but bin() at this point, so cat needs a PATH of its own; printf is built
    // into the shell. No exit code is logged here, so rg_exit gives nothing after a canned run.
    write_script(bin() / "rg", "printf '%s\\0' \"$@\" > '" + (log() / "argv").string() + "'\nPATH=/usr/bin:/bin cat '" +
                                   (log() / "canned").string() + "'\nexit " + std::to_string(code) + "\n");
    path_.emplace("PATH", bin().string());
  }
  // bin() is still empty unless a script was written to it, so no `rg` can be found.
  void without_rg() { path_.emplace("PATH", bin().string()); }

  // No log means that `rg` has not run. A later run overwrites the log, so this describes the
  // latest one.
  std::optional<std::vector<std::string>> rg_argv() const {
    if (!fs::exists(log() / "argv")) return std::nullopt;
    std::string raw = read_file(log() / "argv");
    std::vector<std::string> out;
    // Each argument ends with a NUL, the last one included, so nothing is left over after the loop
    // and empty arguments are kept.
    for (std::size_t start = 0, nul; (nul = raw.find('\0', start)) != std::string::npos; start = nul + 1)
      out.push_back(raw.substr(start, nul - start));
    return out;
  }
  std::optional<int> rg_exit() const {
    if (!fs::exists(log() / "exit")) return std::nullopt;
    return std::stoi(read_file(log() / "exit"));
  }

  void file(const std::string& rel, std::string_view content) {
    fs::create_directories((root() / rel).parent_path());
    write_file(root() / rel, content);
  }

  // Starts from the default excludes, so target, .git and node_modules are left out unless a test
  // calls search_workspace itself.
  std::vector<SearchMatch> search(std::string query, bool regex = false, bool case_sensitive = false) {
    SearchOptions o = default_search_excludes();
    o.query = std::move(query);
    o.is_regular_expression = regex;
    o.case_sensitive = case_sensitive;
    return search_workspace(root(), o);
  }

 private:
  test::TempDir dir_;
  test::ScopedEnv config_;
  // Empty until one of the three setup methods is called; until then the process's own PATH
  // applies.
  std::optional<test::ScopedEnv> path_;
};

struct Hit {
  std::string rel;
  std::uint64_t line, column;
  std::string text;
  bool operator==(const Hit&) const = default;
  // Orders by position alone, while == also compares the text, so a wrong line text still fails a
  // test after sorting.
  bool operator<(const Hit& o) const {
    return std::tie(rel, line, column) < std::tie(o.rel, o.line, o.column);
  }
};

// Lets gtest print a readable hit when a comparison fails.
std::ostream& operator<<(std::ostream& os, const Hit& h) {
  return os << h.rel << ":" << h.line << ":" << h.column << ":" << h.text;
}

// Relative to the root, sorted (ripgrep's file order varies between runs).
std::vector<Hit> hits(const SearchFixture& f, const std::vector<SearchMatch>& ms) {
  std::vector<Hit> out;
  for (const auto& m : ms) {
    // Finding the root at position 0 means that the path starts with it, so matches must come back
    // under the searched folder.
    EXPECT_EQ(m.path.string().rfind(f.root().string() + "/", 0), 0u) << m.path;
    out.push_back({fs::relative(m.path, f.root()).string(), m.line, m.column, m.text});
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(SearchTest, DefaultsAndEmptyQuery) {
  SearchOptions d = default_search_excludes();
  EXPECT_EQ(d.query, "");
  EXPECT_TRUE(d.includes.empty());
  EXPECT_EQ(d.excludes, (std::vector<std::string>{"target", ".git", "node_modules"}));
  EXPECT_FALSE(d.is_regular_expression);
  EXPECT_FALSE(d.case_sensitive);

  SearchFixture f;
  // A working `rg` is put in place so that a run would leave an argument log behind.
  f.with_fake_rg("", 0);
  f.file("a.txt", "anything\n");
  EXPECT_TRUE(f.search("").empty());
  EXPECT_FALSE(f.rg_argv()) << "ripgrep must not run for an empty query";
}

TEST(SearchTest, RipgrepArgumentVector) {
  SearchFixture f;
  if (!f.with_rg()) GTEST_SKIP() << "ripgrep is not installed";
  f.file("notes.txt", "alpha\n--max-count -v here\n");

  SearchOptions o = default_search_excludes();
  // The query looks like options. It has to follow --regexp, which makes ripgrep take the next
  // argument as the pattern.
  o.query = "--max-count -v";
  o.includes = {"*.txt", "src/**"};
  auto ms = search_workspace(f.root(), o);
  // Includes come before excludes because ripgrep lets the last matching glob win: a file in
  // target stays out even if an include names it.
  EXPECT_EQ(f.rg_argv(), (std::vector<std::string>{
                             "--line-number", "--column", "--max-count", "50", "--max-filesize", "1M",
                             "--ignore-case", "--fixed-strings", "--glob", "*.txt", "--glob", "src/**",
                             "--glob", "!target", "--glob", "!.git", "--glob", "!node_modules", "--json",
                             "--regexp", "--max-count -v"}));
  EXPECT_EQ(f.rg_exit(), 0);
  EXPECT_EQ(hits(f, ms), (std::vector<Hit>{{"notes.txt", 2, 1, "--max-count -v here"}}));

  o.query = "-v";
  o.includes.clear();
  o.excludes.clear();
  o.is_regular_expression = true;
  o.case_sensitive = true;
  ms = search_workspace(f.root(), o);
  EXPECT_EQ(f.rg_argv(), (std::vector<std::string>{"--line-number", "--column", "--max-count", "50",
                                                   "--max-filesize", "1M", "--json", "--regexp", "-v"}));
  // `--max-count` fills columns 1 to 11 and the space column 12, so -v starts at 13.
  EXPECT_EQ(hits(f, ms), (std::vector<Hit>{{"notes.txt", 2, 13, "--max-count -v here"}}));
}

// The cases below run once through ripgrep and once in process.
class BothPathsTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    // Skipping here also keeps the test body from running, so the bodies can rely on the chosen
    // route being set up.
    if (GetParam()) {
      if (!f.with_rg()) GTEST_SKIP() << "ripgrep is not installed";
    } else {
      f.without_rg();
    }
  }
  bool rg() const { return GetParam(); }
  SearchFixture f;
};

TEST_P(BothPathsTest, LiteralHitsWithLineAndColumn) {
  f.file("src/main.c", "int main(void) {\n  call(x);\r\n  return 0;\n}\n// CALL(y) and call(z)\n");
  f.file("other.txt", "nothing here\n");
  const auto ms = f.search("call(");
  // Columns count from 1, and the carriage return of the second line is not part of the text. In
  // the fifth line CALL follows three characters and so starts at column 4.
  std::vector<Hit> want = {{"src/main.c", 2, 3, "  call(x);"}, {"src/main.c", 5, 4, "// CALL(y) and call(z)"}};
  // In process every hit counts; ripgrep reports a line once.
  if (!rg()) want.push_back({"src/main.c", 5, 16, "// CALL(y) and call(z)"});
  EXPECT_EQ(hits(f, ms), want);
  ASSERT_FALSE(ms.empty());
  EXPECT_EQ(ms[0].path, f.root() / "src/main.c");
  if (rg()) {
    EXPECT_EQ(f.rg_exit(), 0);
  } else {
    EXPECT_FALSE(f.rg_argv());
  }

  EXPECT_EQ(hits(f, f.search("CALL(", false, true)), (std::vector<Hit>{{"src/main.c", 5, 4, "// CALL(y) and call(z)"}}));
}

TEST_P(BothPathsTest, QueryStartingWithDashIsText) {
  f.file("flags.txt", "grep -e pattern\n-e\n");
  EXPECT_EQ(hits(f, f.search("-e")), (std::vector<Hit>{{"flags.txt", 1, 6, "grep -e pattern"}, {"flags.txt", 2, 1, "-e"}}));
}

TEST_P(BothPathsTest, InvalidRegexGivesNothing) {
  f.file("a.txt", "(unclosed\n");
  // The file holds the query as plain text, so falling back to a literal search would show up as a
  // hit. With ripgrep, exit code 2 leads on to the in-process search, which must refuse the
  // pattern too.
  EXPECT_TRUE(f.search("(unclosed", true).empty());
  if (rg()) {
    EXPECT_EQ(f.rg_exit(), 2);
  }
}

TEST_P(BothPathsTest, FileSizeLimit) {
  // Builds a text of exactly `size` bytes: 7 for the first line, then lines of 64, then a rest
  // without a line break. For 1048576 that is 7 + 16383 x 64 + 57.
  auto sized = [](std::size_t size) {
    std::string s = "needle\n";
    while (s.size() + 64 <= size) s += std::string(63, 'x') + "\n";
    s += std::string(size - s.size(), 'y');
    return s;
  };
  // The limit is inclusive: 1 MiB is searched, one byte more is not.
  f.file("at_limit.txt", sized(1048576));
  f.file("over_limit.txt", sized(1048577));
  ASSERT_EQ(fs::file_size(f.root() / "over_limit.txt"), 1048577u);
  EXPECT_EQ(hits(f, f.search("needle")), (std::vector<Hit>{{"at_limit.txt", 1, 1, "needle"}}));
}

TEST_P(BothPathsTest, AtMost500Matches) {
  std::string lines;
  for (int i = 0; i < 60; ++i) lines += "match here\n";
  // 12 files of 60 lines hold 720 matches. Ripgrep's 50 per file still leave 600, so the overall
  // cap of 500 applies on both routes.
  for (int i = 0; i < 12; ++i) f.file("f" + std::to_string(i) + ".txt", lines);
  const auto ms = f.search("match");
  EXPECT_EQ(ms.size(), 500u);
  std::map<fs::path, std::size_t> per_file;
  for (const auto& m : ms) ++per_file[m.path];
  for (const auto& [p, n] : per_file) EXPECT_LE(n, rg() ? 50u : 60u) << p;
}

TEST_P(BothPathsTest, NamesWithColonsAndInvalidUtf8) {
  // Plain `path:line:column:text` output could not be split reliably for these names, and the
  // third cannot be written as JSON text without losing bytes.
  const std::vector<std::string> names = {"a:1:2:b.txt", "dir:x/c:d.txt", "bad\xff\xfe.txt", "line\nbreak.txt"};
  for (const auto& n : names) f.file(n, "first\nthe needle\n");
  const auto ms = f.search("needle");
  ASSERT_EQ(ms.size(), names.size());
  std::vector<fs::path> got, want;
  for (const auto& m : ms) {
    got.push_back(m.path);
    EXPECT_EQ(m.line, 2u);
    EXPECT_EQ(m.column, 5u);
    EXPECT_EQ(m.text, "the needle");
    EXPECT_EQ(read_file(m.path), "first\nthe needle\n") << "the reported path must open the file";
  }
  for (const auto& n : names) want.push_back(f.root() / n);
  std::sort(got.begin(), got.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want);
}

TEST_P(BothPathsTest, LinesThatAreNotUtf8) {
  // ripgrep searches the bytes and shows the line lossily; in process such a
  // file is not text and drops out.
  f.file("latin1.txt", "caf\xe9 needle\n");
  const auto ms = f.search("needle");
  if (rg()) {
    // The column counts bytes of the raw line: the needle follows five of them. In the converted
    // text U+FFFD takes three bytes, so counting there would give 8.
    EXPECT_EQ(hits(f, ms), (std::vector<Hit>{{"latin1.txt", 1, 6, "caf\uFFFD needle"}}));
  } else {
    EXPECT_TRUE(ms.empty());
  }
}

// The suffixes use an underscore because gtest accepts just letters, digits and underscores in
// these names.
INSTANTIATE_TEST_SUITE_P(Search, BothPathsTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "ripgrep" : "in_process"; });

TEST(SearchTest, NothingFoundByRipgrepIsSearchedAgainInProcess) {
  SearchFixture f;
  if (!f.with_rg()) GTEST_SKIP() << "ripgrep is not installed";
  // Ripgrep applies .gitignore inside a git repository, and the .git folder makes the root look
  // like one.
  fs::create_directories(f.root() / ".git");
  f.file(".gitignore", "generated.txt\n");
  f.file("generated.txt", "secret token\n");
  f.file(".hidden/x.txt", "secret again\n");
  f.file("readme.txt", "nothing to see\n");
  // Ripgrep passes over the ignored file and the hidden folder and exits with 1, its code for no
  // match. The in-process search does not apply those rules and finds both.
  const auto ms = f.search("secret");
  EXPECT_EQ(f.rg_exit(), 1);
  EXPECT_EQ(hits(f, ms), (std::vector<Hit>{{".hidden/x.txt", 1, 1, "secret again"}, {"generated.txt", 1, 1, "secret token"}}));
}

TEST(SearchTest, RipgrepOutputIsParsedLineByLine) {
  // The line ends in a carriage return and line feed, which must not reach the result. `start`
  // counts from 0, so 2 becomes column 3.
  const std::string match_a =
      R"({"type":"match","data":{"path":{"text":"a:1:2.txt"},"lines":{"text":"x needle\r\n"},"line_number":7,"absolute_offset":0,"submatches":[{"match":{"text":"needle"},"start":2,"end":8}]}})";
  const std::string match_b =  // "b\xff.txt" and a line that is not UTF-8
      R"({"type":"match","data":{"path":{"bytes":"Yv8udHh0"},"lines":{"bytes":"/25lZWRsZQ=="},"line_number":1,"absolute_offset":0,"submatches":[{"match":{"text":"needle"},"start":1,"end":7}]}})";
  // Each record here must be dropped without stopping the parser: another type, a line that is not
  // JSON, a negative line number, no submatches, a path that is not base64, and JSON that breaks
  // off.
  const std::string noise =
      "{\"type\":\"begin\",\"data\":{\"path\":{\"text\":\"a.txt\"}}}\n"
      "a.txt:3:1:plain output is not ours\n"
      R"({"type":"match","data":{"path":{"text":"c.txt"},"lines":{"text":"n\n"},"line_number":-1,"submatches":[{"start":0,"end":1}]}})"
      "\n"
      R"({"type":"match","data":{"path":{"text":"d.txt"},"lines":{"text":"n\n"},"line_number":2,"submatches":[]}})"
      "\n"
      R"({"type":"match","data":{"path":{"bytes":"*not base64*"},"lines":{"text":"n\n"},"line_number":2,"submatches":[{"start":0,"end":1}]}})"
      "\n{\"type\":\"match\",\"data\":\n";
  {
    SearchFixture f;
    // The noise comes first, so both matches are found only if parsing carries on after bad lines.
    f.with_fake_rg(noise + match_a + "\n" + match_b, 0);  // the last line has no line break
    const auto ms = f.search("needle");
    ASSERT_EQ(ms.size(), 2u);
    EXPECT_EQ(ms[0].path, f.root() / "a:1:2.txt");
    EXPECT_EQ(ms[0].text, "x needle");
    EXPECT_EQ(ms[0].line, 7u);
    EXPECT_EQ(ms[0].column, 3u);
    EXPECT_EQ(ms[1].path, f.root() / "b\xff.txt");
    EXPECT_EQ(ms[1].text, "\uFFFDneedle");
    EXPECT_EQ(ms[1].column, 2u);
  }
  {
    // Exit code 0 with nothing usable: no second search, even though the
    // workspace holds the query.
    SearchFixture f;
    f.with_fake_rg(noise, 0);
    f.file("a.txt", "needle\n");
    EXPECT_TRUE(f.search("needle").empty());
    EXPECT_TRUE(f.rg_argv());
  }
  {
    // Any other exit code discards what was printed and searches in process.
    SearchFixture f;
    f.with_fake_rg(match_a + "\n", 2);
    f.file("a.txt", "needle\n");
    // The canned match named a:1:2.txt, so a single hit in a.txt shows that the printed output was
    // not used.
    EXPECT_EQ(hits(f, f.search("needle")), (std::vector<Hit>{{"a.txt", 1, 1, "needle"}}));
  }
  {
    // Past 500 matches the rest of the output is read and dropped.
    std::string many;
    // The output comes to several hundred kilobytes, more than a pipe usually holds. If the reader
    // stopped at 500 matches, the child could block while writing.
    for (int i = 0; i < 3000; ++i) many += match_a + "\n";
    SearchFixture f;
    f.with_fake_rg(many, 0);
    EXPECT_EQ(f.search("needle").size(), 500u);
  }
}

TEST(SearchTest, InProcessFilters) {
  SearchFixture f;
  f.without_rg();
  // In process the excludes match anywhere in the path, so this file and .gitignore drop out along
  // with node_modules.
  f.file("src/targets.rs", "needle\n");      // "target" as part of a name
  f.file(".gitignore", "needle\n");          // ".git" as part of a name
  f.file("node_modules/m/index.js", "needle\n");
  f.file("docs/guide.md", "needle\n");
  f.file("docs/big.md", "needle\n");
  // The length is given because the text contains a NUL. The last byte is not valid UTF-8, so the
  // file does not count as text.
  f.file("bin/data.bin", std::string("needle\0\xff", 8));
  f.file("keep.txt", "needle\n");
  // Following either link would report the same lines twice under other paths.
  fs::create_directory_symlink(f.root() / "docs", f.root() / "docs_link");
  fs::create_symlink(f.root() / "keep.txt", f.root() / "keep_link.txt");
  // Opening a pipe without a writer for reading would block, so the search must pass over anything
  // that is not a regular file.
  ASSERT_EQ(mkfifo((f.root() / "pipe.txt").c_str(), 0600), 0);

  EXPECT_EQ(hits(f, f.search("NEEDLE")), (std::vector<Hit>{{"docs/big.md", 1, 1, "needle"},
                                                           {"docs/guide.md", 1, 1, "needle"},
                                                           {"keep.txt", 1, 1, "needle"}}));

  SearchOptions o = default_search_excludes();
  o.query = "needle";
  // Includes match parts of the path as well: docs/big.md contains neither word and drops out, and
  // keep_link.txt contains one but is still left out as a link.
  o.includes = {"guide", "keep"};
  o.excludes = {"nothing"};
  EXPECT_EQ(hits(f, search_workspace(f.root(), o)),
            (std::vector<Hit>{{"docs/guide.md", 1, 1, "needle"}, {"keep.txt", 1, 1, "needle"}}));
  EXPECT_TRUE(search_workspace(f.root() / "missing", o).empty());
}

TEST(SearchTest, InProcessRegexHits) {
  SearchFixture f;
  f.without_rg();
  // In the first line x* gives an empty hit before a, then xx at column 2. The empty hit before b
  // touches xx and is skipped, and the one at the line's end is column 5. The second line stops at
  // column 3 because its carriage return is not searched.
  f.file("a.txt", "axxb\nno\r\nend");
  // Every non-overlapping hit; an empty hit right behind a hit is skipped.
  EXPECT_EQ(hits(f, f.search("x*", true)), (std::vector<Hit>{{"a.txt", 1, 1, "axxb"},
                                                            {"a.txt", 1, 2, "axxb"},
                                                            {"a.txt", 1, 5, "axxb"},
                                                            {"a.txt", 2, 1, "no"},
                                                            {"a.txt", 2, 2, "no"},
                                                            {"a.txt", 2, 3, "no"},
                                                            {"a.txt", 3, 1, "end"},
                                                            {"a.txt", 3, 2, "end"},
                                                            {"a.txt", 3, 3, "end"},
                                                            {"a.txt", 3, 4, "end"}}));
  // `$` matches right after the o although a carriage return follows it in the file. `^E` finds
  // end only while case is ignored.
  EXPECT_EQ(hits(f, f.search("o$|^E", true)), (std::vector<Hit>{{"a.txt", 2, 2, "no"}, {"a.txt", 3, 1, "end"}}));
  EXPECT_EQ(hits(f, f.search("o$|^E", true, true)), (std::vector<Hit>{{"a.txt", 2, 2, "no"}}));
  // A query no argument vector can carry is searched in process.
  f.with_fake_rg("", 0);
  f.file("nul.txt", std::string("a\0b\n", 4));
  // Arguments end at the first NUL, so this query could not be passed whole. The fake `rg` would
  // have exited with 0 and no output, so a hit proves that it was not used.
  EXPECT_EQ(f.search(std::string("a\0b", 3)).size(), 1u);
  EXPECT_FALSE(f.rg_argv());
}

}  // namespace
}  // namespace kelvra
