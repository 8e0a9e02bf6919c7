/*
 * Builds small piece tables, edits them, and compares the returned line changes, the bookkeeping
 * fields and the text read back with values worked out by hand. Tests that loop over kBuilders run
 * the same cases on a table born from a string and on one over a file, since the two keep their
 * first bytes in different places. expect_table_matches holds a table against a plain string after
 * an edit, so a case needs to spell out only what that string cannot show. The last tests turn to
 * file views, clones and snapshots, where storage is shared or read on a second thread.
 */
#include "core/buffer/piece_table.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "buffer_check.h"
#include "core/buffer/file_view.h"
#include "support/test_support.h"

namespace kelvra {
namespace {

using test::expect_table_matches;

// Shows how the text is cut into pieces, in text order. Two tables with equal text can differ
// here, so split and merge rules are checked through it.
std::vector<std::uint64_t> piece_lengths(const PieceTable& t) {
  std::vector<std::uint64_t> v;
  for (const auto& p : t.pieces) v.push_back(p.length);
  return v;
}

// Walks the index by its own line count and dereferences each answer, so every line below that
// count must have a start.
std::vector<std::uint64_t> index_starts(const PieceTable& t) {
  std::vector<std::uint64_t> v;
  for (std::uint64_t l = 0; l < t.line_index.line_count; ++l) v.push_back(*line_start_offset(t.line_index, l));
  return v;
}

// The file name is fixed: a second call with the same directory rewrites the file that an earlier
// view was opened on.
std::shared_ptr<const FileView> view_of(const test::TempDir& dir, const std::string& bytes) {
  const auto path = dir / "file.txt";
  test::write_file(path, bytes);
  auto view = open_file_view(path);
  if (!view) ADD_FAILURE() << view.error().message;
  return *view;
}

// Both ways a table is born: from a string, and over a file.
struct Builder {
  const char* name;
  // The directory is passed to both builders, though only the file one uses it, so that a test can
  // loop over them with a single call.
  std::function<PieceTable(const test::TempDir&, const std::string&)> build;
};
// A table from text starts with its bytes in the add buffer, one over a file with its bytes in the
// view. The table keeps the view alive through its shared pointer, so the temporary from view_of
// may go.
const Builder kBuilders[] = {
    {"from text", [](const test::TempDir&, const std::string& s) { return piece_table_from_text(s); }},
    {"over a file", [](const test::TempDir& d, const std::string& s) { return piece_table_from_file_view(view_of(d, s)); }},
};

TEST(PieceTable, EmptyText) {
  test::TempDir dir;
  for (const auto& b : kBuilders) {
    SCOPED_TRACE(b.name);
    const PieceTable t = b.build(dir, "");
    // An empty text still gets one piece, of length 0. A table emptied by deletion has none, so
    // code must cope with both forms.
    EXPECT_EQ(piece_lengths(t), (std::vector<std::uint64_t>{0}));
    EXPECT_EQ(t.line_count, 1u);
    EXPECT_EQ(index_starts(t), (std::vector<std::uint64_t>{0}));
    // piece_starts has one entry more than there are pieces, and the last one is the total length:
    // one empty piece gives {0, 0}.
    EXPECT_EQ(t.piece_starts, (std::vector<std::uint64_t>{0, 0}));
    EXPECT_EQ(piece_table_line_text(t, 0), "");
    EXPECT_FALSE(piece_table_line_text(t, 1).has_value());
    EXPECT_FALSE(piece_table_byte_at(t, 0).has_value());
  }
}

// A CR is dropped from a line only when it stands directly before the LF, and only one is dropped:
// "\r\r\n" reads as "\r". A text ending in LF has one more, empty, line after it.
TEST(PieceTable, LinesEndAtLineFeedOnly) {
  struct Case {
    std::string text;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"ab\r\ncd\n", {"ab", "cd", ""}},
      {"a\rb", {"a\rb"}},
      {"ab\r", {"ab\r"}},  // a lone CR at the end stays in the last line
      {"\n", {"", ""}},
      {"x\r\n\r\n", {"x", "", ""}},
      {"\r\r\n", {"\r", ""}},
  };
  test::TempDir dir;
  for (const auto& b : kBuilders) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(b.name) + ": " + c.text);
      const PieceTable t = b.build(dir, c.text);
      // A fatal failure inside a helper returns from the helper only; this wrapper ends the test
      // as well.
      ASSERT_NO_FATAL_FAILURE(expect_table_matches(t, c.text));
      for (std::size_t l = 0; l < c.lines.size(); ++l) EXPECT_EQ(piece_table_line_text(t, l), c.lines[l]);
      EXPECT_FALSE(piece_table_line_text(t, c.lines.size()).has_value());
    }
  }
}

