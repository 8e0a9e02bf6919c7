#pragma once
// Keeping model-named and indexed paths inside the workspace: paths are
// compared after every link has been followed, so a link inside the
// workspace that points out of it is outside.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "base/error.h"

namespace kelvra {

// The canonical form of an existing path (every link followed). The error
// carries the system's text of the failure and its errno.
Result<std::filesystem::path> canonical_path(const std::filesystem::path& p);

// True when `p` is `base` or lies below it, compared component by
// component (so "/w/root-2" is not below "/w/root"). Both should be canonical.
bool path_within(const std::filesystem::path& base, const std::filesystem::path& p);

// Reads `root / relative` as bytes when it is a regular file whose real
// location, checked on the opened file itself, lies inside the canonical
// form of `root`. None when it cannot be opened or read, is no regular file
// or lies outside.
std::optional<std::string> read_file_inside(const std::filesystem::path& root,
                                            const std::filesystem::path& relative);

// Reads an already opened descriptor to its end, at most `limit` bytes
// (none when it holds more or a read fails). The caller keeps the descriptor.
std::optional<std::string> read_descriptor(int fd, std::size_t size_hint, std::size_t limit);

}  // namespace kelvra
