// The table against a plain std::string receiving the same edits: random
// edits with full checks after every step.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "base/text.h"
#include "buffer_check.h"
#include "core/buffer/file_view.h"
#include "core/buffer/piece_table.h"
#include "support/test_support.h"

namespace kelvra {
namespace {

using test::expect_line_matches;
using test::expect_table_matches;
using test::model_line_of;
using test::model_line_starts;

// Both bounds of pick are inclusive, so chance(40) is true for the values 0 to 39 out of 0 to 99.
// The tests seed the generator with fixed numbers, so a failing step can be reached again.
struct Random {
  std::mt19937_64 gen;
  std::uint64_t pick(std::uint64_t lo, std::uint64_t hi) { return std::uniform_int_distribution<std::uint64_t>(lo, hi)(gen); }
  bool chance(int percent) { return pick(0, 99) < static_cast<std::uint64_t>(percent); }
};

// Typing units: ASCII, every line-break form, and two- to four-byte characters.
const char* const kUnits[] = {"a", "b", "z", " ", "\t", "\n", "\r\n", "\r", "é", "中", "😀", "{", "\n\n"};

// The length counts units, not bytes: one unit adds between one and four bytes. A "\r" drawn just
// before a "\n" also forms a "\r\n" pair.
std::string random_text(Random& r, std::uint64_t units) {
  std::string s;
  for (std::uint64_t i = 0; i < units; ++i) s += kUnits[r.pick(0, std::size(kUnits) - 1)];
  return s;
}

// Edits of the editor stay on character boundaries.
std::uint64_t boundary(const std::string& model, std::uint64_t offset) {
  // Offsets at or past the end pass through unchanged, so out-of-range positions chosen on purpose
  // still reach the table.
  return offset >= model.size() ? offset : utf8_char_start(model, offset);
}

LineChange model_insert(std::string& model, std::uint64_t offset, const std::string& text) {
  if (text.empty()) return {};
  const std::uint64_t at = std::min<std::uint64_t>(offset, model.size());
  const std::uint64_t first = model_line_of(model_line_starts(model), at);
  model.insert(at, text);
  const std::uint64_t k = static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n'));
  const std::uint64_t lines = model_line_starts(model).size();
  return {first, std::max(first, std::min(first + k, lines - 1)), static_cast<std::int64_t>(k)};
}

// Mirrors the deletion and its reported change. For "a\nb\nc" with bytes 1 to 3 removed, the lines
// before were 0 and 1, the text becomes "a\nc", and the result is {0, 1, -1}. The last line is
// clamped because the text may now have fewer lines.
LineChange model_delete(std::string& model, std::uint64_t s, std::uint64_t e) {
  if (s >= e || s >= model.size()) return {};
  e = std::min<std::uint64_t>(e, model.size());
  // Both line numbers must come from the text before the erase, since e means nothing in the
  // shortened one.
  const auto before = model_line_starts(model);
  const std::uint64_t first = model_line_of(before, s), last = model_line_of(before, e);
  model.erase(s, e - s);
  const std::uint64_t lines = model_line_starts(model).size();
  return {first, std::max(first, std::min(last, lines - 1)),
          static_cast<std::int64_t>(lines) - static_cast<std::int64_t>(before.size())};
}

// One random edit on both; typing continues at the caret now and then, so
// that runs of typing fold together as they do in the editor.
void random_step(Random& r, PieceTable& t, std::string& model, std::uint64_t& caret, std::uint64_t size_goal) {
  const std::uint64_t edits_before = t.edits_since_merge;
  // Below the goal 60 percent of the steps insert, above it only 35 percent, so the size drifts
  // back towards the goal instead of growing without end.
  const bool grow = model.size() < size_goal ? r.chance(60) : r.chance(35);
  LineChange expected, got;
  std::uint64_t touched;
  bool noop;
  if (grow) {
    std::uint64_t offset;
    if (r.chance(40)) {
      offset = caret;
    } else if (r.chance(8)) {
      offset = model.size() + r.pick(1, 100);  // past the end: appends
    } else {
      offset = boundary(model, r.pick(0, model.size()));
    }
    const std::string text = r.chance(2) ? "" : random_text(r, r.chance(70) ? 1 : r.pick(2, 10));
    noop = text.empty();
    got = piece_table_insert(t, offset, text);
    // Taken before the model grows: an offset past the end has to be clamped to the old size,
    // which is where the text is appended.
    touched = std::min<std::uint64_t>(offset, model.size());
    expected = model_insert(model, offset, text);
    caret = touched + text.size();
  } else {
    // The start may lie up to three bytes past the end, where a deletion must do nothing.
    std::uint64_t s = boundary(model, r.pick(0, model.size() + 3));
    std::uint64_t e;
    if (r.chance(5)) {
      e = s > 0 ? r.pick(0, s) : 0;  // reversed or empty
    } else if (r.chance(5)) {
      e = model.size() + r.pick(0, 50);
    } else {
      // Rounding down can bring the end back onto the start, for example one byte into a
      // three-byte character. That deletion is empty and counts as a no-op below.
      e = boundary(model, s + r.pick(1, 40));
    }
    // Decided before the edit, because model_delete shrinks the size it is compared with.
    noop = s >= e || s >= model.size();
    got = piece_table_delete(t, s, e);
    expected = model_delete(model, s, e);
    touched = std::min<std::uint64_t>(s, model.size());
    caret = touched;
  }
  ASSERT_EQ(got, expected);
  if (noop) {
    ASSERT_EQ(t.edits_since_merge, edits_before) << "a no-op counted as an edit";
  }
  ASSERT_NO_FATAL_FAILURE(expect_table_matches(t, model));
  const std::uint64_t line = model_line_of(model_line_starts(model), touched);
  ASSERT_NO_FATAL_FAILURE(expect_line_matches(t, model, line));
  // line_count is one past the last line, so this asks for a line that must not exist.
  ASSERT_NO_FATAL_FAILURE(expect_line_matches(t, model, t.line_count));
}

// The table and the model come in by value and have to hold the same text at the start. A fatal
// failure in one step ends the run, as later steps would only repeat the mismatch.
void random_edits(Random& r, PieceTable t, std::string model, int steps, std::uint64_t size_goal) {
  std::uint64_t caret = 0;
  for (int step = 0; step < steps; ++step) {
    ASSERT_NO_FATAL_FAILURE(random_step(r, t, model, caret, size_goal)) << "step " << step;
  }
}

// The same string is written to disk and kept as the model, so the table starts on pieces of the
// file view and mixes in typed text as the edits go on.
TEST(BufferDifferential, RandomEditsOverAFile) {
  test::TempDir dir;
  Random r{std::mt19937_64(20240611)};
  const std::string start = random_text(r, 600);
  test::write_file(dir / "start.txt", start);
  auto view = open_file_view(dir / "start.txt");
  ASSERT_TRUE(view) << view.error().message;
  random_edits(r, piece_table_from_file_view(*view), start, 100000, 1500);
}

TEST(BufferDifferential, RandomEditsFromAnEmptyText) {
  Random r{std::mt19937_64(99)};
  random_edits(r, piece_table_from_text(""), "", 20000, 800);
}

// Typing, Enter and short deletions at the borders of line chunks, about as
// many bytes added as removed: chunks grow, are cut again and lose their
// first lines while edits keep crossing their borders.
TEST(BufferDifferential, SmallEditsAcrossLineChunkBorders) {
  Random r{std::mt19937_64(26)};
  std::string model;
  // Lines of zero to two units keep the bytes few and the line starts many, which gives several
  // chunks to cross.
  for (int i = 0; i < 1500; ++i) model += random_text(r, r.pick(0, 2)) + "\n";
  PieceTable t = piece_table_from_text(model);
  std::uint64_t caret = 0;
  for (int step = 0; step < 1500; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    std::uint64_t at = caret;
    if (r.chance(50)) {
      const std::uint64_t base = line_chunk_base(t.line_index, r.pick(0, t.line_index.chunks.size() - 1));
      // Aims from four bytes before a chunk's base to four after it. A base below 4 is subtracted
      // only as far as it goes, so the unsigned offset can't wrap: base 0 gives 0 to 8.
      at = boundary(model, std::min<std::uint64_t>(model.size(), base + r.pick(0, 8) - std::min<std::uint64_t>(base, 4)));
    }
    LineChange got, expected;
    if (r.chance(55)) {
      const std::string text = random_text(r, r.pick(1, 3));
      got = piece_table_insert(t, at, text);
      expected = model_insert(model, at, text);
      caret = at + text.size();
    } else {
      // Works like backspace, removing up to six bytes before the position. At offset 0 the range
      // is empty and both sides must report no change.
      const std::uint64_t s = boundary(model, at - std::min<std::uint64_t>(at, r.pick(1, 6)));
      got = piece_table_delete(t, s, at);
      expected = model_delete(model, s, at);
      caret = s;
    }
    ASSERT_EQ(got, expected);
    ASSERT_NO_FATAL_FAILURE(expect_table_matches(t, model));
  }
  // Makes sure the text really spans several chunks at the end; with a single one the borders
  // would not have been exercised.
  EXPECT_GT(t.line_index.chunks.size(), 4u);
}

// Many lines, so that chunks fill, split and empty through the table.
TEST(BufferDifferential, ChunksSplitAndEmptyUnderLargeEdits) {
  Random r{std::mt19937_64(5)};
  std::string model;
  for (int i = 0; i < 12000; ++i) model += "l" + std::to_string(i) + "\n";
  PieceTable t = piece_table_from_text(model);
  for (int step = 0; step < 150; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    LineChange got, expected;
    if (r.chance(50)) {
      std::string text = random_text(r, r.pick(1, 5));
      // Adds up to 9500 line breaks at once, far more lines than ordinary typing brings into one
      // chunk.
      if (r.chance(30)) text += std::string(r.pick(100, 9500), '\n');
      const std::uint64_t at = boundary(model, r.pick(0, model.size()));
      got = piece_table_insert(t, at, text);
      expected = model_insert(model, at, text);
    } else {
      const std::uint64_t s = boundary(model, r.pick(0, model.size()));
      // The end may pass the end of the text, as model_delete clamps it. Spans of up to 60000
      // bytes can take out whole chunks.
      const std::uint64_t e = boundary(model, s + r.pick(1, r.chance(30) ? 60000 : 50));
      got = piece_table_delete(t, s, e);
      expected = model_delete(model, s, e);
    }
    ASSERT_EQ(got, expected);
    ASSERT_NO_FATAL_FAILURE(expect_table_matches(t, model));
  }
}

}  // namespace
}  // namespace kelvra
