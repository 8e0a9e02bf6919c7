/*
 * Checks how line starts are cut into chunks, how lookups answer, and whether edits keep both
 * right. Some tests edit small texts through a piece table; others call line_index_insert and
 * line_index_delete through VirtualText, which keeps a plain vector of line starts beside the
 * index and no text. Results go through expect_index_matches, and many tests also assert the chunk
 * sizes, because right lookups alone don't show that a chunk was split or removed.
 */
#include "core/buffer/line_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "buffer_check.h"
#include "core/buffer/piece_table.h"

namespace kelvra {
namespace {

using test::expect_index_matches;
using test::model_line_of;

// The first distance from a chunk's base that no longer fits the 32-bit offsets kept in a chunk.
constexpr std::uint64_t k4G = std::uint64_t{1} << 32;

std::vector<std::size_t> chunk_sizes(const LineIndex& index) {
  std::vector<std::size_t> sizes;
  for (const auto& c : index.chunks) sizes.push_back(c.offsets.size());
  return sizes;
}

// Evenly spaced starts; a step of 1 stands for a text made of line breaks only.
std::vector<std::uint64_t> iota_starts(std::size_t n, std::uint64_t step) {
  std::vector<std::uint64_t> s(n);
  for (std::size_t i = 0; i < n; ++i) s[i] = i * step;
  return s;
}

std::vector<std::uint64_t> chunk_first_lines(const LineIndex& index) {
  std::vector<std::uint64_t> firsts;
  for (std::size_t c = 0; c < index.chunks.size(); ++c) firsts.push_back(line_chunk_first_line(index, c));
  return firsts;
}

// Expected sizes are written in terms of the chunk limit, so they follow it when it changes.
constexpr std::size_t K = kLineChunkEntries;

TEST(LineIndex, BuildCutsChunksByCountAndByOffsetRange) {
  struct Case {
    const char* name;
    std::vector<std::uint64_t> starts;
    std::vector<std::size_t> sizes;
    std::vector<std::uint64_t> first_lines;
  };
  // In the last case 0, 10 and 2^32 - 1 still fit as offsets from base 0, but 2^32 does not. It
  // opens a second chunk whose own offsets are 0 and 5, hence the sizes 3 and 2.
  const Case cases[] = {
      {"two and a bit chunks", iota_starts(2 * K + 30, 3), {K, K, 30}, {0, K, 2 * K}},
      {"exactly one chunk", iota_starts(K, 1), {K}, {0}},
      {"no starts", {}, {}, {}},
      {"offsets beyond 32 bits", {0, 10, k4G - 1, k4G, k4G + 5}, {3, 2}, {0, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const LineIndex index = build_line_chunks(c.starts);
    EXPECT_EQ(chunk_sizes(index), c.sizes);
    EXPECT_EQ(chunk_first_lines(index), c.first_lines);
    EXPECT_EQ(index.line_count, c.starts.size());
    // Without any start there is no last one to serve as the text length, so the empty case stops
    // at the checks above.
    if (!c.starts.empty()) expect_index_matches(index, c.starts, c.starts.back());
  }
}

TEST(LineIndex, Lookups) {
  // "ab\ncd\n": lines start at 0, 3 and 6.
  const LineIndex index = build_line_chunks({0, 3, 6});
  struct Case {
    std::uint64_t offset, line;
  };
  for (const Case c : {Case{0, 0}, {2, 0} /* the "\n" ends line 0 */, {3, 1}, {5, 1}, {6, 2}, {7, 2}, {1000, 2}}) {
    EXPECT_EQ(line_of_offset(index, c.offset), c.line) << "offset " << c.offset;
  }
  EXPECT_EQ(line_start_offset(index, 0), 0u);
  EXPECT_EQ(line_start_offset(index, 2), 6u);
  EXPECT_FALSE(line_start_offset(index, 3).has_value());

  const LineIndex empty = build_line_chunks({});
  EXPECT_EQ(line_of_offset(empty, 0), 0u);
  EXPECT_EQ(line_of_offset(empty, 99), 0u);
  EXPECT_FALSE(line_start_offset(empty, 0).has_value());
}

TEST(LineIndex, ManyLineBreaksCutTheReceivingChunkAgain) {
  PieceTable t = piece_table_from_text("x\ny");
  piece_table_insert(t, 1, std::string(20000, '\n'));
  const auto sizes = chunk_sizes(t.line_index);
  // 20001 line breaks make 20002 lines, and the division rounds up, so the chunks must be as few
  // as the limit allows.
  EXPECT_EQ(sizes.size(), (20002 + K - 1) / K);
  EXPECT_LE(*std::max_element(sizes.begin(), sizes.end()), K);
  expect_index_matches(t.line_index, test::model_line_starts("x" + std::string(20001, '\n') + "y"), 20003);
}

TEST(LineIndex, DeletingAChunksLinesRemovesTheChunk) {
  // Lines 0..K-1 fill chunk 0; "\n" * 10 makes ten empty lines in chunk 1, then "tail".
  std::string text;
  for (std::size_t i = 0; i < K; ++i) text += "a\n";
  text += std::string(10, '\n') + "tail";
  PieceTable t = piece_table_from_text(text);
  // Chunk 1 holds the ten empty lines and the line "tail", which makes 11.
  ASSERT_EQ(chunk_sizes(t.line_index), (std::vector<std::size_t>{K, 11}));
  // Remove every line break from the last "\n" of chunk 0 through the ten: chunk 1 empties.
  piece_table_delete(t, 2 * K - 1, 2 * K + 10);
  text.erase(2 * K - 1, 11);
  ASSERT_EQ(chunk_sizes(t.line_index), (std::vector<std::size_t>{K}));
  expect_index_matches(t.line_index, test::model_line_starts(text), text.size());
}

TEST(LineIndex, DeletedChunkStartsMoveTheChunkBaseUp) {
  std::string text;
  for (std::size_t i = 0; i < K; ++i) text += "a\n";  // chunk 0 ends at byte 2K
  text += "\n\nb\nc\nd";
  PieceTable t = piece_table_from_text(text);
  ASSERT_EQ(line_chunk_base(t.line_index, 1), 2 * K);

  // The last "\n" of chunk 0 and the first of chunk 1: chunk 1 loses its first
  // two entries and starts at its first line left.
  piece_table_delete(t, 2 * K - 1, 2 * K + 1);
  text.erase(2 * K - 1, 2);
  ASSERT_EQ(chunk_sizes(t.line_index), (std::vector<std::size_t>{K, 3}));
  EXPECT_EQ(line_chunk_base(t.line_index, 1), 2 * K);  // its first line left, moved back by the two bytes
  expect_index_matches(t.line_index, test::model_line_starts(text), text.size());

  // A deletion from the start to just past the chunk's base.
  const std::uint64_t base = line_chunk_base(t.line_index, 1);
  // Takes away all of chunk 0's line breaks and the "b" that opens chunk 1, leaving "\nc\nd" with
  // starts 0, 1 and 3.
  piece_table_delete(t, 0, base + 1);
  text.erase(0, base + 1);
  expect_index_matches(t.line_index, test::model_line_starts(text), text.size());
}

// The index alone, over a virtual text of line starts only, so that offsets
// past 4 GiB and chunks whose offsets are close to 2^32 can be reached.
class VirtualText {
 public:
  // index_ is built from starts_, so starts_ must stay declared before it: members are initialized
  // in the order of their declaration.
  VirtualText(std::vector<std::uint64_t> starts, std::uint64_t length)
      : starts_(std::move(starts)), length_(length), index_(build_line_chunks(starts_)) {}

  // The line holding p keeps its start, even when p is that start; later lines move by the text's
  // size. With starts 0, 3, 6, inserting "x\n" at 3 gives 0, 3, 5, 8. The shift comes before the
  // new starts go in, as those are already final.
  void insert(std::uint64_t p, const std::string& text) {
    const std::uint64_t v = model_line_of(starts_, p);
    std::vector<std::uint64_t> added;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\n') added.push_back(p + i + 1);
    }
    for (std::size_t l = v + 1; l < starts_.size(); ++l) starts_[l] += text.size();
    starts_.insert(starts_.begin() + static_cast<std::ptrdiff_t>(v) + 1, added.begin(), added.end());
    line_index_insert(index_, p, text);
    length_ += text.size();
  }

  // The starts after the first line up to the last one belong to removed line breaks. With starts
  // 0, 3, 6, erasing 1 to 4 drops 3 and moves 6 to 3.
  void erase(std::uint64_t s, std::uint64_t e) {
    // line_index_delete is given line numbers from before the deletion, so they are computed, and
    // compared with the index's own lookups, before anything changes.
    const std::uint64_t first = model_line_of(starts_, s), last = model_line_of(starts_, e);
    ASSERT_EQ(line_of_offset(index_, s), first);
    ASSERT_EQ(line_of_offset(index_, e), last);
    starts_.erase(starts_.begin() + static_cast<std::ptrdiff_t>(first) + 1,
                  starts_.begin() + static_cast<std::ptrdiff_t>(last) + 1);
    for (std::size_t l = first + 1; l < starts_.size(); ++l) starts_[l] -= e - s;
    line_index_delete(index_, s, e, first, last);
    length_ -= e - s;
  }

  void check() const { expect_index_matches(index_, starts_, length_); }
  std::uint64_t length() const { return length_; }
  const LineIndex& index() const { return index_; }

 private:
  std::vector<std::uint64_t> starts_;
  std::uint64_t length_;
  LineIndex index_;
};

TEST(LineIndex, OffsetsNearTheThirtyTwoBitLimit) {
  {
    SCOPED_TRACE("an insert that would push a chunk's offsets past 2^32 splits it at the moved line");
    VirtualText v({0, 100, k4G - 3}, k4G);
    // The third line moves from 2^32 - 3 to 2^32 + 2, out of reach of base 0.
    v.insert(50, "12345");
    ASSERT_NO_FATAL_FAILURE(v.check());
    EXPECT_EQ(v.index().chunks.size(), 2u);
  }
  {
    SCOPED_TRACE("line breaks 4 GiB past the chunk's base start chunks of their own");
    VirtualText v({0, k4G - 10}, k4G + 20);
    // The new lines start at 2^32, 2^32 + 2 and 2^32 + 4, while the two old starts still fit the
    // first chunk.
    v.insert(k4G - 2, "a\nb\nc\n");
    ASSERT_NO_FATAL_FAILURE(v.check());
    EXPECT_EQ(chunk_sizes(v.index()), (std::vector<std::size_t>{2, 3}));
    v.insert(3, "\n");  // moves the chunk of its own by its base
    ASSERT_NO_FATAL_FAILURE(v.check());
    // Removes exactly 4 GiB across both chunks. Three starts disappear and the lines left begin at
    // 0, 3 and 5.
    v.erase(1, k4G + 1);
    ASSERT_NO_FATAL_FAILURE(v.check());
  }
}

TEST(LineIndex, RandomEditsOverAVirtualText) {
  std::mt19937_64 rng(7);
  auto pick = [&](std::uint64_t lo, std::uint64_t hi) { return std::uniform_int_distribution<std::uint64_t>(lo, hi)(rng); };
  // Gaps of a few bytes, with now and then one just short of 4 GiB.
  std::vector<std::uint64_t> starts{0};
  // About one gap in six is 1 to 40 bytes short of 4 GiB, so small inserts can push an offset over
  // the limit.
  for (int i = 0; i < 40; ++i) starts.push_back(starts.back() + (pick(0, 5) == 0 ? k4G - pick(1, 40) : pick(1, 30)));
  VirtualText v(starts, starts.back() + 10);
  for (int step = 0; step < 2000; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    // Two steps in three insert. An empty text must insert, since length() - 1 would wrap around
    // in the erase branch.
    if (v.length() == 0 || pick(0, 2) != 0) {
      std::string text(pick(1, 12), 'x');
      for (auto& ch : text) {
        if (pick(0, 2) == 0) ch = '\n';
      }
      // Large bursts stop once there are 15000 lines, which bounds the full check made after every
      // step.
      if (pick(0, 50) == 0 && v.index().line_count < 15000) text.append(pick(4000, 9000), '\n');
      ASSERT_NO_FATAL_FAILURE(v.insert(pick(0, v.length()), text));
    } else {
      const std::uint64_t s = pick(0, v.length() - 1);
      // One erase in four spans more than 4 GiB, cut to the text's end where needed, so it can
      // swallow several chunks at once.
      const std::uint64_t span = pick(0, 3) == 0 ? k4G + 7 : pick(1, 40);
      ASSERT_NO_FATAL_FAILURE(v.erase(s, std::min(v.length(), s + span)));
    }
    ASSERT_NO_FATAL_FAILURE(v.check());
  }
}

}  // namespace
}  // namespace kelvra
