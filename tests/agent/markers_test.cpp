/*
 * Feeds replies written in the marker language to two kinds of parser and compares the results in
 * full. The display parser turns a reply into ordered segments; the scanners pull out file blocks,
 * commands, edits, plans, input scripts and probe requests. A marker counts only when it starts
 * its line in the first column. Tables cover the single rules, and two tests cut a reply at every
 * byte, as if it were still arriving, to check that finished parts stay as they are and that both
 * kinds of parser agree.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "agent/agent_actions.h"
#include "agent/agent_blocks.h"
#include "agent/agent_reply.h"

using namespace kelvra;
using segment::FileMode;

namespace {

// Lines joined with "\n", for readable replies.
std::string R(std::initializer_list<std::string_view> lines) {
  std::string out;
  for (const auto l : lines) {
    if (!out.empty()) out += '\n';
    out += l;
  }
  return out;
}

constexpr std::string_view F = "<<<<<<< KELVRA_FILE";
constexpr std::string_view SEP = "======= KELVRA_SEP";
constexpr std::string_view END = ">>>>>>> KELVRA_END_FILE";
constexpr std::string_view RUN = "<<<<<<< KELVRA_RUN";
constexpr std::string_view END_RUN = ">>>>>>> KELVRA_END_RUN";

std::string file_line(std::string_view path) { return std::string(F) + " " + std::string(path); }

segment::Text T(std::string t) { return {std::move(t)}; }
segment::File Fi(std::string p, std::string s, std::string c, FileMode m) { return {std::move(p), std::move(s), std::move(c), m}; }
segment::Run Ru(std::string c) { return {std::move(c)}; }

// An empty want means that the reply shows nothing; it does not stand for a parse error.
struct SegmentCase {
  const char* name;
  std::string reply;
  std::vector<ReplySegment> want;
};

}  // namespace

// Unclosed blocks fall back by kind. An open command block or question shows its lines as text, an
// open file block becomes a PartialFile if it has a path and text with its marker line if not, and
// an open edit hides everything after it.
TEST(ReplySegments, MarkerLanguageCases) {
  // Cards decide whether prose is shown. A reply whose cards are only reads, lists or symbols
  // loses the text around them, while a file block or an open card keeps it. A symbol marker
  // without a name gives no card, yet it does not bring the prose back when a named one follows.
  const std::string fa = file_line("src/a.txt");
  // The mode of a file block follows from which half is blank. A blank snippet means Write, even
  // with blank content; a snippet with blank content means Delete; two filled halves mean Replace.
  // The first separator ends the snippet and later ones are content, so x, SEP, y, SEP, z has the
  // snippet x and three lines of content. A closing line before the separator does not close
  // anything and stays in the snippet.
  const SegmentCase cases[] = {
      {"whole-file block", R({fa, SEP, "hello", END}), {Fi("src/a.txt", "", "hello", FileMode::Write)}},
      {"blank snippet and content write", R({fa, "  ", SEP, " ", END}), {Fi("src/a.txt", "  ", " ", FileMode::Write)}},
      {"blank content deletes", R({fa, "old", SEP, END}), {Fi("src/a.txt", "old", "", FileMode::Delete)}},
      {"snippet replacement", R({fa, "old", SEP, "new", END}), {Fi("src/a.txt", "old", "new", FileMode::Replace)}},
      {"second separator is content", R({fa, "x", SEP, "y", SEP, "z", END}),
       {Fi("src/a.txt", "x", "y\n======= KELVRA_SEP\nz", FileMode::Replace)}},
      {"closing line before the separator is snippet", R({fa, END, SEP, "c", END}),
       {Fi("src/a.txt", std::string(END), "c", FileMode::Replace)}},
      {"empty path kept in the card", R({std::string(F), SEP, "c", END}), {Fi("", "", "c", FileMode::Write)}},
      {"leading blank makes a line text", R({" <<<<<<< KELVRA_RUN", "ls", std::string(END_RUN)}),
       {T(" <<<<<<< KELVRA_RUN\nls")}},
      {"trailing blanks allowed", R({"<<<<<<< KELVRA_RUN   ", " ls -l ", "", "pwd", ">>>>>>> KELVRA_END_RUN\t"}),
       {Ru("ls -l"), Ru("pwd")}},
      {"trailing ideographic space allowed", R({"<<<<<<< KELVRA_RUN\u3000", "ls", std::string(END_RUN)}), {Ru("ls")}},
      {"CR LF reply", "intro\r\n<<<<<<< KELVRA_RUN\r\nmake\r\n>>>>>>> KELVRA_END_RUN\r\n", {T("intro"), Ru("make")}},
      {"three commands", R({"Run these:", std::string(RUN), "a", "b", "c", std::string(END_RUN), "done"}),
       {T("Run these:"), Ru("a"), Ru("b"), Ru("c"), T("done")}},
      {"empty command block", R({std::string(RUN), "", std::string(END_RUN)}), {}},
      {"unclosed command block shows its lines", R({"intro", std::string(RUN), "npm i", "npm test"}),
       {T("intro\nnpm i\nnpm test")}},
      {"list alone", "<<<<<<< KELVRA_LIST", {segment::List{"."}}},
      {"read page alone", "<<<<<<< KELVRA_READPAGE", {segment::ReadPage{"当前页面"}}},
      {"read alone hidden", "<<<<<<< KELVRA_READ", {}},
      {"read page is no read", R({"<<<<<<< KELVRA_READPAGE https://a.b/c"}), {segment::ReadPage{"https://a.b/c"}}},
      {"longer marker name is no marker", R({"text", "<<<<<<< KELVRA_READX a.rs"}), {T("text")}},
      {"probe-only reply shows only cards",
       R({"Let me look.", "<<<<<<< KELVRA_READ src/main.c", "<<<<<<< KELVRA_LIST src", "more prose"}),
       {segment::Read{"src/main.c"}, segment::List{"src"}}},
      {"a file block keeps the prose", R({"Let me look.", "<<<<<<< KELVRA_READ src/main.c", fa, SEP, "x", END}),
       {T("Let me look."), segment::Read{"src/main.c"}, Fi("src/a.txt", "", "x", FileMode::Write)}},
      {"open and ask keep the prose", R({"See:", "<<<<<<< KELVRA_OPEN example.com", "<<<<<<< KELVRA_OPEN"}),
       {T("See:"), segment::Open{"example.com"}}},
      {"symbol with and without a name", R({"a", "<<<<<<< KELVRA_SYMBOL", "b", "<<<<<<< KELVRA_SYMBOL Foo::bar"}),
       {segment::Symbol{"Foo::bar"}}},
      {"hidden single-line markers", R({"x", "<<<<<<< KELVRA_SEARCH foo", "<<<<<<< KELVRA_SHOT", ">>>>>>> KELVRA_END_READ",
                                        "<<<<<<< KELVRA_VERIFY make", "y"}),
       {T("x\ny")}},
      {"partial file at the end", R({"Writing:", file_line("b.txt"), SEP, "line 1", "line 2"}),
       {T("Writing:"), segment::PartialFile{"b.txt"}}},
      {"partial file before its separator", R({"Writing:", file_line("b.txt"), "old"}),
       {T("Writing:"), segment::PartialFile{"b.txt"}}},
      {"partial file without a path is text", R({"x", std::string(F), "abc"}), {T("x"), T("<<<<<<< KELVRA_FILE\nabc")}},
      {"complete then partial", R({fa, SEP, "1", END, "then", file_line("c.txt"), SEP, "2"}),
       {Fi("src/a.txt", "", "1", FileMode::Write), T("then"), segment::PartialFile{"c.txt"}}},
      {"question", R({"<<<<<<< KELVRA_ASK", "Which one?", "  more", "- red", "* blue ", "ignored", ">>>>>>> KELVRA_END_ASK"}),
       {segment::Ask{"Which one?\n  more", {"red", "blue"}}}},
      {"options without a question", R({"<<<<<<< KELVRA_ASK", "- a", "- b", ">>>>>>> KELVRA_END_ASK"}), {T("- a\n- b")}},
      {"question without options", R({"<<<<<<< KELVRA_ASK", "Which?", ">>>>>>> KELVRA_END_ASK"}), {T("Which?")}},
      {"question never closed", R({"<<<<<<< KELVRA_ASK", "Which?", "- a"}), {T("Which?\n- a")}},
      {"text around a precise edit joins",
       R({"before", "<<<<<<< KELVRA_LOCATE lines 1 2", "<<<<<<< KELVRA_EDIT replace", "new",
          ">>>>>>> KELVRA_END_EDIT", "after"}),
       {T("before\nafter")}},
      {"edit without its close hides the rest", R({"a", "<<<<<<< KELVRA_EDIT replace", "b", "c"}), {T("a")}},
      {"plan hidden", R({"a", "<<<<<<< KELVRA_PLAN", "FILE x.rs", ">>>>>>> KELVRA_END_PLAN", "b"}), {T("a\nb")}},
      {"input markers hidden, script shown",
       R({"<<<<<<< KELVRA_INPUT", "type hello", ">>>>>>> KELVRA_END_INPUT"}), {T("type hello")}},
      {"flush strips line feeds only", "\n\n  indented\n\n", {T("  indented")}},
      {"blank reply", " \n\t\n", {}},
      {"empty reply", "", {}},
  };
  // Segments are compared in order and with text joined as displayed: lines on both sides of a
  // hidden marker form one Text, "x\ny", while a card between them leaves two.
  for (const auto& c : cases) EXPECT_EQ(parse_reply_segments(c.reply), c.want) << c.name;
}

// A reply still growing is parsed on from its resume point: at every length
// the segments before the point are the finished reply's, parsing the text
// from the point gives the rest, and a tail said to be hidden shows nothing
// of lines added without a marker.
TEST(ReplySegments, AGrowingReplyParsesOnFromItsResumePoint) {
  const std::string fa = file_line("src/a.txt");
  // Ends with an empty string, hence with a line feed, so that whatever is appended below starts
  // on its own line and its first marker is recognised.
  const std::string closed =
      R({"Intro with a fence:", "```c", "int x;", std::string(RUN), "make", "", "make test", std::string(END_RUN),
         "still code", "```", fa, "old", SEP, "new", END, "<<<<<<< KELVRA_READ src/main.c",
         "<<<<<<< KELVRA_LIST src", "<<<<<<< KELVRA_SYMBOL", "between", "<<<<<<< KELVRA_SYMBOL Foo::bar",
         "<<<<<<< KELVRA_READPAGE", "<<<<<<< KELVRA_OPEN example.com", "<<<<<<< KELVRA_LOCATE lines 1 2",
         "<<<<<<< KELVRA_EDIT replace", "x", ">>>>>>> KELVRA_END_EDIT", "after the edit", "<<<<<<< KELVRA_ASK",
         "Which one?", "- red", "- blue", ">>>>>>> KELVRA_END_ASK", "<<<<<<< KELVRA_ASK", "- no question",
         ">>>>>>> KELVRA_END_ASK", ">>>>>>> KELVRA_END_READ", "<<<<<<< KELVRA_PLAN", "FILE x", ">>>>>>> KELVRA_END_PLAN",
         "\r", "the end", ""});
  // The rows end in different states: all closed, then an open file block, command block, edit and
  // question, then blocks with a card inside, and last a reply with CR LF endings. The checks
  // after the loop use rows 1 and 3 by index, so a new row must not be put in front of them.
  const std::string replies[] = {
      closed,
      closed + R({"Writing:", file_line("b.txt"), SEP, "line 1", "line 2", ""}),
      closed + R({"a", std::string(RUN), "npm i", "text after an open block", "<<<<<<< KELVRA_READ x", ""}),
      closed + R({"a", "<<<<<<< KELVRA_EDIT replace", "b", "c"}),
      closed + R({"<<<<<<< KELVRA_ASK", "Which?", "- a"}),
      // Blocks that close only after a card inside them.
      closed + R({"a", std::string(RUN), "npm i", "<<<<<<< KELVRA_READ x", "more", std::string(END_RUN), "after", ""}),
      closed + R({"b", fa, "<<<<<<< KELVRA_LIST", SEP, "c", END, ""}),
      closed + R({"<<<<<<< KELVRA_ASK", "Which?", "<<<<<<< KELVRA_OPEN example.com", "- a", ">>>>>>> KELVRA_END_ASK", ""}),
      "intro\r\n<<<<<<< KELVRA_RUN\r\nmake\r\n>>>>>>> KELVRA_END_RUN\r\ntail\r\n\r\n",
  };
  for (const std::string& reply : replies) {
    const ReplyParse whole = parse_reply_parts(reply);
    // The min turns a k beyond the end into an empty rest instead of an iterator outside the
    // vector.
    const auto from = [](const std::vector<ReplySegment>& v, std::size_t k) {
      return std::vector<ReplySegment>(v.begin() + static_cast<std::ptrdiff_t>(std::min(k, v.size())), v.end());
    };
    // Both ends are included, so the empty prefix and the finished reply are tested as well as
    // cuts in the middle of a marker.
    for (std::size_t n = 0; n <= reply.size(); ++n) {
      const std::string_view prefix(reply.data(), n);
      const ReplyParse p = parse_reply_parts(prefix);
      const std::size_t k = p.resume_segments;
      // Needs replies of at least 20 bytes; for a shorter one the unsigned subtraction wraps and
      // substr throws.
      const std::string where = "prefix " + std::to_string(n) + " of " + reply.substr(reply.size() - 20);
      // These two checks come first because substr below throws for a point past the end of the
      // text, and the comparison steps k segments into the finished reply.
      ASSERT_LE(p.resume_at, n) << where;
      ASSERT_LE(k, whole.segments.size()) << where;
      ASSERT_TRUE(std::equal(p.segments.begin(), p.segments.begin() + static_cast<std::ptrdiff_t>(k),
                             whole.segments.begin()))
          << where;
      // The second parse starts with no memory of the first, so a resume point inside an open
      // block would turn the block's remaining lines into plain text.
      ASSERT_EQ(parse_reply_parts(prefix.substr(p.resume_at)).segments, from(p.segments, k)) << where;
      // The same point must also hold for text that arrives later. After "<<<<<<< KELVRA_READ" the
      // next bytes may be "PAGE", which makes it another marker, so a point behind that unfinished
      // line would leave "PAGE" to be read as prose.
      ASSERT_EQ(parse_reply_parts(std::string_view(reply).substr(p.resume_at)).segments, from(whole.segments, k))
          << where;
      // The added words are glued to the last line, so prefixes with a marker in that line are
      // left out: a line ending in "src" would become "srcmore words" and change the card itself.
      // With no line feed yet, the search covers the whole prefix.
      const std::size_t last_line = prefix.rfind('\n');
      if (p.tail_hidden && prefix.find("KELVRA_", last_line == std::string_view::npos ? 0 : last_line) ==
                               std::string_view::npos)
        ASSERT_EQ(parse_reply_parts(std::string(prefix) + "more words\nand ``` a fence\n").segments, p.segments)
            << where;
    }
  }
  // A reply ending in a finished card goes on from its end.
  const std::string ends_in_card = closed + "<<<<<<< KELVRA_LIST src\n";
  // Nothing before the end needs another look here, so text that arrives later can be parsed
  // alone.
  EXPECT_EQ(parse_reply_parts(ends_in_card).resume_at, ends_in_card.size());
  // Row 1 ends in an open file block, whose new lines stay behind the partial card, and row 3 in
  // an open edit, which shows nothing until it is closed.
  EXPECT_TRUE(parse_reply_parts(replies[1]).tail_hidden);
  EXPECT_TRUE(parse_reply_parts(replies[3]).tail_hidden);
}

TEST(BlockScanners, FileBlocksAndTheOpenBlock) {
  // Two closed blocks are followed by an open one whose snippet holds only blanks. That snippet
  // comes out empty, and the blanks after C2 are trimmed from the content.
  const std::string two_and_open = R({file_line("a.txt"), SEP, "A", END, "prose", std::string(F), "old", SEP, "B",
                                      END, file_line("c.txt"), "  ", SEP, "C1", "C2  "});
  // The scanner names a closed block without a path "unknown", whereas the display keeps the path
  // empty. The open block is no part of this list and has its own parser.
  EXPECT_EQ(parse_file_blocks(two_and_open),
            (std::vector<FileBlock>{{"a.txt", 0, "", "A"}, {"unknown", 0, "old", "B"}}));
  EXPECT_EQ(parse_open_file_block(two_and_open), (FileBlock{"c.txt", 0, "", "C1\nC2"}));

  // An open block is returned only if it has a path, a separator, a blank snippet and some content
  // that is not blank. The rows each lack one of these or have no open block at all.
  const struct {
    const char* name;
    std::string reply;
  } no_open_block[] = {
      {"last block closed", R({file_line("a"), SEP, "x", END})},
      {"opening line is the last line", R({"x", file_line("a")})},
      {"no separator yet", R({file_line("a"), "x"})},
      {"snippet replacement", R({file_line("a"), "old", SEP, "new"})},
      {"no content yet", R({file_line("a"), SEP, "  ", ""})},
      {"empty path", R({std::string(F), SEP, "x"})},
      {"no file block", "just text"},
  };
  for (const auto& c : no_open_block) EXPECT_EQ(parse_open_file_block(c.reply), std::nullopt) << c.name;

  // Markers with trailing blanks count; indented ones are block lines.
  EXPECT_EQ(parse_file_blocks(R({file_line(" p "), " " + std::string(SEP), std::string(SEP) + "  ", "c",
                                 " " + std::string(END), std::string(END) + "\t"})),
            (std::vector<FileBlock>{{"p", 0, " ======= KELVRA_SEP", "c\n >>>>>>> KELVRA_END_FILE"}}));
  // An unclosed block ends the scan.
  EXPECT_TRUE(parse_file_blocks(R({file_line("a"), SEP, "x", file_line("b"), SEP, "y"})).empty());
}

TEST(BlockScanners, RunCommands) {
  // Commands are trimmed and blank lines skipped. c stands between two blocks and is not run,
  // while d counts although its block is never closed.
  EXPECT_EQ(parse_run_commands(R({std::string(RUN), "  a  ", "", "\t", "b", std::string(END_RUN), "text",
                                  "c", std::string(RUN), "d"})),
            (std::vector<std::string>{"a", "b", "d"}));
  // The indented opening line is no marker, so x stays outside any block.
  EXPECT_EQ(parse_run_commands(R({" " + std::string(RUN), "x", std::string(END_RUN)})), std::vector<std::string>{});
}

namespace {

// The display parser's view of the same prefix, in the scanners' terms.
std::vector<FileBlock> displayed_files(const std::vector<ReplySegment>& segs) {
  // Only finished files are taken, since parse_file_blocks does not report open ones. The empty
  // path is mapped to "unknown", or the two views would differ in name alone.
  std::vector<FileBlock> out;
  for (const auto& s : segs)
    if (const auto* f = std::get_if<segment::File>(&s))
      out.push_back({f->path.empty() ? "unknown" : f->path, 0, f->snippet, f->content});
  return out;
}

std::vector<std::string> displayed_commands(const std::vector<ReplySegment>& segs) {
  std::vector<std::string> out;
  for (const auto& s : segs)
    if (const auto* r = std::get_if<segment::Run>(&s)) out.push_back(r->command);
  return out;
}

}  // namespace

TEST(BlockScanners, EveryPrefixAgreesWithTheFinishedParse) {
  // The Chinese text makes some prefixes stop inside a character, and the end leaves a command
  // block open with an unfinished file block after it.
  const std::string reply =
      R({"我来创建两个文件。", file_line("src/main.rs"), SEP, "fn main() {", "    println!(\"hi\");", "}", END,
         "然后修改配置：", std::string(F), "debug = false", SEP, "debug = true", END, std::string(RUN), "cargo build",
         "", "cargo test  ", std::string(END_RUN), "<<<<<<< KELVRA_READ src/lib.rs:1-20", file_line("notes.md"), SEP,
         "# 笔记", "第二行", END, std::string(RUN), "ls", file_line("tail.txt"), SEP, "partial"});
  const auto final_blocks = parse_file_blocks(reply);
  // The blocks are src/main.rs, the one without a path, and notes.md; tail.txt never closes and is
  // not among them.
  ASSERT_EQ(final_blocks.size(), 3u);
  for (std::size_t n = 0; n <= reply.size(); ++n) {
    const std::string_view prefix(reply.data(), n);
    const auto segs = parse_reply_segments(prefix);
    const auto blocks = parse_file_blocks(prefix);
    // Both parsers must see a closing line at the same byte, or a card would be shown before its
    // block can be used, or after.
    ASSERT_EQ(displayed_files(segs), blocks) << "prefix " << n;
    // Blocks only ever appear, finished as in the whole reply.
    ASSERT_LE(blocks.size(), final_blocks.size());
    for (std::size_t k = 0; k < blocks.size(); ++k) ASSERT_EQ(blocks[k], final_blocks[k]) << "prefix " << n;

    // The scanner also runs the commands of a block still open at the end;
    // the display shows those as text.
    const auto commands = parse_run_commands(prefix);
    const auto shown = displayed_commands(segs);
    // The sizes are checked first because std::equal reads as many commands as there are shown
    // ones and would run past the end of a shorter list.
    ASSERT_LE(shown.size(), commands.size()) << "prefix " << n;
    ASSERT_TRUE(std::equal(shown.begin(), shown.end(), commands.begin())) << "prefix " << n;
    // A block is open when the last opening marker has no closing one after it. While the closing
    // line is still incomplete it is not found, so the block still counts as open and the strict
    // comparison is skipped.
    const std::size_t last_run = prefix.rfind(RUN), last_end = prefix.rfind(END_RUN);
    const bool run_open = last_run != std::string_view::npos && (last_end == std::string_view::npos || last_end < last_run);
    if (!run_open) ASSERT_EQ(shown, commands) << "prefix " << n;

    // The check goes one way only: before the first content arrives the display already has a
    // partial card while this parser still returns nothing. The emptiness test has to precede
    // back(), which is undefined on an empty vector.
    if (const auto open = parse_open_file_block(prefix)) {
      ASSERT_FALSE(segs.empty());
      ASSERT_EQ(segs.back(), ReplySegment(segment::PartialFile{open->path})) << "prefix " << n;
    }
  }
}

TEST(ExecutorReaders, PreciseEditPairs) {
  using locator::Fn;
  using locator::Keyword;
  using locator::Lines;
  using locator::Snippet;
  // This prefix and the next end in a blank, so the rows can append their arguments directly.
  const std::string L = "<<<<<<< KELVRA_LOCATE ";
  const std::string E = "<<<<<<< KELVRA_EDIT ";
  const std::string EE = ">>>>>>> KELVRA_END_EDIT";
  // The path is the part after "@" on the locator line, or else that of the last file line above
  // that names one, or else "unknown". In the second row a bare file line follows one.rs and does
  // not erase it. Line numbers may carry a plus sign or leading zeros, so "+3 07" gives 3 and 7,
  // while "-2" makes the pair invalid.
  const struct {
    const char* name;
    std::string reply;
    std::vector<PreciseEdit> want;
  } cases[] = {
      {"lines with a path", R({L + "lines +3 07 @ src/a.rs ", E + "replace", "x", "y", EE}),
       {{"src/a.rs", Lines{3, 7}, edit_op::Replace{"x\ny"}}}},
      {"path from the last file line", R({file_line("one.rs"), std::string(F), L + "fn run", E + "delete", EE}),
       {{"one.rs", Fn{"run"}, edit_op::Delete{}}}},
      {"unknown path", R({L + "fn run", E + "insert after", "z", EE}), {{"unknown", Fn{"run"}, edit_op::Insert{"z", true}}}},
      {"keyword defaults", R({L + "keyword foo", E + "insert before", "", EE}),
       {{"unknown", Keyword{"foo", 5, false, false}, edit_op::Insert{"", false}}}},
      {"keyword count and flags", R({L + "keyword foo 2 ci+word", E + "rename bar", "ignored", EE}),
       {{"unknown", Keyword{"foo", 2, true, true}, edit_op::Rename{"bar"}}}},
      {"keyword count not a number", R({L + "keyword foo x ci", E + "delete", EE}),
       {{"unknown", Keyword{"foo", 5, true, false}, edit_op::Delete{}}}},
      {"snippet with blanks", R({L + "snippet  call(a, b) @ m.py", E + "replace", "call(b, a)", EE}),
       {{"m.py", Snippet{"call(a, b)"}, edit_op::Replace{"call(b, a)"}}}},
      {"locator inside a file block counts", R({file_line("f.c"), L + "lines 1 1", E + "delete", EE, SEP, END}),
       {{"f.c", Lines{1, 1}, edit_op::Delete{}}}},
      {"CR LF reply", L + "lines 1 2\r\n" + E + "replace\r\na\r\nb\r\n" + EE + "\r\n",
       {{"unknown", Lines{1, 2}, edit_op::Replace{"a\nb"}}}},
      {"unknown kind", R({L + "regex a.*", E + "delete", EE}), {}},
      {"missing end line", R({L + "lines 3", E + "delete", EE}), {}},
      {"bad number", R({L + "lines 1 -2", E + "delete", EE}), {}},
      {"locator without its edit line is dropped, the next pair read",
       R({L + "lines 1 1", L + "lines 2 2", E + "delete", EE}), {{"unknown", Lines{2, 2}, edit_op::Delete{}}}},
      {"bad operation: reading goes on after it",
       R({L + "lines 1 1", E + "insert middle", L + "fn x", E + "delete", EE}), {{"unknown", Fn{"x"}, edit_op::Delete{}}}},
      {"rename without a name", R({L + "fn x", E + "rename", EE}), {}},
      {"no closing line", R({L + "fn x", E + "replace", "body"}), {}},
      {"edit line last", R({L + "fn x", E + "replace"}), {}},
      {"locators inside an edit body are content", R({L + "fn a", E + "replace", L + "fn b", E + "delete", EE}),
       {{"unknown", Fn{"a"}, edit_op::Replace{L + "fn b\n" + E + "delete"}}}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_precise_edits(c.reply), c.want) << c.name;
}

TEST(ExecutorReaders, PlanBlock) {
  // The later GOAL replaces the first. FILE splits at the first blank into target and description,
  // so the description keeps its own blanks, whereas RUN takes the whole rest, "npm test", as its
  // target. A FILE or RUN with nothing after it, and the TASK and NOTE lines, give no task.
  std::vector<std::string_view> lines = {"intro", "<<<<<<< KELVRA_PLAN  ", "GOAL first", "", "  GOAL  做一个网站 ",
                                         "FILE index.html 主页 和 样式", "FILE", "RUN   npm test ", "RUN", "TASK x",
                                         "NOTE y", ">>>>>>> KELVRA_END_PLAN"};
  std::string reply;
  for (auto l : lines) reply += std::string(l) + "\n";
  const auto plan = parse_plan_block(reply);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->goal, "做一个网站");
  EXPECT_EQ(plan->tasks, (std::vector<PlanTask>{{"index.html", "主页 和 样式", false}, {"npm test", "", true}}));

  std::string many = "<<<<<<< KELVRA_PLAN\n";
  // The targets run from f0 to f24, and the last one kept is f19, so the first 20 stay and the
  // rest are dropped without failing the plan.
  for (int i = 0; i < 25; ++i) many += "FILE f" + std::to_string(i) + ".txt\n";
  many += ">>>>>>> KELVRA_END_PLAN\n";
  ASSERT_EQ(parse_plan_block(many)->tasks.size(), kMaxPlanTasks);
  EXPECT_EQ(parse_plan_block(many)->tasks.back().target, "f19.txt");

  // Without its closing line there is no plan at all, not even the tasks already read.
  EXPECT_FALSE(parse_plan_block("<<<<<<< KELVRA_PLAN\nFILE a\n"));
  EXPECT_FALSE(parse_plan_block("<<<<<<< KELVRA_PLANS\nFILE a\n>>>>>>> KELVRA_END_PLAN"));
  // A closed block with no lines is still a plan, just one without tasks; callers can tell it from
  // a missing plan.
  EXPECT_TRUE(parse_plan_block("<<<<<<< KELVRA_PLAN\n>>>>>>> KELVRA_END_PLAN")->tasks.empty());
}

TEST(ExecutorReaders, InputScripts) {
  // Blank lines inside a script are kept and its last line ends in a line feed. A script of blanks
  // only is dropped, and so is the unclosed one at the end, unlike an open command block, whose
  // lines parse_run_commands accepts.
  const std::string reply = R({"<<<<<<< KELVRA_INPUT", "key ctrl+s", "", "type hi", ">>>>>>> KELVRA_END_INPUT",
                               "<<<<<<< KELVRA_INPUT", "  ", ">>>>>>> KELVRA_END_INPUT", "<<<<<<< KELVRA_INPUT",
                               "click 1 2"});
  EXPECT_EQ(parse_input_scripts(reply), std::vector<std::string>{"key ctrl+s\n\ntype hi\n"});
}

TEST(ExecutorReaders, ProbeRequests) {
  using K = ProbeKind;
  // What a bare marker gives depends on its kind. LIST and READPAGE give a request with an empty
  // argument and SHOT falls back to "screen", while READ, SYMBOL and BROWSER_ACT give none.
  // SECCHECK turns a topic it does not know, such as "everything", into "all".
  const std::string reply =
      R({"<<<<<<< KELVRA_READ src/a.rs:1-9", "<<<<<<< KELVRA_READ", "<<<<<<< KELVRA_LIST", "<<<<<<< KELVRA_SEARCH  foo bar ",
         "<<<<<<< KELVRA_SYMBOL", "<<<<<<< KELVRA_READPAGE", "<<<<<<< KELVRA_OPEN docs.rs", "<<<<<<< KELVRA_SHOT WINDOW",
         "<<<<<<< KELVRA_SHOT", "<<<<<<< KELVRA_SECCHECK TLS", "<<<<<<< KELVRA_SECCHECK everything",
         "<<<<<<< KELVRA_VERIFY make test", "<<<<<<< KELVRA_RECALL 上次的方案", "<<<<<<< KELVRA_BROWSER_ACT click #go",
         "<<<<<<< KELVRA_BROWSER_ACT", " <<<<<<< KELVRA_READ indented.rs",
         // Probes inside complete blocks are block text.
         std::string(RUN), "<<<<<<< KELVRA_SEARCH in-run", std::string(END_RUN), file_line("x"), "<<<<<<< KELVRA_LIST in-file",
         SEP, END, "<<<<<<< KELVRA_INPUT", "<<<<<<< KELVRA_LIST in-input", ">>>>>>> KELVRA_END_INPUT",
         // An unclosed block's lines are tested like any other.
         std::string(RUN), "<<<<<<< KELVRA_SYMBOL Tail"});
  // Requests of all kinds come in one list in the order of the reply. Arguments are trimmed, and
  // the words for SHOT and SECCHECK are put in lower case. An empty list argument stays empty
  // here, whereas the display shows ".".
  const std::vector<ProbeRequest> want = {
      {K::Read, "src/a.rs:1-9"}, {K::List, ""},         {K::Search, "foo bar"},   {K::ReadPage, ""},
      {K::Open, "docs.rs"},      {K::Shot, "window"},   {K::Shot, "screen"},      {K::SecCheck, "tls"},
      {K::SecCheck, "all"},      {K::Verify, "make test"}, {K::Recall, "上次的方案"}, {K::BrowserAct, "click #go"},
      {K::Symbol, "Tail"},
  };
  EXPECT_EQ(collect_probe_requests(reply), want);
}
