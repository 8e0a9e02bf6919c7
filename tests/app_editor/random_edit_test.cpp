// Random sessions of every editing command on a document full of ill-formed
// UTF-8. After each command the document must equal its previous bytes with
// exactly the recorded edits applied, each edit on character boundaries (an
// ill-formed byte is a character of its own), so no byte outside an edit
// ever changes; undo and redo must give back the exact earlier bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "app/editor/clipboard.h"
#include "app/editor/cursor.h"
#include "app/editor/editing.h"
#include "app/editor/find.h"
#include "app/editor/undo.h"
#include "base/text.h"
#include "editor_fixture.h"

namespace kelvra {
namespace {

using test::EditorTest;

// A small xorshift generator, so a failing seed and step can be replayed. A state of zero would
// yield zero for ever, so seeds must not be zero.
struct Rng {
  std::uint64_t s;
  std::uint64_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  }
  // A range of zero gives 0 without dividing by it, and uses up no random number.
  std::uint64_t below(std::uint64_t n) { return n == 0 ? 0 : next() % n; }
  bool chance(int percent) { return below(100) < static_cast<std::uint64_t>(percent); }
};

// Character starts found by decoding from the text's start.
bool on_boundary(const std::string& s, std::size_t pos) {
  // Walks from the start, since a byte alone cannot tell where an ill-formed run splits. For C3 A9
  // and position 1 the walk jumps from 0 to 2, past the position, so the answer is false.
  std::size_t i = 0;
  while (i < pos) {
    char32_t cp;
    const std::size_t len = utf8_decode(s, i, cp);
    // A length of zero means ill-formed, and the walk then steps a single byte, which also keeps
    // the loop moving.
    i += len == 0 ? 1 : len;
  }
  return i == pos;
}

// Applies a record forward (or backward) to a plain copy of the text, checking
// that it lands on character boundaries and removes what it says it removes.
void apply(std::string& text, const EditRecord& record, bool forward) {
  // A failed assertion leaves only this lambda, not the test, so callers look at HasFatalFailure
  // afterwards. The text is changed only when all four checks held.
  auto replace = [&](std::uint64_t offset, const std::string& out, const std::string& in) {
    ASSERT_LE(offset + out.size(), text.size());
    ASSERT_TRUE(on_boundary(text, offset)) << "edit starts inside a character at " << offset;
    ASSERT_TRUE(on_boundary(text, offset + out.size())) << "edit ends inside a character";
    // Comparing the removed bytes catches a record that has the right length but the wrong
    // content, which undo would later put back.
    ASSERT_EQ(text.substr(offset, out.size()), out) << "the record does not hold the bytes it removed";
    text.replace(offset, out.size(), in);
  };
  // Going backward swaps what is taken out and what is put in: an insert removes its text and a
  // delete puts its text back at the same offset.
  std::visit(
      [&](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, EditRecord::Insert>) {
          forward ? replace(e.offset, "", e.text) : replace(e.offset, e.text, "");
        } else if constexpr (std::is_same_v<E, EditRecord::Delete>) {
          forward ? replace(e.offset, e.text, "") : replace(e.offset, "", e.text);
        } else {
          forward ? replace(e.offset, e.old_text, e.new_text) : replace(e.offset, e.new_text, e.old_text);
        }
      },
      record.edit);
}

// Each record's offset refers to the text left by the records before it, so undoing has to run
// from the last to the first.
void apply_group(std::string& text, const EditGroup& group, bool forward) {
  if (forward) {
    for (const auto& r : group.records) apply(text, r, true);
  } else {
    for (auto r = group.records.rbegin(); r != group.records.rend(); ++r) apply(text, *r, false);
  }
}

// The text mixes valid characters with bytes that cannot occur, lone continuation bytes, an
// overlong form, an encoded surrogate and sequences cut short, one of them at the very end. Both
// line endings occur. The split literal keeps the c and d after \xFF out of the hex escape.
const std::string kStart =
    "fn main() {\r\n"
    "\tlet s = \"ab\xFF" "cd\";\r\n"
    "    \xE4\xB8\xAD\xE4\xB8 x(\xC3\xA9\xA9)\n"
    "\x80\x80\xC0\xAF\xED\xA0\x80 // \xF0\x9F\x98\x80\xF0\x9F\x98\n"
    "\n"
    "  if y:\xF5\xFF\n"
    "}\xE2\x82";

