#pragma once
// What a session end cannot write to a document's own file goes whole into a
// recovery file of the program's private folder: the file changed or vanished
// outside, may not be written or failed to save (a full disk), the autosave
// is off, or the document never had a file. Nothing is ever written back over
// a file from there; the next start only says where the files are.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kelvra {

struct EditorState;
struct DocumentState;

// $XDG_DATA_HOME/Kelvra/recovery (the cache's product folder when there is
// no data folder). Created with mode 0700 when first written to.
std::filesystem::path recovery_dir();

// Modified since it was last written, with its text in memory; an untitled
// document only when it holds text.
bool needs_recovery(const DocumentState& document);

// "<UTC yyyymmdd-hhmmss>_<pid>_<label>": the label is the document's path
// with each '/' written as '%' (cut at its start, at a character boundary,
// when the name would pass 255 bytes), or "未命名-<n>" without a path.
std::string recovery_file_name(const std::optional<std::filesystem::path>& path, std::size_t untitled_number,
                               std::string_view stamp, long pid);

// Writes every document of the window that needs it to a new 0600 file of
// the recovery folder, names each in a warning of the log and notes it for
// the next start. Touches only the disk. How many were written.
std::size_t keep_unsaved_documents(EditorState& state);

// At start: "上次会话有 N 个未保存的文档已保存到 {folder}" when an earlier
// session left recovery files that still exist; said once (the note is
// removed), logged as well.
std::optional<std::string> take_recovery_notice();
// Puts that notice in the window's status bar, where it also outlasts the
// open message of a folder still being listed.
void show_recovery_notice(EditorState& state);

}  // namespace kelvra