TEST(PieceTable, InsertCases) {
  struct Case {
    const char* name;
    std::string text;
    std::uint64_t offset;
    std::string inserted;
    std::string result;
    LineChange change;
  };
  const Case cases[] = {
      {"past the end appends", "abc", 100, "d", "abcd", {0, 0, 0}},
      {"at the end", "ab\ncd", 5, "\n", "ab\ncd\n", {1, 2, 1}},
      {"inside a piece", "ab\ncd", 1, "x\ny\n", "ax\ny\nb\ncd", {0, 2, 2}},
      {"at the start", "ab", 0, "\r\n", "\r\nab", {0, 1, 1}},
      {"multi-byte", "a\n中", 2, "é", "a\né中", {1, 1, 0}},
  };
  test::TempDir dir;
  for (const auto& b : kBuilders) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(b.name) + ": " + c.name);
      PieceTable t = b.build(dir, c.text);
      // Offsets count bytes, and one past the end is cut to the length: 100 in "abc" acts as 3. In
      // "a\n中" offset 2 is the start of the second line.
      EXPECT_EQ(piece_table_insert(t, c.offset, c.inserted), c.change);
      ASSERT_NO_FATAL_FAILURE(expect_table_matches(t, c.result));
      // One call counts as one edit, even when it splits a piece in two.
      EXPECT_EQ(t.edits_since_merge, 1u);
    }
  }
}

TEST(PieceTable, EmptyInsertChangesNothing) {
  PieceTable t = piece_table_from_text("ab\ncd");
  // Offset 1 lies inside the only piece, so the single length 5 below shows that nothing was split
  // for an empty text.
  EXPECT_EQ(piece_table_insert(t, 1, ""), LineChange{});
  EXPECT_EQ(t.edits_since_merge, 0u);
  EXPECT_EQ(piece_lengths(t), (std::vector<std::uint64_t>{5}));
}

TEST(PieceTable, DeleteCases) {
  struct Case {
    const char* name;
    // The range is half-open: 1 to 4 in "ab\ncd\nef" removes "b\nc" and leaves "ad\nef".
    std::uint64_t start, end;
    std::string result;
    LineChange change;
    std::uint64_t edits;
  };
  const std::string text = "ab\ncd\nef";
  const Case cases[] = {
      {"start after end", 4, 2, text, {}, 0},
      {"empty range", 3, 3, text, {}, 0},
      {"start at the length", 8, 12, text, {}, 0},
      {"end past the length is cut", 5, 99, "ab\ncd", {1, 1, -1}, 1},
      {"across lines", 1, 4, "ad\nef", {0, 1, -1}, 1},
      {"one line break", 2, 3, "abcd\nef", {0, 1, -1}, 1},
      {"inside a line", 3, 4, "ab\nd\nef", {1, 1, 0}, 1},
  };
  test::TempDir dir;
  for (const auto& b : kBuilders) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(b.name) + ": " + c.name);
      PieceTable t = b.build(dir, text);
      EXPECT_EQ(piece_table_delete(t, c.start, c.end), c.change);
      ASSERT_NO_FATAL_FAILURE(expect_table_matches(t, c.result));
      // A range that removes nothing must not count as an edit, or it would bring the next merge
      // pass nearer.
      EXPECT_EQ(t.edits_since_merge, c.edits);
    }
  }
}