// Brackets and quotes are here because typing them can do more than insert one character; the
// others take one to four bytes in UTF-8.
const char32_t kTyped[] = {U'a', U'_', U' ', U'(', U')', U'[', U']', U'{', U'}', U'"', U'\'', U'é', U'中', U'😀', U':'};
const char* const kQueries[] = {"a", "ab", "\xE4\xB8\xAD", "é", " x", "()", "\""};

class RandomEdits : public ::testing::TestWithParam<std::uint64_t>, public EditorTest {
 protected:
  // Commands must cope with positions that are not valid, so they are produced on purpose. A line
  // past the end has no length and counts as 0, which gives columns 0 to 2.
  TextPosition random_position() {
    const std::uint64_t lines = state.document.buffer.line_count;
    const std::uint64_t line = rng.below(lines + 1);  // sometimes past the last line
    const auto length = piece_table_line_length(state.document.buffer, line).value_or(0);
    return {line, rng.below(length + 3)};  // often inside a character, sometimes past the end
  }

  // One command, chosen at random. Returns its name.
  const char* run_command() {
    // Typing and undo have two of the twenty numbers each, so they come twice as often. The names
    // "undo" and "redo" are compared in the test body and must stay as they are.
    switch (rng.below(20)) {
      case 0:
      case 1:
        type_char(state, kTyped[rng.below(std::size(kTyped))]);
        return "type_char";
      case 2:
        type_char_at_cursors(state, kTyped[rng.below(std::size(kTyped))]);
        return "type_char_at_cursors";
      case 3:
        backspace_at_caret(state);
        return "backspace_at_caret";
      case 4:
        backspace_all_cursors(state);
        return "backspace_all_cursors";
      case 5:
        delete_at_caret(state);
        return "delete_at_caret";
      case 6:
        insert_newline_indent(state);
        return "insert_newline_indent";
      case 7:
        rng.chance(50) ? insert_tab_spaces(state) : toggle_line_comment(state);
        return "tab or comment";
      case 8:
        state.document.caret = random_position();
        return "place caret";
      case 9: {
        static const std::function<void(EditorState&)> moves[] = {
            cursor_left, cursor_right, cursor_word_left, cursor_word_right,
            [](EditorState& s) { cursor_smart_home(s, false); }};
        moves[rng.below(std::size(moves))](state);
        return "move";
      }
      case 10:
        state.document.selection = Selection{true, random_position(), rng.chance(90), random_position()};
        return "select";
      case 11:
        delete_selection(state);
        return "delete_selection";
      case 12:
        // A clipboard that sometimes refuses covers a cut whose copy did not succeed.
        clipboard.refuse = rng.chance(20);
        rng.chance(50) ? cut_selection(state) : copy_selection(state);
        return "cut or copy";
      case 13:
        if (rng.chance(30)) clipboard.text = "p\xC3\xA9\r\nq";
        paste_clipboard_text(state);
        return "paste";
      case 14:
        // The query changes only now and then, so searches also run after edits have moved the
        // text under earlier matches.
        if (rng.chance(30)) {
          state.find.query = kQueries[rng.below(std::size(kQueries))];
          state.find.replacement = rng.chance(50) ? "" : "R\xE4\xB8\xAD";
          find_update_matches(state.find, state.document);
        }
        rng.chance(50) ? find_next(state.find, state.document) : find_replace_current(state);
        return "find or replace";
      case 15:
      case 16:
        undo_edit(state);
        return "undo";
      case 17:
        redo_edit(state);
        return "redo";
      case 18:
        // Going back to one caret when there are more than four keeps the set small over a long
        // session.
        if (state.document.carets.carets.size() > 4 || rng.chance(20)) {
          state.document.carets = new_cursor_set();
          state.document.carets.carets[0] = state.document.caret;
        } else {
          rng.chance(50) ? add_cursor_above(state) : add_cursor_below(state);
        }
        return "carets";
      // With cells of 10 by 20, the points span 40 cells by 15 lines, more lines than the starting
      // text has.
      default:
        (rng.chance(50) ? select_word_at_point : cursor_from_point)(
            state, static_cast<float>(rng.below(400)), static_cast<float>(rng.below(300)), 0, 0);
        return "point";
    }
  }

  Rng rng{GetParam()};
};

