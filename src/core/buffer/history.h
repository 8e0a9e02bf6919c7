#pragma once
// Undo and redo memory of one document. Every change of the text is recorded
// with the caret before and after it; records live in groups, and one undo or
// redo step reverts or re-applies a whole group. Typing, and deleting forward
// at one place, merge into the previous record when they continue it within
// half a second. A command that edits several places opens a group so that
// its records form one step.
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/clock.h"

namespace kelvra {

// A caret or selection end: line and byte column in that line's text, both from 0.
struct TextPosition {
  std::uint64_t line = 0;
  std::uint64_t column = 0;

  bool operator==(const TextPosition&) const = default;
};

struct EditRecord {
  struct Insert {
    std::string text;  // the inserted bytes
    std::uint64_t offset = 0;
    SteadyTime time{};
    TextPosition caret_before;
    TextPosition caret_after;
  };
  struct Delete {
    std::string text;  // the deleted bytes, in document order
    std::uint64_t offset = 0;  // where the deleted range started
    SteadyTime time{};
    TextPosition caret_before;
    TextPosition caret_after;
  };
  struct Replace {
    std::string old_text;
    std::string new_text;
    std::uint64_t offset = 0;
    SteadyTime time{};
    TextPosition caret_before;
    TextPosition caret_after;
  };

  std::variant<Insert, Delete, Replace> edit;
};

// Records undone and redone together, oldest first; never empty on a stack.
struct EditGroup {
  std::vector<EditRecord> records;
};

// A stack of groups that holds no memory until its first group: most open
// documents are never edited, and an empty std::deque already allocates its
// map and a first block. Groups leave from the back (undo, redo) and, past
// the depth limit, from the front.
class GroupStack {
 public:
  using Groups = std::deque<EditGroup>;

  GroupStack() = default;
  GroupStack(const GroupStack& o)
      : groups_(o.empty() ? nullptr : std::make_unique<Groups>(*o.groups_)) {}
  GroupStack(GroupStack&&) noexcept = default;
  GroupStack& operator=(const GroupStack& o) {
    if (this != &o) *this = GroupStack(o);
    return *this;
  }
  GroupStack& operator=(GroupStack&&) noexcept = default;

  bool empty() const { return !groups_ || groups_->empty(); }
  std::size_t size() const { return groups_ ? groups_->size() : 0; }
  EditGroup& back() { return groups_->back(); }
  const EditGroup& back() const { return groups_->back(); }
  EditGroup& front() { return groups_->front(); }
  const EditGroup& front() const { return groups_->front(); }
  EditGroup& operator[](std::size_t i) { return (*groups_)[i]; }
  const EditGroup& operator[](std::size_t i) const { return (*groups_)[i]; }

  void push_back(EditGroup group) {
    if (!groups_) groups_ = std::make_unique<Groups>();
    groups_->push_back(std::move(group));
  }
  void pop_back() { groups_->pop_back(); }
  void pop_front() { groups_->pop_front(); }
  // Gives the memory back, not only the groups.
  void clear() { groups_.reset(); }

  Groups::iterator begin() { return groups_ ? groups_->begin() : Groups::iterator(); }
  Groups::iterator end() { return groups_ ? groups_->end() : Groups::iterator(); }
  Groups::const_iterator begin() const { return groups_ ? groups_->cbegin() : Groups::const_iterator(); }
  Groups::const_iterator end() const { return groups_ ? groups_->cend() : Groups::const_iterator(); }

 private:
  std::unique_ptr<Groups> groups_;
};

// Kind of the last recorded edit, for merging.
enum class EditKind : std::uint32_t { None = 0, Insert = 1, Delete = 2 };

// Undo depth of every document the editor creates.
inline constexpr std::uint64_t kDocumentHistoryDepth = 10000;

// An edit continues the previous one when it follows within this many milliseconds.
inline constexpr std::int64_t kMergeWindowMs = 499;

// Copying a history copies both stacks record by record, texts included.
struct EditHistory {
  EditKind last_kind = EditKind::None;
  // After an insert: just past the inserted text; after a delete: its offset.
  std::uint64_t merge_offset = 0;
  SteadyTime last_time{};
  GroupStack undo_stack;  // newest group at the back
  GroupStack redo_stack;  // newest group at the back
  std::uint64_t depth_limit = kDocumentHistoryDepth;  // most groups the undo stack keeps
  bool group_open = false;
  bool group_started = false;  // the open group already has its entry on the undo stack
};

// Records an insert, merging into the previous typing when it continues it.
void history_record_insert(EditHistory& history, std::uint64_t offset, std::string_view text,
                           TextPosition caret_before, TextPosition caret_after);

// Records a delete; deletes that keep removing at one offset (the Delete key)
// merge, deletes moving backwards (Backspace) do not.
void history_record_delete(EditHistory& history, std::uint64_t offset, std::string text,
                           TextPosition caret_before, TextPosition caret_after);

// Pushes a record without merging: into the open group, else as a group of its own.
void history_push_edit(EditHistory& history, EditRecord record);

// Forgets both stacks and the last edit.
void history_clear(EditHistory& history);

// Opening and closing an edit group; nothing merges into or out of it.
void history_open_group(EditHistory& history);
void history_close_group(EditHistory& history);

}  // namespace kelvra
