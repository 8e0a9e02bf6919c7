#pragma once
// Reading one folder for the file tree: a bounded read, the names of build
// output and tool caches left out, entries classified (file, folder, link
// that is not a file) and ordered folders first, then by name bytes.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kelvra {

// Node kinds of the tree: a link to a regular file is a file (it opens and
// saves go through it); any other link, a dangling one included, is kind 2
// and is never entered.
inline constexpr std::uint8_t kEntryFile = 0;
inline constexpr std::uint8_t kEntryFolder = 1;
inline constexpr std::uint8_t kEntryLink = 2;

// A folder is read up to this many entries; the rest are never looked at.
inline constexpr std::size_t kListingLimit = 1000;

struct DirEntryInfo {
  std::string name;            // UTF-8 (shown form; invalid bytes replaced)
  std::filesystem::path path;  // listed folder joined with the raw name bytes
  std::uint8_t kind = kEntryFile;
  std::uint8_t depth = 0;
};

// One entry as the system read it, before any filtering.
struct RawDirEntry {
  std::filesystem::path path;
  std::uint8_t kind = kEntryFile;
};

// Exact, case-sensitive: "Debug" is left out, "debug" is not.
bool is_skipped_name(std::string_view name);

// Folders (not links) first, then full paths byte for byte.
bool dir_entry_order(const RawDirEntry& a, const RawDirEntry& b);

// The first `limit` entries the system returns ("." and ".." never), in its
// order; `truncated` tells whether more were there. Unreadable folder: none.
std::vector<RawDirEntry> read_dir_entries(const std::filesystem::path& folder, std::size_t limit,
                                          bool* truncated = nullptr, int* error = nullptr);

// Never fails: an unreadable folder gives an empty list. Cut at
// kListingLimit before the skip list applies.
std::vector<DirEntryInfo> list_directory(const std::filesystem::path& folder, bool* truncated = nullptr);

}  // namespace kelvra