TEST(PieceTable, DeletingEverythingLeavesNoPieces) {
  test::TempDir dir;
  for (const auto& b : kBuilders) {
    SCOPED_TRACE(b.name);
    PieceTable t = b.build(dir, "ab\ncd\n");
    // Makes the text "ab\nxcd\n", seven bytes over three pieces, so the deletion below has to drop
    // several whole pieces at once.
    piece_table_insert(t, 3, "x");
    EXPECT_EQ(piece_table_delete(t, 0, 7), (LineChange{0, 0, -2}));
    EXPECT_TRUE(t.pieces.empty());
    EXPECT_EQ(t.line_count, 1u);
    EXPECT_EQ(index_starts(t), (std::vector<std::uint64_t>{0}));
    // With no pieces left, only the closing entry of piece_starts remains, the total length 0.
    EXPECT_EQ(t.piece_starts, (std::vector<std::uint64_t>{0}));
    EXPECT_EQ(piece_table_line_text(t, 0), "");
    // Offset 5 is cut to 0, and the insert has to work without any piece to split or to stand next
    // to.
    piece_table_insert(t, 5, "z\n");
    ASSERT_NO_FATAL_FAILURE(expect_table_matches(t, "z\n"));
  }
}

TEST(PieceTable, TypingIsFoldedEveryThirtyTwoEdits) {
  PieceTable t = piece_table_from_text("");
  for (int i = 0; i < 40; ++i) piece_table_insert(t, static_cast<std::uint64_t>(i), std::string(1, char('a' + i % 26)));
  // Each letter is put at the end, so its piece follows the one before both in the text and in the
  // add buffer. The 32nd edit folds them into one piece of 32 and sets the count back to 0; the 8
  // edits after it stay as pieces of 1.
  std::vector<std::uint64_t> expected{32};
  expected.insert(expected.end(), 8, 1);
  EXPECT_EQ(piece_lengths(t), expected);
  EXPECT_EQ(t.edits_since_merge, 8u);
  // The text is only 40 bytes, so this shows room reserved ahead rather than room in use.
  EXPECT_GE(t.add_buffer.capacity(), 1024u);
}

// A table built from a text has room to type: its first keystrokes do not
// move the whole text to a larger block.
TEST(PieceTable, TypingIntoATextBuiltTableKeepsItsBlock) {
  for (const std::size_t size : {std::size_t{0}, std::size_t{1000}, std::size_t{4096}, std::size_t{70000}}) {
    SCOPED_TRACE(size);
    PieceTable t = piece_table_from_text(std::string(size, 'a'));
    // The address is taken before the insert. If the append had to move the buffer to another
    // block, the comparison after it would see a different address.
    const char* block = t.add_buffer.data();
    piece_table_insert(t, size / 2, "x");
    EXPECT_EQ(t.add_buffer.data(), block);
    ASSERT_NO_FATAL_FAILURE(expect_table_matches(t, std::string(size / 2, 'a') + "x" + std::string(size - size / 2, 'a')));
  }
}

TEST(PieceTable, MergeFoldsOnlyContinuousAddBufferPieces) {
  test::TempDir dir;
  PieceTable t = piece_table_from_file_view(view_of(dir, "0123456789"));
  piece_table_insert(t, 5, "a");  // file, add, file
  piece_table_insert(t, 6, "b");  // continues "a" in the add buffer
  piece_table_insert(t, 0, "c");  // continues "b" in the buffer, but not in the text
  piece_table_delete(t, 2, 4);    // splits the first file piece again
  // Before the merge the pieces are c, 0, 34, a, b, 56789. Only a and b touch in both the text and
  // the add buffer, so they become one piece of 2. The file pieces 0 and 34 stay apart because the
  // deleted bytes 12 lie between them in the file.
  merge_adjacent_pieces(t);
  EXPECT_EQ(piece_lengths(t), (std::vector<std::uint64_t>{1, 1, 2, 2, 5}));
  ASSERT_NO_FATAL_FAILURE(expect_table_matches(t, "c034ab56789"));
}

