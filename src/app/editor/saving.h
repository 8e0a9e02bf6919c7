#pragma once
// Saving the active document through a temporary file renamed over the
// target, and the autosave that writes only while the file on disk is still
// the one this editor last read or wrote.
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "app/editor/document.h"
#include "base/error.h"
#include "platform/os/atomic_file.h"

namespace kelvra {

struct EditorState;
struct PieceTable;

inline constexpr std::string_view kNotLoadedSaveError = "保存失败: 文件内容未载入，不能覆盖原文件";
inline constexpr std::string_view kOutsideChangeNotice = "文件已被外部修改，自动保存已暂停。按 Ctrl+S 覆盖或重新载入";

// The document's bytes as consecutive views into its buffers, checked
// against the buffers' bounds.
Result<std::vector<std::string_view>> piece_table_views(const PieceTable& table);
// The same of a snapshot (its bytes stay valid while it lives, on any thread).
Result<std::vector<std::string_view>> piece_table_snapshot_views(const PieceTableSnapshot& snapshot);
// Writes the document to `target` atomically (mode, owner and links kept).
Result<void> write_document_atomically(const PieceTable& table, const std::filesystem::path& target);
Result<void> write_document_atomically(const PieceTable& table, const std::filesystem::path& target,
                                       const platform::os::WriteCheck& check);

// Last-write time and size of the file (following links); none when unreadable.
std::optional<DiskBaseline> read_disk_baseline(const std::filesystem::path& path);
// Takes the file's current baseline into the document (after opening it).
void record_disk_baseline(DocumentState& document);

// Saves the active document.
bool save_document(EditorState& s);
// Saves `d`, the active document or one a tab holds, to its path; the
// status says how it went.
bool save_open_document(EditorState& s, DocumentState& d);
void save_document_as(EditorState& s, std::filesystem::path path);
void after_save_bookkeeping(EditorState& s);
// The autosave pass: writes every modified document with a path whose file
// is still the one this editor last saw and its user may write.
void autosave_check(EditorState& s);

}  // namespace kelvra
