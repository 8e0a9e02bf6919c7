#pragma once
// Reading a workspace file for the model (the READ probe): the whole file
// bounded by size and characters, or a range of numbered lines streamed
// through a small buffer, with a note on how to read on when cut.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kelvra {

inline constexpr std::uint64_t kWholeReadByteLimit = 1024 * 1024;
inline constexpr std::size_t kWholeReadCharLimit = 8000;
inline constexpr std::size_t kRangeReadCharLimit = 8000;
inline constexpr std::size_t kRangeReadBufferBytes = 8192;

struct ReadArgument {
  std::string path;  // as the model wrote it
  std::optional<std::uint64_t> start;
  std::optional<std::uint64_t> end;
};

// "path", "path:a", "path:a-b", "path:a-", "path:-b" (trimmed); anything
// after the last ":" that is no such range belongs to the path. A 0 or a
// number beyond 64 bits counts as not given.
ReadArgument parse_read_argument(std::string_view argument);

// The text for the model, or an error text (the path guard's texts, the
// system's texts, and the designed ones for folders, large files, bad
// ranges and text that is not UTF-8).
Result<std::string> read_file_probe(const std::optional<std::filesystem::path>& workspace_root,
                                    std::string_view argument);

}  // namespace kelvra
