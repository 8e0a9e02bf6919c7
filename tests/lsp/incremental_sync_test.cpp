// Change computation: old and new whole text to one content change.
#include <gtest/gtest.h>

#include <random>

#include "base/text.h"
#include "lsp/incremental_sync.h"

namespace kelvra::lsp {
namespace {

struct Expect {
  Range range;
  std::uint32_t range_length;
  std::string text;
};

// A failed ASSERT leaves only this helper, not the calling test, so the caller's loop goes on with
// its next case. The size and range checks come first because the lines after them index and
// dereference.
void expect_ranged(std::string_view o, std::string_view n, const Expect& e) {
  auto changes = compute_content_changes(o, n);
  ASSERT_EQ(changes.size(), 1u);
  ASSERT_TRUE(changes[0].range);
  EXPECT_EQ(*changes[0].range, e.range);
  EXPECT_EQ(changes[0].range_length, e.range_length);
  EXPECT_EQ(changes[0].text, e.text);
}

// A whole-text change carries neither range nor range length, and its text is the complete new
// document.
void expect_whole(std::string_view o, std::string_view n) {
  auto changes = compute_content_changes(o, n);
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_FALSE(changes[0].range);
  EXPECT_FALSE(changes[0].range_length);
  EXPECT_EQ(changes[0].text, n);
}

TEST(IncrementalSync, RangedChanges) {
  struct Case {
    const char* name;
    std::string o, n;
    Expect e;
  };
  // Positions are line and UTF-16 column, both from zero. The extra letters and digits in the
  // removal cases keep the removed part below half of the old text, since a larger removal would
  // be sent as whole text.
  const std::vector<Case> cases = {
      {"append after LF", "ab\n", "ab\nx", {{{1, 0}, {1, 0}}, 0, "x"}},
      // é and è share their first byte: the whole character is replaced.
      {"shared lead byte", "abcd\u00e9", "abcd\u00e8", {{{0, 4}, {0, 5}}, 1, "\u00e8"}},
      {"astral before the edit", "\U0001F600a", "\U0001F600ba", {{{0, 2}, {0, 2}}, 0, "b"}},
      {"CRLF start of second line", "a\r\nb\r\n", "a\r\nxb\r\n", {{{1, 0}, {1, 0}}, 0, "x"}},
      {"before a line's LF counts the CR", "ab\r\ncd", "ab\rX\ncd", {{{0, 3}, {0, 3}}, 0, "X"}},
      {"empty old text", "", "hello", {{{0, 0}, {0, 0}}, 0, "hello"}},
      // Range length counts UTF-16 units: a two-byte character is one unit.
      {"remove a two-byte character", "xy\u00e9z1234", "xyz1234", {{{0, 2}, {0, 3}}, 1, ""}},
      {"remove an astral character", "ab\U0001F600cdefgh", "abcdefgh", {{{0, 2}, {0, 4}}, 2, ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_ranged(c.o, c.n, c.e);
  }
}

TEST(IncrementalSync, WholeTextOrNothing) {
  // 100 distinct-ish ASCII bytes: removing 60 is more than half, 50 is not.
  std::string hundred;
  // Characters run from '!' to 'z' and start again after 90, so the text stays printable, one byte
  // per character and free of line breaks.
  for (int i = 0; i < 100; ++i) hundred += static_cast<char>('!' + i % 90);
  expect_whole(hundred, hundred.substr(0, 20) + hundred.substr(80));
  auto fifty = compute_content_changes(hundred, hundred.substr(0, 25) + hundred.substr(75));
  // Half of the text is the last size that stays ranged: bytes 25 to 74 go, which gives a range
  // length of 50.
  ASSERT_EQ(fifty.size(), 1u);
  EXPECT_TRUE(fifty[0].range);
  EXPECT_EQ(fifty[0].range_length, 50u);

  EXPECT_TRUE(compute_content_changes("same", "same").empty());

  // Old and new differ in their last byte alone, so the size of the text decides the outcome, not
  // the size of the edit.
  const std::string big(99999, 'a');
  auto at_limit = compute_content_changes(big + "a", big + "b");
  ASSERT_EQ(at_limit.size(), 1u);
  EXPECT_TRUE(at_limit[0].range);  // 100000 bytes: still ranged
  expect_whole(big + "aa", big + "ab");  // 100001 bytes: whole text
}

TEST(IncrementalSync, ByteOffsetToPosition) {
  const std::string text = "a\u00e9\n\U0001F600x\r\n";
  auto lines = LineStarts::build(text);
  // The first line takes 1 + 2 + 1 bytes and the second 4 + 1 + 2, so lines start at 0, 4 and 11.
  // The final LF opens an empty third line.
  EXPECT_EQ(lines.starts, (std::vector<std::size_t>{0, 4, 11}));
  EXPECT_EQ(byte_offset_to_position(lines, 0), (Position{0, 0}));
  EXPECT_EQ(byte_offset_to_position(lines, 3), (Position{0, 2}));
  EXPECT_EQ(byte_offset_to_position(lines, 4), (Position{1, 0}));
  // The four bytes of the emoji are two UTF-16 units, so byte 4 of the line is column 2.
  EXPECT_EQ(byte_offset_to_position(lines, 8), (Position{1, 2}));
  EXPECT_EQ(byte_offset_to_position(lines, 10), (Position{1, 4}));  // between CR and LF
  EXPECT_EQ(byte_offset_to_position(lines, 11), (Position{2, 0}));  // the empty last line
  // An offset past the end is clamped to the end of the text.
  EXPECT_EQ(byte_offset_to_position(lines, 999), (Position{2, 0}));
}

// Applies a change by UTF-16 positions, as a server does, and checks the
// range length against the replaced text.
std::string apply_change(const std::string& old_text, const ContentChange& c) {
  if (!c.range) return c.text;
  auto lines = LineStarts::build(old_text);
  auto offset = [&](Position p) {
    std::size_t start = lines.starts.at(p.line);
    // A line reaches up to the start of the next one and so includes its CR and LF. Columns at or
    // after the CR can then be resolved. The last line has no successor and ends with the text.
    std::size_t end = p.line + 1 < lines.starts.size() ? lines.starts[p.line + 1] : old_text.size();
    std::string_view line(old_text.data() + start, end - start);
    return start + utf16_to_utf8_index(line, p.character);
  };
  const std::size_t a = offset(c.range->start), b = offset(c.range->end);
  // EXPECT and not ASSERT, because ASSERT returns without a value and does not compile in a
  // function that returns a string.
  EXPECT_EQ(*c.range_length, utf8_to_utf16(old_text.substr(a, b - a)).size());
  return old_text.substr(0, a) + c.text + old_text.substr(b);
}

TEST(IncrementalSync, RandomEditsRoundTrip) {
  // The fixed seed repeats the same edits on every run, so a reported step number can be
  // reproduced.
  std::mt19937 rng(7);
  const std::vector<std::string> pieces = {"a", "b", "\n", "\r\n", "\u00e9", "\u4e2d", "\U0001F600", " ", "ab"};
  std::string text;
  for (int i = 0; i < 2000; ++i) {
    std::vector<std::string> chars;
    // Splitting into whole characters keeps an edit from cutting through one. CR and LF count as
    // two, so edits can still separate or join a CRLF.
    for (std::size_t p = 0; p < text.size(); p += utf8_char_len(text, p)) chars.push_back(text.substr(p, utf8_char_len(text, p)));
    std::size_t at = chars.empty() ? 0 : rng() % (chars.size() + 1);
    std::size_t del = chars.empty() ? 0 : rng() % 3;
    std::string next;
    for (std::size_t k = 0; k < chars.size(); ++k) {
      // The insertion comes before the deletion check, so the piece goes in even when the
      // character at this index is removed. With characters a, b, c, at = 1 and del = 2, the
      // result is a followed by the piece.
      if (k == at) next += pieces[rng() % pieces.size()];
      if (k >= at && k < at + del) continue;
      next += chars[k];
    }
    // Covers an insertion after the last character, and the empty text of the first step, where
    // the loop does not run.
    if (at >= chars.size()) next += pieces[rng() % pieces.size()];
    auto changes = compute_content_changes(text, next);
    std::string applied = text;
    // An empty list leaves the old text as it is, so the comparison below also catches an edit
    // that was wrongly reported as no change.
    for (const auto& c : changes) applied = apply_change(applied, c);
    ASSERT_EQ(applied, next) << "step " << i;
    text = next;
  }
}

}  // namespace
}  // namespace kelvra::lsp
