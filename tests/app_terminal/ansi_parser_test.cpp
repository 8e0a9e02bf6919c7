// The escape-sequence parser: bytes in, lines and cursor out.
#include "app/terminal/ansi_parser.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace kelvra {
namespace {

// The tests feed bytes to an AnsiParser and then inspect the TerminalScreen it writes to, which
// holds the lines, the cursor and the unfinished input between chunks. The default screen is 80
// cells wide and 24 rows high and keeps 1000 lines; some tests set smaller sizes. The cursor row
// counts from the oldest kept line and not from the top of the screen, so it moves when old lines
// are dropped. Fixed cases come first, then size limits, then checks that splitting the input
// differently changes nothing.
TerminalScreen parse(std::string_view bytes, bool grace = false) {
  TerminalScreen s;
  s.startup_grace = grace;
  AnsiParser(s).feed(bytes);
  return s;
}

std::vector<std::string> lines_of(const TerminalScreen& s) { return {s.lines.begin(), s.lines.end()}; }

// The cursor may equal both limits. A line feed puts it on a row that is not made until something
// prints there, and a full line leaves it behind the last cell until the next character wraps.
void expect_bounded(const TerminalScreen& s) {
  EXPECT_LE(s.lines.size(), s.max_lines);
  EXPECT_LE(s.cursor_row, s.lines.size());
  EXPECT_LE(s.cursor_col, s.cols);
  EXPECT_LE(s.csi_params.size(), kMaxCsiParams);
  // The assertion leaves this helper at the first line that is too wide, but not the calling test.
  for (const auto& line : s.lines) ASSERT_LE(terminal_line_cells(line), s.cols) << line;
}

// Row and column are zero-based, and the column counts cells: 中 takes two.
struct Case {
  const char* name;
  std::string input;
  std::vector<std::string> lines;
  std::uint64_t row, col;
};

TEST(AnsiParser, BytesGiveLinesAndCursor) {
  // 80 characters fill a line exactly; 79 leave one cell, too few for a wide character.
  const std::string a80(80, 'a'), a79(79, 'a');
  // Some of the results, traced: after "abc" the cursor is at 3, two left is 1, and X replaces b.
  // In "[;5H" the empty parameter is skipped, so 5 becomes the row and the cursor goes to row 4,
  // column 0. A space breaks off "[1 q", so q prints as text. Erasing one cell in the middle of 中
  // blanks both its cells, or half a character would remain. 4294967296 is 2^32 and is dropped,
  // which leaves the column move at its default, the first column.
  const std::vector<Case> cases = {
      {"carriage return overwrites", "ab\rc", {"cb"}, 0, 1},
      {"cursor left then print", "abc\x1b[2DX", {"aXc"}, 0, 2},
      {"column target pads", "\x1b[5Gx", {"    x"}, 0, 5},
      {"line feed leaves the next line unmade", "a\n", {"a"}, 1, 0},
      {"81st narrow character wraps", a80 + "b", {a80, "b"}, 1, 1},
      {"wide character at cell 79 wraps", a79 + "中", {a79, "中"}, 1, 2},
      {"narrow over wide removes it", "中\ra", {"a"}, 0, 1},
      {"wide over two narrow", "abc\r中", {"中c"}, 0, 2},
      {"colour and private modes leave nothing", "\x1b[31mred\x1b[0m\x1b[?25l", {"red"}, 0, 3},
      {"title command prints nothing", "\x1b]0;title\x07x\x1b]2;t\x1b\\y", {"xy"}, 0, 2},
      {"empty first parameter skipped", "\x1b[;5H", {"", "", "", "", ""}, 4, 0},
      {"erase to end of line", "abcdef\x1b[3D\x1b[K", {"abc"}, 0, 3},
      {"erase to start of line keeps widths", "中文x\x1b[1K", {"     "}, 0, 5},
      {"erase characters over a wide one", "中文\x1b[2G\x1b[X", {"  文"}, 0, 1},
      {"erase characters pads", "ab\x1b[3X", {"ab   "}, 0, 2},
      {"erase below drops later lines", "a\nb\nc\x1b[2A\x1b[J", {"a"}, 0, 1},
      {"backspace then overwrite", "ab\bX", {"aX"}, 0, 2},
      {"abandoned sequence prints the rest", "\x1b[1 qz", {"qz"}, 0, 2},
      {"invalid bytes become replacement characters", "a\xff\xfe" "b", {"a\uFFFD\uFFFDb"}, 0, 4},
      {"parameter beyond 32 bits is skipped", "\x1b[4294967296Gx", {"x"}, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TerminalScreen s = parse(c.input);
    EXPECT_EQ(lines_of(s), c.lines);
    EXPECT_EQ(s.cursor_row, c.row);
    EXPECT_EQ(s.cursor_col, c.col);
  }
}

TEST(AnsiParser, WholeScreenClearWaitsForTheGraceToEnd) {
  std::string thirty;
  for (int i = 0; i < 30; ++i) thirty += "line" + std::to_string(i) + "\n";
  // During the grace the clear leaves both text and cursor alone. The cursor is at 30 because the
  // last line feed moved it below the thirty lines.
  const TerminalScreen early = parse(thirty + "\x1b[2J", true);
  EXPECT_EQ(early.lines.front(), "line0");
  EXPECT_EQ(early.lines[29], "line29");
  EXPECT_EQ(early.cursor_row, 30u);

  const TerminalScreen later = parse(thirty + "x\x1b[2J");
  ASSERT_EQ(later.lines.size(), 31u);
  EXPECT_EQ(later.lines[6], "line6");
  for (std::size_t i = 7; i < 31; ++i) EXPECT_EQ(later.lines[i], "") << i;
  EXPECT_EQ(later.cursor_row, 7u);  // the top of the emptied screen
  EXPECT_EQ(later.cursor_col, 0u);
}

// Clears and cursor moves work on the screen, the last `rows` lines: after
// a long output the shell's `clear` and its next prompt land where the user
// looks, and what scrolled off stays above as history.
TEST(AnsiParser, ClearsAndMovesWorkOnTheLastScreenful) {
  struct ScreenCase {
    const char* name;
    std::string input;                // after twelve numbered lines (the last ten kept)
    std::vector<std::string> screen;  // the last three lines
    std::uint64_t row, col;           // the cursor, on the screen
    std::vector<std::string> history; // the lines above the screen
  };
  // Of the twelve lines the limit of ten keeps 3 to 12. The three-row screen shows 10, 11 and 12,
  // and these seven lie above it.
  const std::vector<std::string> kept_above = {"3", "4", "5", "6", "7", "8", "9"};
  // The cursor starts behind "12", at column 2. Moving only the row keeps that column, so "[2d"
  // and q give "11q", and moving up 9 stops at the top row and gives "10up". After a clear, four
  // lines on three rows push "a" into the history, and the limit of ten then drops "3".
  const std::vector<ScreenCase> cases = {
      {"clear then a prompt", "\x1b[H\x1b[2J$ ", {"$ ", "", ""}, 0, 2, kept_above},
      {"clear alone homes the cursor", "\x1b[2J", {"", "", ""}, 0, 0, kept_above},
      {"clear of the saved lines too", "\x1b[3J", {"", "", ""}, 0, 0, kept_above},
      {"output after a clear scrolls on", "\x1b[H\x1b[2Ja\r\nb\r\nc\r\nd", {"b", "c", "d"}, 2, 1,
       {"4", "5", "6", "7", "8", "9", "a"}},
      {"home", "\x1b[Hz", {"z0", "11", "12"}, 0, 1, kept_above},
      {"row and column", "\x1b[2;3Hx", {"10", "11x", "12"}, 1, 3, kept_above},
      {"row past the screen stays on it", "\x1b[99;1Hb", {"10", "11", "b2"}, 2, 1, kept_above},
      {"line position", "\x1b[2dq", {"10", "11q", "12"}, 1, 3, kept_above},
      {"up stops at the screen's top", "\x1b[9Aup", {"10up", "11", "12"}, 0, 4, kept_above},
      {"down stops at the screen's bottom", "\x1b[H\x1b[9Bdn", {"10", "11", "dn"}, 2, 2, kept_above},
      {"erase above stops at the screen", "\x1b[1J", {"", "", "  "}, 2, 2, kept_above},
      {"a line feed at the end scrolls first", "\n\x1b[Hh", {"h1", "12", ""}, 0, 1,
       {"4", "5", "6", "7", "8", "9", "10"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TerminalScreen s;
    s.rows = 3;
    s.cols = 20;
    s.max_lines = 10;
    AnsiParser p(s);
    // The separator comes before each number except the first, so the cursor stays behind "12". A
    // line break at the end would let the next character scroll the screen by one.
    for (int i = 1; i <= 12; ++i) p.feed((i > 1 ? "\r\n" : "") + std::to_string(i));
    p.feed(c.input);
    const std::vector<std::string> all = lines_of(s);
    // Guards the subtraction below, which would wrap around with fewer than three lines.
    ASSERT_GE(all.size(), 3u);
    const std::size_t top = all.size() - 3;
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(top), all.end()), c.screen);
    EXPECT_EQ(std::vector<std::string>(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(top)), c.history);
    EXPECT_EQ(s.cursor_row, top + c.row);
    EXPECT_EQ(s.cursor_col, c.col);
  }
}

TEST(AnsiParser, ScrollbackKeepsTheNewestThousandLines) {
  std::string out;
  // No line feed follows the last number, so there are exactly 1001 lines and one must go.
  for (int i = 1; i <= 1001; ++i) out += (i > 1 ? "\n" : "") + std::to_string(i);
  const TerminalScreen s = parse(out);
  ASSERT_EQ(s.lines.size(), 1000u);
  EXPECT_EQ(s.lines.front(), "2");
  EXPECT_EQ(s.lines.back(), "1001");
  EXPECT_EQ(s.cursor_row, 999u);  // the cursor moved up with the dropped line
  EXPECT_EQ(s.lines_dropped, 1u);
}

TEST(AnsiParser, HugeParametersAndFloodsStayBounded) {
  // 4294967295 is the largest value that fits in 32 bits, so it is accepted, but the erase stops
  // at the 80 cells of the line.
  const TerminalScreen erase = parse("\x1b[4294967295X");
  EXPECT_EQ(lines_of(erase), std::vector<std::string>{std::string(80, ' ')});

  const TerminalScreen far = parse("\x1b[999999999;999999999H");
  EXPECT_EQ(far.lines.size(), 24u);
  EXPECT_EQ(far.cursor_row, 23u);
  EXPECT_EQ(far.cursor_col, 80u);

  const TerminalScreen down = parse("x\x1b[4294967295B\x1b[4294967295d");
  // One line exists at first, and each of the two moves may add at most one screenful.
  EXPECT_LE(down.lines.size(), 1u + 24u + 24u);

  // A megabyte of parameter digits is read and dropped; the text after it prints.
  const TerminalScreen digits = parse("\x1b[" + std::string(1 << 20, '7') + "Hok");
  // The H still ends the sequence after all those digits, so only the two letters after it print.
  EXPECT_EQ(lines_of(digits), std::vector<std::string>{"ok"});
  EXPECT_TRUE(digits.csi_params.empty());

  // Line feeds alone never leave the cursor far past the lines.
  const TerminalScreen feeds = parse(std::string(5000, '\n') + "z");
  EXPECT_EQ(feeds.lines.size(), 1000u);
  EXPECT_EQ(feeds.lines.back(), "z");
  expect_bounded(feeds);
}

TEST(AnsiParser, SplitChunksParseLikeOneChunk) {
  // The last input ends with two bytes of a three-byte character, so the unfinished tail is
  // compared as well. Its literal is broken after \x07 because the d would otherwise be read as
  // another hex digit.
  const std::vector<std::string> inputs = {
      "中",
      "\x1b[31m",
      "a中b\x1b[31mc\x1b]0;t\x07" "d\x1b[2;3He😀f\xe4\xb8",
  };
  for (const auto& input : inputs) {
    const TerminalScreen whole = parse(input);
    // Cuts between every two bytes, and so also inside characters and escape sequences. Both
    // chunks are non-empty.
    for (std::size_t cut = 1; cut < input.size(); ++cut) {
      SCOPED_TRACE(testing::Message() << "input " << testing::PrintToString(input) << " cut " << cut);
      TerminalScreen split;
      AnsiParser p(split);
      p.feed(std::string_view(input).substr(0, cut));
      p.feed(std::string_view(input).substr(cut));
      EXPECT_EQ(lines_of(split), lines_of(whole));
      EXPECT_EQ(split.cursor_row, whole.cursor_row);
      EXPECT_EQ(split.cursor_col, whole.cursor_col);
      EXPECT_EQ(split.utf8_tail, whole.utf8_tail);
    }
  }
  // An incomplete character followed by something that cannot complete it.
  TerminalScreen s;
  AnsiParser p(s);
  p.feed("\xe4\xb8");
  // The two bytes are held back while a third could still complete them. Once A arrives, each
  // becomes its own replacement character and A prints normally.
  EXPECT_TRUE(s.lines.empty());
  p.feed("A");
  EXPECT_EQ(lines_of(s), std::vector<std::string>{"\uFFFD\uFFFDA"});
}

TEST(AnsiParser, RandomBytesKeepTheModelBoundedAndChunkingIrrelevant) {
  // The fixed seed gives the same input on each run, so a failing round can be repeated.
  std::mt19937 rng(12345);
  // Whole tokens are drawn, not single random bytes, so that real sequences form often. Lone lead
  // and continuation bytes add broken characters.
  const std::vector<std::string> pieces = {
      "\x1b", "[", "]", "?", ";", "0", "1", "2", "5", "9", "A", "B", "C", "D", "G", "H", "f", "d", "J", "K", "X",
      "m", "\n", "\r", "\b", "\a", "\t", "x", "y", "中", "😀", "\xe4", "\xb8", "\xff", " ", "99999", "\x1b[",
      "\x1b]", "\x1b\\", "\x01", "\x7f"};
  for (int round = 0; round < 40; ++round) {
    std::string input;
    const int n = 2000 + static_cast<int>(rng() % 20000);
    for (int i = 0; i < n; ++i) input += pieces[rng() % pieces.size()];
    TerminalScreen whole;
    whole.cols = 4 + rng() % 120;  // a tab takes 4 cells: narrower screens cannot hold one
    whole.rows = 1 + rng() % 40;
    whole.max_lines = 50 + rng() % 200;
    // Copied after the sizes are set and before any input, so both screens start out equal.
    TerminalScreen chunked = whole;
    AnsiParser(whole).feed(input);
    expect_bounded(whole);

    AnsiParser p(chunked);
    for (std::size_t pos = 0; pos < input.size();) {
      const std::size_t len = std::min<std::size_t>(1 + rng() % 64, input.size() - pos);
      p.feed(std::string_view(input).substr(pos, len));
      pos += len;
      expect_bounded(chunked);
    }
    ASSERT_EQ(lines_of(chunked), lines_of(whole)) << "round " << round;
    ASSERT_EQ(chunked.cursor_row, whole.cursor_row);
    ASSERT_EQ(chunked.cursor_col, whole.cursor_col);

    // Without the end-of-line shortcut (forgotten before every byte) the
    // slow path must agree with it.
    TerminalScreen slow;
    slow.cols = whole.cols;
    slow.rows = whole.rows;
    slow.max_lines = whole.max_lines;
    AnsiParser q(slow);
    for (char c : input) {
      screen_lines_changed(slow);
      q.feed(std::string_view(&c, 1));
    }
    ASSERT_EQ(lines_of(slow), lines_of(whole)) << "round " << round;
    // An assertion that fails inside expect_bounded only leaves that helper, so this check ends
    // the remaining rounds.
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace kelvra