TEST(PieceTable, IllFormedUtf8ReadsBackReplacedAndStaysStored) {
  // The literal is broken after \xFF because a hex escape takes in every hex digit that follows,
  // and b is one.
  const std::string bytes = "a\xFF" "b\xE4\xB8\n\xC3";
  PieceTable t = piece_table_from_text(bytes);
  // The cut-off sequence E4 B8 is replaced by one mark, not by one for each byte.
  EXPECT_EQ(piece_table_line_text(t, 0), "a\uFFFDb\uFFFD");
  EXPECT_EQ(piece_table_line_text(t, 1), "\uFFFD");
  EXPECT_EQ(piece_table_line_bytes(t, 0), "a\xFF" "b\xE4\xB8");
  // The length counts stored bytes: a, FF, b, E4, B8. The replaced text would be longer, so the
  // two must not be mixed in offset arithmetic.
  EXPECT_EQ(piece_table_line_length(t, 0), 5u);
  EXPECT_EQ(piece_table_byte_at(t, 1), 0xFF);
  EXPECT_EQ(piece_table_bytes_range(t, 0, 100), bytes);
  EXPECT_EQ(piece_table_text(t), "a\uFFFDb\uFFFD\n\uFFFD");

  // A character whose bytes came to stand together again reads as itself,
  // whichever pieces hold its bytes.
  PieceTable joined = piece_table_from_text("\xE4\xB8zz\xAD");
  piece_table_delete(joined, 2, 4);
  // Proves that E4 B8 and AD really lie in different pieces; in a single piece the reads below
  // would not test decoding across a piece edge.
  ASSERT_EQ(joined.pieces.size(), 2u);
  EXPECT_EQ(piece_table_text(joined), "中");
  EXPECT_EQ(piece_table_line_text(joined, 0), "中");
}

TEST(PieceTable, RangesPastTheEnd) {
  const PieceTable t = piece_table_from_text("0123456789");
  EXPECT_EQ(piece_table_text_range(t, 0, 1000), "0123456789");
  EXPECT_EQ(piece_table_text_range(t, 4, 6), "45");
  EXPECT_EQ(piece_table_text_range(t, 12, 20), "");
  // The largest possible end must be cut to the length without the arithmetic wrapping round.
  EXPECT_EQ(piece_table_text_range(t, 0, UINT64_MAX), "0123456789");
  EXPECT_EQ(piece_table_byte_at(t, 9), '9');
  EXPECT_FALSE(piece_table_byte_at(t, 10).has_value());
}

TEST(PieceTable, InsertingBytesOfItsOwnAddBuffer) {
  PieceTable t = piece_table_from_text("abc");
  // The view points into the table's own storage, so the insert reads from the same string it
  // appends to.
  const std::string_view own = piece_table_piece_bytes(t, t.pieces[0]);
  piece_table_insert(t, 3, own);  // the buffer grows while the text is read from it
  ASSERT_NO_FATAL_FAILURE(expect_table_matches(t, "abcabc"));
}

TEST(PieceTable, CloneIsIndependentAndSharesTheFileView) {
  test::TempDir dir;
  PieceTable original = piece_table_from_file_view(view_of(dir, "one\ntwo\nthree\n"));
  piece_table_insert(original, 4, "inserted ");
  // A weak pointer watches the view without adding to its count, so the counts below are of tables
  // only.
  std::weak_ptr<const FileView> view = original.file_view;

  PieceTable copy = piece_table_clone(original);
  EXPECT_EQ(copy.file_view, original.file_view);
  EXPECT_EQ(view.use_count(), 2);
  piece_table_delete(copy, 0, 4);
  ASSERT_NO_FATAL_FAILURE(expect_table_matches(original, "one\ninserted two\nthree\n"));
  ASSERT_NO_FATAL_FAILURE(expect_table_matches(copy, "inserted two\nthree\n"));

  // A clone read on another thread while the original is edited and dropped.
  std::string read_there;
  // The clone is made here, before the thread starts, so the reader never touches the original.
  // read_there is looked at only after the join.
  std::thread reader([c = piece_table_clone(original), &read_there]() mutable {
    for (int i = 0; i < 200; ++i) read_there = piece_table_text(c);
  });
  for (int i = 0; i < 200; ++i) piece_table_insert(original, 0, "x");
  original = PieceTable{};
  reader.join();
  EXPECT_EQ(read_there, "one\ninserted two\nthree\n");
  // The join has to come first: the clone inside the thread's function object is gone only once
  // the thread has ended.
  EXPECT_EQ(view.use_count(), 1);  // only `copy` still holds it
  copy = PieceTable{};
  EXPECT_TRUE(view.expired());
}

