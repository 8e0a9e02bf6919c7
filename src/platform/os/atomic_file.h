#pragma once
// Whole-file replacement shared by the editor's saves, the settings store and
// the agent's file actions: the bytes go to a temporary file beside the
// target, reach the disk, and are renamed over the target, so a reader only
// ever sees the old file or the complete new one.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kelvra::platform::os {

// What a writer saw of a file (links followed): which file it is, and what an
// outside write, a permission change or a replacement changes. A file that
// could not be looked at has `exists` false and nothing else.
struct FileStamp {
  bool exists = false;
  std::uint64_t device = 0, inode = 0, size = 0;
  std::int64_t mtime_ns = 0;  // last write, nanoseconds since 1970
  unsigned mode = 0;          // permission bits
  bool operator==(const FileStamp&) const = default;
};
FileStamp file_stamp(const std::filesystem::path& path);

// The refusal of a write whose target changed after the caller looked at it.
inline constexpr std::string_view kTargetChangedText = "文件在保存期间被其他程序修改，未覆盖";

struct WriteCheck {
  // The target must still match this just before the rename; otherwise the
  // temporary file is removed and the write fails with ESTALE.
  std::optional<FileStamp> expect;
  // Receives the written file as its own descriptor shows it after the flush
  // (set only when the write succeeded).
  FileStamp* written = nullptr;
};

// Writes `bytes` to `target`. The target's folder must exist. An existing
// target keeps its permission bits; a symbolic link is written through (its
// final target is replaced, the link stays a link). The folder is synced
// after the rename. Temporary files of killed writers in that folder are
// removed first (remove_stale_temp_files). The error is the system's text of
// the first step that failed, with its errno; the temporary file never
// survives a failure. An existing target its user may not write
// (is_read_only_file) is refused with EACCES and a text naming it.
Result<void> write_file_atomically(const std::filesystem::path& target, std::string_view bytes);
// The same for a text held in pieces, written one after the other (no copy
// of the whole text is made). The target's owner and group are kept where
// the system allows it.
Result<void> write_file_atomically(const std::filesystem::path& target, std::span<const std::string_view> pieces);
// The same with the target checked just before the rename and the written
// file's stamp handed back. Another user's file whose owner and group this
// process could give the new file neither of (replace_takes_file_from_owner)
// is refused with EPERM and foreign_owner_file_text.
Result<void> write_file_atomically(const std::filesystem::path& target, std::span<const std::string_view> pieces,
                                   const WriteCheck& check);

// Whether `path` (links followed) is an existing regular file this process
// may not write itself: its owner has no write bit (0444 is read-only even
// for root), or the system denies writing it (another user's file, a
// read-only file system). Replacing it would need only the folder's
// permission, so the writers above ask this first.
bool is_read_only_file(const std::filesystem::path& path);
// The refusal's text: "<file name> 是只读文件，不能覆盖（<path>）".
std::string read_only_file_text(const std::filesystem::path& path);
// Whether replacing `path` would take an existing regular file from its
// owner: another user's file, and this process can give the new file neither
// that owner (only root can) nor its group (one it belongs to).
bool replace_takes_file_from_owner(const std::filesystem::path& path);
// The refusal's text: "<file name> 属于其他用户，且无法保留其所有者和组，不能覆盖（<path>）".
std::string foreign_owner_file_text(const std::filesystem::path& path);

// ".kelvra-save-<pid>-<nanoseconds since 1970>.tmp" in the target's folder
// ("." when it has none).
std::filesystem::path atomic_temp_path(const std::filesystem::path& target);

// A family of temporary names: prefix, process id, separator, nanoseconds
// since 1970 ("0" before it), suffix.
struct TempNamePattern {
  std::string prefix;
  char separator = '-';
  std::string suffix;
};
// The pattern of atomic_temp_path.
TempNamePattern atomic_temp_pattern();
// A name of the pattern for this process and the current time.
std::string temp_file_name(const TempNamePattern& pattern);

// A writer killed midway leaves its temporary file behind. Removes the
// regular files of `folder` whose names follow one of the patterns exactly
// and whose process is no longer running; a live writer's file stays.
// Failures are ignored: this only tidies up.
void remove_stale_temp_files(const std::filesystem::path& folder, std::span<const TempNamePattern> patterns);

// Where a write to `path` lands: the path itself, or the final target of a
// chain of symbolic links (a relative link target is read from the link's
// folder). The final target need not exist.
Result<std::filesystem::path> final_link_target(const std::filesystem::path& path);

struct TempReplaceOptions {
  unsigned mode = 0666;     // mode of the temporary file
  bool exact_mode = false;  // apply `mode` as it is instead of narrowing it by the umask
  // Owner and group for the temporary file (-1: the writer's). When the
  // owner cannot be given, the group alone is kept; when neither can, the
  // write is refused (EPERM) if an owner was asked for, else it goes on.
  long owner = -1;
  long group = -1;
  std::optional<FileStamp> expect_target;  // see WriteCheck
  FileStamp* written = nullptr;
};

// The step under both writers above and the settings store: writes `bytes`
// to `temp` (any file of that name truncated, no link followed), flushes it,
// renames it over `target` and syncs the folder, each relative to a
// descriptor of the folder, so only the folder's path must fit the system's
// limit. On failure `temp` is
// removed and the target is left as it was. Once the rename has landed the
// write counts as done: a folder sync that fails after it is only logged. The error is the system's text;
// `failed_at_rename`, when given, tells whether the temporary file was
// complete and only the rename (or the folder sync after it) failed.
Result<void> replace_through_temp(const std::filesystem::path& temp, const std::filesystem::path& target,
                                  std::string_view bytes, const TempReplaceOptions& options,
                                  bool* failed_at_rename = nullptr);
Result<void> replace_through_temp(const std::filesystem::path& temp, const std::filesystem::path& target,
                                  std::span<const std::string_view> pieces, const TempReplaceOptions& options,
                                  bool* failed_at_rename = nullptr);

// Runs between the flush of the temporary file and the check of the target
// before the rename (`renamed` false), and again just after the rename
// (`renamed` true): tests stand for another program writing there.
void set_rename_hook_for_tests(std::function<void(const std::filesystem::path& target, bool renamed)> hook);

}  // namespace kelvra::platform::os
