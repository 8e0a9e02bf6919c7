#pragma once
// The recycle bin: the user's freedesktop trash ($XDG_DATA_HOME/Trash), where
// file managers show deleted items and can put them back.
#include <filesystem>

#include "base/error.h"

namespace kelvra::platform::os {

// Moves a file, folder or link (the link itself) into the trash as
// "files/<name>" with "info/<name>.trashinfo" holding its original path and
// the deletion time; <name> gets ".2", ".3" ... when the trash already has
// one. The item is moved, never copied, so it must be on the file system of
// the trash. Failure: "<call> 失败，错误码: 0x<errno as 8 upper-case hex
// digits>（<system text>）", and the item stays where it was.
Result<void> move_to_recycle_bin(const std::filesystem::path& path);

// Where a trashed item went, so its mover can put it back.
struct TrashedItem {
  std::filesystem::path original;  // absolute
  std::filesystem::path stored;    // files/<name>
  std::filesystem::path info;      // info/<name>.trashinfo
};

// move_to_recycle_bin that tells where the item went.
Result<TrashedItem> move_to_recycle_bin_item(const std::filesystem::path& path);

// Moves the item back to its original place and drops its info file. Never
// replaces something that took the place meanwhile (fails with EEXIST then).
// Failure: "<call> 失败，错误码: ..." as above.
Result<void> restore_from_recycle_bin(const TrashedItem& item);

// The trash folder in use: $XDG_DATA_HOME/Trash.
std::filesystem::path trash_dir();

}  // namespace kelvra::platform::os
