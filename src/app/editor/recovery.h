#pragma once
// What a session end cannot write to a document's own file goes whole into a
// recovery file of a private folder of the program's: the file changed or
// vanished outside, may not be written or failed to save (a full disk), the
// autosave is off, or the document never had a file. Nothing is ever written
// back over a file from there; the next start only says where the files are.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/buffer/piece_table.h"

namespace kelvra {

struct EditorState;
struct DocumentState;

// The first place the texts go: $XDG_DATA_HOME/Kelvra/recovery. When it
// cannot take a text whole the next place is tried (recovery_places.h).
std::filesystem::path recovery_dir();

// Modified since it was last written, with its text in memory; an untitled
// document only when it holds text.
bool needs_recovery(const DocumentState& document);

// "<UTC yyyymmdd-hhmmss>_<pid>_<label>": the label is the document's path
// with each '/' written as '%' (cut at its start, at a character boundary,
// when the name would pass 255 bytes), or "未命名-<n>" without a path.
std::string recovery_file_name(const std::optional<std::filesystem::path>& path, std::size_t untitled_number,
                               std::string_view stamp, long pid);

// One text to keep, taken on the window thread and written on any: the
// pieces are copied, the bytes shared with the document.
struct KeptText {
  std::optional<std::filesystem::path> path;
  PieceTableSnapshot text;
};
// The texts of the window's documents that need keeping.
std::vector<KeptText> unsaved_texts(const EditorState& state);

// Writes each text to a new 0600 file of the first place that takes it
// whole, names each in a warning of the log and notes them for the next
// start. A text no place takes is lost: the log says so and the note (or,
// when none can be written, standard error) too. Touches only the disk; any
// thread. How many were written.
std::size_t keep_texts(const std::vector<KeptText>& texts);
// keep_texts of the window's unsaved texts.
std::size_t keep_unsaved_documents(EditorState& state);

// What an earlier session left, found at start in every place (the notes are
// removed, so it is told once).
struct RecoveryNotice {
  std::size_t kept = 0;                      // recovery files that still exist
  std::size_t lost = 0;                      // texts no place could take
  std::vector<std::filesystem::path> folders;  // where the kept ones are
  std::vector<std::filesystem::path> files;
};
std::optional<RecoveryNotice> take_recovery_notice();
// One line for the status bar: "上次会话有 N 个未保存的文档已保存到 {folder}"
// (home shown as "~"), and what was lost.
std::string recovery_notice_line(const RecoveryNotice& notice);
// The whole notice for a message box: the line, each folder and file.
std::string recovery_notice_text(const RecoveryNotice& notice);
// Puts the line in the window's status bar, where it also outlasts the open
// message of a folder still being listed, and the whole notice in an
// information box the user reads at leisure.
void show_recovery_notice(EditorState& state);

}  // namespace kelvra
