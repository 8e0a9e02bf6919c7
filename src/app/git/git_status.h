#pragma once
// The git state of the open workspace: the branch (from .git/HEAD) and the
// state of every changed path (from `git status --porcelain -u`), recomputed
// whole on every call.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kelvra {

enum class GitFileState : std::uint8_t {
  Changed = 0,
  Modified = 1,
  Added = 2,
  Deleted = 3,
  Renamed = 4,
  Copied = 5,
  Untracked = 6,
  Conflict = 8,
};

struct GitStatus {
  std::filesystem::path root;
  std::vector<std::string> staged, unstaged, untracked;
  std::optional<std::string> branch;
  std::unordered_map<std::string, GitFileState> files;
  bool is_repository = false;
  bool has_changes = false;
};

// A slow repository is given this long, then git is killed and no paths are recorded.
inline constexpr std::chrono::milliseconds kGitStatusLimit{10000};

GitFileState git_file_state(char x, char y);
// The branch a HEAD text names: the rest after "ref: refs/heads/", else the
// first 7 bytes (whole characters) of a detached commit.
std::string branch_from_head(std::string_view head);
// Fills the lists and the map from porcelain output.
void apply_porcelain(GitStatus& status, std::string_view output);

// Recomputes `status` for `root`.
void refresh_git_status(GitStatus& status, const std::filesystem::path& root,
                        std::chrono::milliseconds limit = kGitStatusLimit);
// Forgets everything without running git (no workspace).
void clear_git_status(GitStatus& status, const std::filesystem::path& root);

}  // namespace kelvra
