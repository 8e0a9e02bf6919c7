/*
 * Records edits into an undo history under a clock that the tests move by hand, then compares the
 * resulting groups. No text is edited: offsets and texts are plain input, and undo_texts turns the
 * stack into short strings such as "+abc", "-q" or "a>x". The undo command is played by moving a
 * group to the redo stack and setting last_kind to None, so that the next record can't merge. The
 * test under the address sanitizer measures heap use instead.
 */
#include "core/buffer/history.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
// The address sanitizer's own count of the bytes the program holds.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace kelvra {
namespace {

using namespace std::chrono_literals;

// Each test gets a fresh history and clock. The clock is installed globally, so it must be taken
// out again in the destructor, before the member clock_ goes away.
class History : public ::testing::Test {
 public:
  History() { set_clock_for_tests(&clock_); }
  ~History() override { set_clock_for_tests(nullptr); }

  void type(std::uint64_t offset, std::string_view text) {
    history_record_insert(h_, offset, text, {0, offset}, {0, offset + text.size()});
  }
  void del(std::uint64_t offset, std::string text) {
    // The caret is the same before and after, as with the Delete key, where the text to the right
    // closes up.
    history_record_delete(h_, offset, std::move(text), {0, offset}, {0, offset});
  }

  // The texts of the undo stack's records, group by group.
  std::vector<std::vector<std::string>> undo_texts() const {
    std::vector<std::vector<std::string>> out;
    for (const auto& g : h_.undo_stack) {
      auto& group = out.emplace_back();
      for (const auto& r : g.records) {
        if (auto* i = std::get_if<EditRecord::Insert>(&r.edit)) group.push_back("+" + i->text);
        if (auto* d = std::get_if<EditRecord::Delete>(&r.edit)) group.push_back("-" + d->text);
        if (auto* x = std::get_if<EditRecord::Replace>(&r.edit)) group.push_back(x->old_text + ">" + x->new_text);
      }
    }
    return out;
  }