TEST(FileView, TheViewIsASnapshotOfTheFileAtOpen) {
  test::TempDir dir;
  const auto path = dir / "doc.txt";
  // A file of many pages, and one of a line (kept apart from the pages).
  for (const int lines : {5000, 1}) {
    SCOPED_TRACE(lines);
    std::string text;
    for (int i = 0; i < lines; ++i) text += "line " + std::to_string(i) + "\n";
    test::write_file(path, text);
    auto view = open_file_view(path);
    ASSERT_TRUE(view) << view.error().message;
    PieceTable t = piece_table_from_file_view(*view);

    // Another program truncates the file, then rewrites it in place: neither
    // reaches the document (a shared mapping would fault or change under it).
    ASSERT_EQ(::truncate(path.c_str(), 0), 0);
    EXPECT_EQ(piece_table_line_text(t, lines - 1), "line " + std::to_string(lines - 1));
    // The new content has the same size as the old, so a view that followed the file would show
    // other letters, not just another length.
    test::write_file(path, std::string(text.size(), 'z'));
    piece_table_insert(t, 0, "edited ");
    EXPECT_EQ(piece_table_text(t), "edited " + text);
  }
}

TEST(FileView, OpenFailuresCarryTheSystemText) {
  test::TempDir dir;
  // A plain blocking open of a pipe for reading waits until a writer comes. With none here, the
  // call has to refuse the pipe instead of hanging the test.
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  struct Case {
    const char* name;
    std::filesystem::path path;
    int code;
  };
  const Case cases[] = {
      {"missing", dir / "absent.txt", ENOENT},
      {"folder", dir.path(), EISDIR},
      {"device", "/dev/null", ENODEV},
      {"named pipe without a writer", dir / "pipe", ENODEV},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto view = open_file_view(c.path);
    ASSERT_FALSE(view);
    EXPECT_EQ(view.error().code, c.code);
    EXPECT_EQ(view.error().message, errno_text(c.code));
  }
}

// A snapshot keeps the text of its moment while the table goes on: edits,
// the add buffer moving to a larger block, a merge pass, and reading it on
// another thread while the table appends (ASan sees a freed block).
TEST(PieceTableSnapshot, KeepsItsTextWhileTheTableGoesOn) {
  test::TempDir dir;
  for (const bool over_file : {false, true}) {
    PieceTable t = over_file ? piece_table_from_file_view(view_of(dir, "line one\nline two\n"))
                             : piece_table_from_text("line one\nline two\n");
    // An insert and a delete come first, so the snapshot spans several pieces and depends on the
    // add buffer for the file case too.
    piece_table_insert(t, 4, "-x-");
    piece_table_delete(t, 0, 1);
    const std::string expected = piece_table_text(t);
    const PieceTableSnapshot snap = piece_table_snapshot(t);
    std::string read_meanwhile;
    std::thread reader([&] {
      for (int i = 0; i < 50; ++i) read_meanwhile = piece_table_snapshot_text(snap);
    });
    // Appends 50000 bytes in 5000 edits, enough to outgrow the buffer and to pass the merge
    // threshold of 32 many times while the reader runs.
    for (int i = 0; i < 5000; ++i) piece_table_insert(t, piece_table_text_length(t), "more text ");
    reader.join();
    EXPECT_EQ(read_meanwhile, expected);
    EXPECT_EQ(piece_table_snapshot_text(snap), expected);
    EXPECT_EQ(piece_table_snapshot_text(piece_table_snapshot(t)), piece_table_text(t));
    // Text for another program: ill-formed bytes are replaced there too.
    PieceTable bad = piece_table_from_text("a\xFF");
    piece_table_insert(bad, 2, "b");
    EXPECT_EQ(piece_table_snapshot_text(piece_table_snapshot(bad)), piece_table_text(bad));
    // A clone owns its own add buffer: appending to one leaves the other.
    PieceTable copy = piece_table_clone(t);
    piece_table_insert(copy, 0, "c");
    piece_table_insert(t, 0, "t");
    // The two tables should differ in their first byte alone, "c" against "t"; the rest must still
    // be equal.
    EXPECT_EQ(piece_table_text(copy).substr(1), piece_table_text(t).substr(1));
    EXPECT_NE(piece_table_text(copy), piece_table_text(t));
  }
}

}  // namespace
}  // namespace kelvra
