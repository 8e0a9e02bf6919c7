#include "core/buffer/history.h"

#include <chrono>

#include "base/panic.h"

namespace kelvra {

namespace {

// Whole milliseconds since `since`; 0 when the clock reads earlier.
std::int64_t elapsed_ms(SteadyTime since, SteadyTime now) {
  if (now < since) return 0;
  return std::chrono::duration_cast<std::chrono::milliseconds>(now - since).count();
}

// The newest undo record when it is the only record of its group and of kind R.
template <class R>
R* sole_newest_record(EditHistory& h) {
  if (h.undo_stack.empty()) return nullptr;
  auto& records = h.undo_stack.back().records;
  if (records.empty()) panic("edit history: an empty group on the undo stack");
  if (records.size() != 1) return nullptr;
  return std::get_if<R>(&records.front().edit);
}

// Records an edit of kind R, folding it into the newest record when it
// continues it: same kind, at the merge offset, within the merge window, and
// that record alone in its group.
template <class R>
void record_edit(EditHistory& h, EditKind kind, std::uint64_t offset, std::string text, TextPosition caret_before,
                 TextPosition caret_after, std::uint64_t merge_offset_after) {
  const SteadyTime now = steady_now();
  R* into = nullptr;
  if (!h.group_open && h.last_kind == kind && offset == h.merge_offset &&
      elapsed_ms(h.last_time, now) <= kMergeWindowMs) {
    into = sole_newest_record<R>(h);
  }
  if (into) {
    into->text.append(text);
    into->caret_after = caret_after;
    into->time = now;
  } else {
    history_push_edit(h, EditRecord{R{std::move(text), offset, now, caret_before, caret_after}});
    if (h.group_open) return;  // recording inside a group leaves the merge state alone
  }
  h.last_kind = kind;
  h.merge_offset = merge_offset_after;
  h.last_time = now;
}

}  // namespace

void history_record_insert(EditHistory& history, std::uint64_t offset, std::string_view text,
                           TextPosition caret_before, TextPosition caret_after) {
  record_edit<EditRecord::Insert>(history, EditKind::Insert, offset, std::string(text), caret_before, caret_after,
                                  offset + text.size());
}

void history_record_delete(EditHistory& history, std::uint64_t offset, std::string text,
                           TextPosition caret_before, TextPosition caret_after) {
  // Deletes at one offset (the Delete key) keep that offset; Backspace moves
  // back and never matches it.
  record_edit<EditRecord::Delete>(history, EditKind::Delete, offset, std::move(text), caret_before, caret_after, offset);
}

void history_push_edit(EditHistory& history, EditRecord record) {
  if (history.group_open && history.group_started && !history.undo_stack.empty()) {
    history.undo_stack.back().records.push_back(std::move(record));
    history.redo_stack.clear();
    return;
  }
  EditGroup group;
  group.records.push_back(std::move(record));
  history.undo_stack.push_back(std::move(group));
  if (history.group_open) history.group_started = true;
  history.redo_stack.clear();
  while (history.undo_stack.size() > history.depth_limit) history.undo_stack.pop_front();
}

void history_clear(EditHistory& history) {
  history.undo_stack.clear();
  history.redo_stack.clear();
  history.last_kind = EditKind::None;
  history.group_open = false;
  history.group_started = false;
}

void history_open_group(EditHistory& history) {
  history.group_open = true;
  history.group_started = false;
  history.last_kind = EditKind::None;
}

void history_close_group(EditHistory& history) {
  history.group_open = false;
  history.group_started = false;
  history.last_kind = EditKind::None;
}

}  // namespace kelvra
