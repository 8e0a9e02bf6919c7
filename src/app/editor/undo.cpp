/*
 * Undo and redo move whole edit groups between the history's two stacks and replay their records
 * on the document buffer. undo_edit reverses a group's records from last to first and hands the
 * group to the redo stack; redo_edit runs them first to last and hands it back. Both then set the
 * caret, mark the edit and show a status.
 */
#include "app/editor/undo.h"

#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "app/editor/editing.h"
#include "app/editor_state.h"

namespace kelvra {

namespace {

// Applies a record forward (redo) or backward (undo) without recording it.
void apply_record(PieceTable& t, const EditRecord& r, bool forward) {
  std::visit(
      [&](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        // What the record takes out of the text and puts in, going forward.
        std::string_view out, in;
        if constexpr (std::is_same_v<E, EditRecord::Insert>) {
          in = e.text;
        } else if constexpr (std::is_same_v<E, EditRecord::Delete>) {
          out = e.text;
        } else {
          out = e.old_text;
          in = e.new_text;
        }
        // Undo is the same delete-then-insert with the roles swapped: a record that turned "ab"
        // into "xyz" at offset 5 is reversed by deleting 5 to 8 and inserting "ab".
        if (!forward) std::swap(out, in);
        if (!out.empty()) piece_table_delete(t, e.offset, e.offset + out.size());
        if (!in.empty()) piece_table_insert(t, e.offset, in);
      },
      r.edit);
}

TextPosition caret_before(const EditRecord& r) {
  return std::visit([](const auto& e) { return e.caret_before; }, r.edit);
}
TextPosition caret_after(const EditRecord& r) {
  return std::visit([](const auto& e) { return e.caret_after; }, r.edit);
}

void finish(EditorState& s, TextPosition caret, const char* status) {
  set_caret(s, caret);
  mark_edit(s);
  s.status_text = status;
  after_edit(s);
}

}  // namespace

void undo_edit(EditorState& s) {
  EditHistory& h = s.document.history;
  if (h.undo_stack.empty()) return;
  EditGroup group = std::move(h.undo_stack.back());
  h.undo_stack.pop_back();
  // front() needs a group with at least one record.
  const TextPosition caret = caret_before(group.records.front());
  // Offsets fit the text as it stood when their record was made, so later records must come off
  // first.
  for (auto r = group.records.rbegin(); r != group.records.rend(); ++r) apply_record(s.document.buffer, *r, false);
  h.redo_stack.push_back(std::move(group));
  h.last_kind = EditKind::None;
  finish(s, caret, "已撤销");
}

void redo_edit(EditorState& s) {
  EditHistory& h = s.document.history;
  if (h.redo_stack.empty()) return;
  EditGroup group = std::move(h.redo_stack.back());
  h.redo_stack.pop_back();
  const TextPosition caret = caret_after(group.records.back());
  for (const EditRecord& r : group.records) apply_record(s.document.buffer, r, true);
  h.undo_stack.push_back(std::move(group));
  h.last_kind = EditKind::None;
  finish(s, caret, "已重做");
}

}  // namespace kelvra