// The test keeps a plain string model beside the editor. It replays the recorded groups on the
// text from before the command and demands the same bytes, so a change that was not recorded shows
// up at the very step that made it.
TEST_P(RandomEdits, NoByteOutsideAnEditChanges) {
  open(kStart, {1, 3});
  state.document.language = LanguageId::Rust;
  // Fixed metrics let the point commands turn pixels into lines and columns without a real font.
  state.editor_font.line_height = 20;
  state.editor_font.cell_width = 10;
  state.auto_save.enabled = false;

  // The text before and after each group on the undo (redo) stack.
  struct Snapshot {
    std::string before, after;
  };
  // These mirror the history's two stacks, top to top: a group that moves from one stack to the
  // other takes its snapshot along.
  std::vector<Snapshot> undo_snapshots, redo_snapshots;

  for (int step = 0; step < 2500; ++step) {
    pause();  // no merging: every edit is a record of its own
    const std::string before = text();
    const std::size_t undo_depth = state.document.history.undo_stack.size();
    const std::size_t redo_depth = state.document.history.redo_stack.size();
    const char* name = run_command();
    SCOPED_TRACE(testing::Message() << "step " << step << ": " << name);
    const std::string after = text();
    const EditHistory& h = state.document.history;
    // A group left open would swallow the next command's edits.
    ASSERT_FALSE(h.group_open);

    const std::string_view command = name;
    // With nothing to undo, the step falls through to the last branch, which then demands that the
    // text did not change.
    if (command == "undo" && undo_depth > 0) {
      std::string model = before;
      // The group just undone is on top of the redo stack, so it is applied backward to the text
      // from before the undo.
      apply_group(model, h.redo_stack.back(), false);
      ASSERT_FALSE(HasFatalFailure());
      ASSERT_EQ(model, after);
      // A second, independent check: the record could agree with the editor while both differ from
      // the earlier bytes.
      ASSERT_EQ(after, undo_snapshots.back().before);
      redo_snapshots.push_back(undo_snapshots.back());
      undo_snapshots.pop_back();
    } else if (command == "redo" && redo_depth > 0) {
      std::string model = before;
      // After a redo the group is back on the undo stack and is applied forward.
      apply_group(model, h.undo_stack.back(), true);
      ASSERT_FALSE(HasFatalFailure());
      ASSERT_EQ(model, after);
      ASSERT_EQ(after, redo_snapshots.back().after);
      undo_snapshots.push_back(redo_snapshots.back());
      redo_snapshots.pop_back();
    } else {
      ASSERT_GE(h.undo_stack.size(), undo_depth) << "a command lost undo history";
      std::string model = before;
      // A command may add no group or several. Each one's starting text is the result of the one
      // before, so every group gets a snapshot of its own.
      for (std::size_t g = undo_depth; g < h.undo_stack.size(); ++g) {
        Snapshot snap{model, {}};
        apply_group(model, h.undo_stack[g], true);
        ASSERT_FALSE(HasFatalFailure());
        snap.after = model;
        for (const auto& r : h.undo_stack[g].records)
          if (const auto* ins = std::get_if<EditRecord::Insert>(&r.edit)) {
            // Ill-formed bytes may be in the document, but a plain insert must not bring new ones,
            // for instance by splitting a character.
            ASSERT_TRUE(utf8_valid(ins->text)) << "inserted text that nobody typed";
          }
        undo_snapshots.push_back(std::move(snap));
      }
      ASSERT_EQ(model, after) << "the document changed outside its recorded edits";
      // A new edit makes the undone groups unreachable, so their snapshots go too; moves and
      // copies leave them.
      if (h.undo_stack.size() > undo_depth) redo_snapshots.clear();
    }
    // Checks that the editor dropped or kept its redo groups at the same moments as the model.
    ASSERT_EQ(h.redo_stack.size(), redo_snapshots.size());
  }

  // Everything undone gives the starting bytes back.
  while (!state.document.history.undo_stack.empty()) undo_edit(state);
  // The session ends at some arbitrary text, so this runs the remaining history in one chain, down
  // to the first edit.
  EXPECT_EQ(text(), kStart);
}

// Each seed is a separate session of 2500 commands, and a failure names the seed's test.
INSTANTIATE_TEST_SUITE_P(Seeds, RandomEdits, ::testing::Values(1u, 2u, 3u, 0x9E3779B97F4A7C15u, 0xC0FFEEu));

}  // namespace
}  // namespace kelvra
