#pragma once
// The workspaces opened most recently, newest first, kept in
// recent_projects.json in the per-user config folder in a fixed layout of
// one key per line, read back line by line.
#include <cstddef>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/error.h"

namespace kelvra {

struct RecentProject {
  std::string name;  // last path component, "Unknown" when none or not UTF-8
  std::string path;  // the workspace path text; the entry's identity
  WallTime last_opened{};
};

struct RecentProjects {
  std::deque<RecentProject> entries;  // front: most recent
  std::filesystem::path folder;       // the per-user config folder (empty: none could be made)
  std::size_t max_entries = 5;
};

std::string json_escape(std::string_view text);
// The quoted value of a `"key": "value"` line, unescaped; none without one.
std::optional<std::string> parse_json_string_value(std::string_view line);

// The file text for `list` (exact layout, no final line feed).
std::string format_recent_projects(const RecentProjects& list);
// The entries a text yields; `now` for an entry without a readable time.
std::deque<RecentProject> parse_recent_projects(std::string_view text, WallTime now);

// Reads the file (a damaged one is set aside as .corrupt), drops entries
// whose folders are gone, and writes the list back.
RecentProjects load_recent_projects();
// Replaces the file atomically.
Result<void> write_recent_projects(const RecentProjects& list);

// Puts `path` at the front (one entry per path) and cuts to max_entries.
void remember_recent_project(RecentProjects& list, const std::filesystem::path& path, WallTime now);

}  // namespace kelvra