  ManualClock clock_;
  EditHistory h_;
};

using Groups = std::vector<std::vector<std::string>>;

// The pause is measured from the latest record, not the first: "c" comes 699 ms after "a" but only
// 499 ms after "b", and still joins. The merged record keeps the caret from before the first
// insert and takes the later caret and time from the last one.
TEST_F(History, TypingWithinHalfASecondIsOneRecord) {
  type(10, "a");
  clock_.advance(200ms);
  type(11, "b");
  clock_.advance(499ms);
  type(12, "c");
  EXPECT_EQ(undo_texts(), (Groups{{"+abc"}}));
  const auto& r = std::get<EditRecord::Insert>(h_.undo_stack.back().records.front().edit);
  EXPECT_EQ(r.offset, 10u);
  EXPECT_EQ(r.caret_before, (TextPosition{0, 10}));
  EXPECT_EQ(r.caret_after, (TextPosition{0, 13}));
  EXPECT_EQ(r.time, clock_.steady_now());
  // The offset where the next insert must begin in order to merge: 10 plus the three bytes typed.
  EXPECT_EQ(h_.merge_offset, 13u);

  // A paste right after the typing, at its end, joins it too.
  clock_.advance(100ms);
  type(13, "pasted");
  EXPECT_EQ(undo_texts(), (Groups{{"+abcpasted"}}));
}

TEST_F(History, WhatStartsANewStep) {
  struct Case {
    const char* name;
    std::function<void(History&)> between;  // after typing "a" at 0
    std::uint64_t next_offset;
    Groups expected;
  };
  // Typing "b" at offset 1 would continue "a", so each case changes one thing in between. A pause
  // of exactly 500 ms already splits, while 499 ms above does not. A negative pause counts as no
  // pause.
  const Case cases[] = {
      {"a pause of 500 ms", [](History& t) { t.clock_.advance(500ms); }, 1, {{"+a"}, {"+b"}}},
      {"a click elsewhere", [](History&) {}, 7, {{"+a"}, {"+b"}}},
      {"an edit of another kind", [](History& t) { t.del(0, "a"); }, 0, {{"+a"}, {"-a"}, {"+b"}}},
      {"a replace pushed as its own step",
       [](History& t) {
         history_push_edit(t.h_, EditRecord{EditRecord::Replace{"a", "x", 0, {}, {}, {}}});
         t.h_.last_kind = EditKind::None;
       },
       1, {{"+a"}, {"a>x"}, {"+b"}}},
      {"a clock that went back still merges", [](History& t) { t.clock_.advance(-5s); }, 1, {{"+ab"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the history is reset; the clock runs on from the case before, which does no harm as
    // merging depends on time differences.
    h_ = EditHistory{};
    type(0, "a");
    c.between(*this);
    type(c.next_offset, "b");
    EXPECT_EQ(undo_texts(), c.expected);
  }
}

// Deletes at one unchanged offset append to a single record, so "x", "y" and "z" become "xyz".
// Backspace moves the offset down with each key, and those records stay separate.
TEST_F(History, DeleteKeyMergesBackspaceDoesNot) {
  for (char ch : std::string("xyz")) {
    del(5, std::string(1, ch));
    clock_.advance(100ms);
  }
  EXPECT_EQ(undo_texts(), (Groups{{"-xyz"}}));

  h_ = EditHistory{};
  for (std::uint64_t off : {5, 4, 3}) {
    del(off, "?");
    clock_.advance(100ms);
  }
  EXPECT_EQ(undo_texts(), (Groups{{"-?"}, {"-?"}, {"-?"}}));
}

TEST_F(History, AfterAnUndoTypingStartsFreshAndEmptiesRedo) {
  type(0, "a");
  type(1, "b");
  // The pause puts "c" into a group of its own, so undoing it leaves "ab" on the stack.
  clock_.advance(1s);
  type(2, "c");
  // What the undo command does: the newest group moves to redo, nothing may merge.
  h_.redo_stack.push_back(std::move(h_.undo_stack.back()));
  h_.undo_stack.pop_back();
  h_.last_kind = EditKind::None;

  // The new edit must empty the redo stack: "c" was recorded against a text that no longer exists
  // once "d" is typed.
  type(2, "d");
  EXPECT_EQ(undo_texts(), (Groups{{"+ab"}, {"+d"}}));
  EXPECT_TRUE(h_.redo_stack.empty());
}

TEST_F(History, GroupsHoldEveryRecordOfOneCommand) {
  type(0, "x");  // an earlier step the group must not merge into
  h_.redo_stack.push_back(EditGroup{{EditRecord{EditRecord::Insert{"r", 0, {}, {}, {}}}}});
  history_open_group(h_);
  // Offset 1 is right where "x" ended and no time has passed, so outside a group this would have
  // merged into "+x(".
  type(1, "(");
  type(5, ")");
  del(9, "q");
  history_push_edit(h_, EditRecord{EditRecord::Replace{"o", "n", 3, {}, {}, {}}});
  EXPECT_EQ(h_.last_kind, EditKind::None);  // recording inside a group leaves the merge state alone
  history_close_group(h_);
  // Typing after the group was closed starts its own step and never joins the group's records.
  type(6, "y");
  EXPECT_EQ(undo_texts(), (Groups{{"+x"}, {"+(", "+)", "-q", "o>n"}, {"+y"}}));
  EXPECT_TRUE(h_.redo_stack.empty());
  EXPECT_FALSE(h_.group_open);
}

TEST_F(History, DepthLimitDropsTheOldestSteps) {
  for (std::uint64_t i = 0; i < 10001; ++i) {
    // Each insert ends at an odd offset and the next starts one further, leaving a gap. Of the
    // 10001 steps only the first is dropped, so the oldest one left has offset 2.
    type(i * 2, "e");  // never continues the previous one
  }
  ASSERT_EQ(h_.undo_stack.size(), kDocumentHistoryDepth);
  EXPECT_EQ(std::get<EditRecord::Insert>(h_.undo_stack.front().records.front().edit).offset, 2u);

  // With a limit of zero even a fresh record is not kept.
  EditHistory none{.depth_limit = 0};
  history_record_insert(none, 0, "a", {}, {});
  EXPECT_TRUE(none.undo_stack.empty());
}

TEST_F(History, ClearForgetsTheStacksAndTheLastEdit) {
  type(0, "a");
  h_.redo_stack.push_back(EditGroup{{EditRecord{EditRecord::Delete{"z", 0, {}, {}, {}}}}});
  history_open_group(h_);
  // The limit is a setting, not history, and has to survive the clear. The group is left open on
  // purpose so that clearing must reset it too.
  h_.depth_limit = 77;
  history_clear(h_);
  EXPECT_TRUE(h_.undo_stack.empty());
  EXPECT_TRUE(h_.redo_stack.empty());
  EXPECT_EQ(h_.last_kind, EditKind::None);
  EXPECT_FALSE(h_.group_open);
  EXPECT_FALSE(h_.group_started);
  EXPECT_EQ(h_.depth_limit, 77u);
  type(1, "b");  // at the old merge offset, yet a step of its own
  EXPECT_EQ(undo_texts(), (Groups{{"+b"}}));
}

// A copy is a history of its own: what is recorded into one never shows in
// the other, and an emptied copy takes records again.
TEST_F(History, ACopiedHistoryIsIndependent) {
  type(0, "a");
  clock_.advance(1s);
  type(5, "b");
  EditHistory copy = h_;
  clock_.advance(1s);
  type(9, "c");
  EXPECT_EQ(copy.undo_stack.size(), 2u);
  copy.redo_stack.push_back(std::move(copy.undo_stack.back()));
  copy.undo_stack.pop_back();
  EXPECT_EQ(undo_texts(), (Groups{{"+a"}, {"+b"}, {"+c"}}));
  EXPECT_TRUE(h_.redo_stack.empty());
  // Assignment replaces both stacks: "b" now waits on the redo side, and "c" is gone because the
  // copy never had it.
  h_ = copy;
  EXPECT_EQ(undo_texts(), (Groups{{"+a"}}));
  ASSERT_EQ(h_.redo_stack.size(), 1u);
  history_clear(copy);
  EditHistory empty_copy = copy;
  EXPECT_TRUE(empty_copy.undo_stack.empty());
  EXPECT_EQ(empty_copy.undo_stack.begin(), empty_copy.undo_stack.end());
  history_record_insert(empty_copy, 0, "x", {}, {0, 1});
  EXPECT_EQ(empty_copy.undo_stack.size(), 1u);
}

#if defined(__SANITIZE_ADDRESS__)
// Most open documents are never edited: their history must not cost heap.
TEST(HistoryMemory, AnUntouchedHistoryHoldsNoHeap) {
  constexpr std::size_t kCount = 1000;
  const std::size_t before = __sanitizer_get_current_allocated_bytes();
  auto histories = std::make_unique<EditHistory[]>(kCount);
  const std::size_t held = __sanitizer_get_current_allocated_bytes() - before;
  // The slack of 64 bytes is for the whole array, not for one history, so even one small
  // allocation in each of the thousand would exceed it.
  EXPECT_LE(held, kCount * sizeof(EditHistory) + 64);
  EXPECT_TRUE(histories[kCount - 1].undo_stack.empty());
}
#endif

}  // namespace
}  // namespace kelvra
