#pragma once
// Files the program keeps in folders of its own (logs, crash records,
// session sentinels): reached by name relative to the folder's descriptor,
// never through a symbolic link, and used only when they are regular files of
// this user. A link, a FIFO or another user's file planted under one of our
// names is refused with a reason, never written or read through.
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

#include "base/error.h"

namespace kelvra {

// `flags` as for open(2) (O_RDONLY, O_WRONLY | O_APPEND, with O_CREAT when
// wanted); O_TRUNC takes effect only after the checks passed. The
// descriptor (close-on-exec, blocking) is the caller's.
Result<int> open_own_file(int dir_fd, const std::string& name, int flags, mode_t mode = 0600);

// At most `limit` bytes of such a file.
Result<std::string> read_own_file(int dir_fd, const std::string& name, std::size_t limit);

// The names in a folder, without "." and "..".
Result<std::vector<std::string>> folder_names(int dir_fd);

}  // namespace kelvra
