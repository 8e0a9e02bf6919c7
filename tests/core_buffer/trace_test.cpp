// The table replays real editing traces beside a plain std::string.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "buffer_check.h"
#include "core/buffer/piece_table.h"
#include "editing_trace.h"
#include "support/test_support.h"

namespace kelvra {
namespace {

using test::expect_table_matches;

TEST(BufferTraces, RealEditingTracesReplayed) {
  const auto dir = test::editing_traces_dir(test::source_dir());
  // Without the trace folder the test is skipped, not failed.
  if (!std::filesystem::is_directory(dir)) GTEST_SKIP() << "no editing traces at " << dir;
  int traces = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() != ".gz") continue;
    SCOPED_TRACE(entry.path().filename().string());
    const auto trace = test::load_editing_trace(entry.path());
    ASSERT_TRUE(trace) << trace.error().message;
    ASSERT_FALSE(trace->patches.empty());
    ++traces;
    PieceTable t = piece_table_from_text("");
    std::string model;
    // A text has one more line than it has line feeds, so the empty model starts at 1.
    std::uint64_t model_lines = 1;
    for (std::size_t i = 0; i < trace->patches.size(); ++i) {
      const test::EditPatch& p = trace->patches[i];
      if (p.deleted > 0) {
        piece_table_delete(t, p.pos, p.pos + p.deleted);
        // The line feeds must be counted before the erase below, while the deleted bytes are still
        // in the model.
        model_lines -= static_cast<std::uint64_t>(std::count(model.begin() + static_cast<std::ptrdiff_t>(p.pos),
                                                             model.begin() + static_cast<std::ptrdiff_t>(p.pos + p.deleted), '\n'));
        model.erase(p.pos, p.deleted);
      }
      if (!p.inserted.empty()) {
        piece_table_insert(t, p.pos, p.inserted);
        model.insert(p.pos, p.inserted);
        model_lines += static_cast<std::uint64_t>(std::count(p.inserted.begin(), p.inserted.end(), '\n'));
      }
      // Every step: length, line count and the edited line; everything now and then.
      ASSERT_EQ(piece_table_text_length(t), model.size()) << "patch " << i;
      ASSERT_EQ(t.line_count, model_lines) << "patch " << i;
      // Looks back for the last LF before the edit. In "ab\ncd" with position 4 it is at 2, so the
      // line starts at 3. If there is none, npos + 1 wraps to 0. Position 0 is taken apart because
      // 0 - 1 would search the whole text.
      const std::uint64_t line_start = p.pos == 0 ? 0 : model.rfind('\n', p.pos - 1) + 1;
      const std::uint64_t line = line_of_offset(t.line_index, p.pos);
      ASSERT_EQ(line_start_offset(t.line_index, line), line_start) << "patch " << i;
      // The last line has no LF, and the npos from find is then cut to the model's size.
      const std::size_t line_end = std::min(model.find('\n', line_start), model.size());
      ASSERT_EQ(piece_table_line_text(t, line), model.substr(line_start, line_end - line_start)) << "patch " << i;
      // Comparing everything at each patch would be slow on long traces, so it is done for patch 0
      // and every 20000th after it.
      if (i % 20000 == 0) {
        ASSERT_NO_FATAL_FAILURE(expect_table_matches(t, model)) << "patch " << i;
      }
    }
    // The trace's own final text is a second witness, independent of the model.
    EXPECT_EQ(piece_table_text(t), trace->end_content);
    ASSERT_NO_FATAL_FAILURE(expect_table_matches(t, model));
  }
  // A folder that exists but holds no .gz file fails here instead of passing with nothing
  // replayed.
  EXPECT_GT(traces, 0);
}

}  // namespace
}  // namespace kelvra
