#pragma once
// Searching every file below the workspace folder for a text: through the
// ripgrep program when it can be run and finds something, otherwise in
// process with a directory walk and a linear-time regular-expression engine.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kelvra {

struct SearchOptions {
  std::string query;
  // File filters: ripgrep globs; in process, a relative path must contain one.
  std::vector<std::string> includes;
  // Names to leave out (in process: any relative path containing one).
  std::vector<std::string> excludes;
  bool is_regular_expression = false;
  bool case_sensitive = false;
};

struct SearchMatch {
  std::filesystem::path path;  // the root joined with the file's relative path (original bytes)
  std::string text;            // the whole line, without its line break, as UTF-8
  std::uint64_t line = 0;      // from 1
  std::uint64_t column = 0;    // byte offset of the hit in the line, from 1
};

inline constexpr std::size_t kMaxSearchMatches = 500;
inline constexpr std::uint64_t kMaxSearchFileSize = 1048576;

// Empty query and flags off; excludes "target", ".git", "node_modules".
SearchOptions default_search_excludes();

// At most kMaxSearchMatches matches; an empty query returns at once without
// running anything. Failures end in fewer or no matches, never an error.
// Runs on the caller's thread until done.
std::vector<SearchMatch> search_workspace(const std::filesystem::path& root, const SearchOptions& options);

}  // namespace kelvra
