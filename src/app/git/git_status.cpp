/*
 * Reads a repository's branch and changed paths into a GitStatus. refresh_git_status takes the
 * branch from the HEAD file through branch_from_head and the paths from a git run through
 * apply_porcelain, which sorts each line by its two state letters. It fills a fresh record and
 * moves it into place at the end, so no results of an earlier refresh remain.
 */
#include "app/git/git_status.h"

#include <fstream>
#include <iterator>
#include <system_error>

#include "app/git/git_run.h"
#include "base/text.h"

namespace kelvra {

namespace fs = std::filesystem;

// The first match wins, so the order matters: "RM" is Renamed whatever its second letter, "MM" is
// Modified, and " M", a change in the working tree only, matches no case and ends as Changed.
GitFileState git_file_state(char x, char y) {
  if (x == 'R') return GitFileState::Renamed;
  if (x == 'C') return GitFileState::Copied;
  if (x == 'U') return GitFileState::Conflict;
  if (x == 'M' && (y == ' ' || y == 'M')) return GitFileState::Modified;
  if (x == 'A' && (y == ' ' || y == 'D' || y == 'M')) return GitFileState::Added;
  if (x == 'D' && (y == ' ' || y == 'D')) return GitFileState::Deleted;
  if (x == ' ' && y == 'D') return GitFileState::Deleted;
  if (x == '?' && y == '?') return GitFileState::Untracked;
  if (y == 'U') return GitFileState::Conflict;
  return GitFileState::Changed;
}

std::string branch_from_head(std::string_view head) {
  head = trim_white_space(head);
  constexpr std::string_view kRef = "ref: refs/heads/";
  if (head.starts_with(kRef)) return std::string(head.substr(kRef.size()));
  if (head.size() <= 7) return std::string(head);
  // A 40-digit commit id is cut to its first 7 digits. If byte 7 is not the start of a character,
  // the whole text is returned rather than a split one.
  const std::size_t cut = utf8_char_start(head, 7);
  if (cut != 7) return std::string(head);
  return std::string(head.substr(0, 7));
}

void apply_porcelain(GitStatus& status, std::string_view output) {
  const std::string text = utf8_lossy(output);
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() <= 2) continue;
    const char x = line[0], y = line[1];
    std::string path(line.size() > 3 ? line.substr(3) : std::string_view());
    // A rename line "R  old -> new" is recorded under "new", the path that now exists.
    if (x == 'R' || x == 'C')
      if (auto arrow = path.rfind(" -> "); arrow != std::string::npos) path = path.substr(arrow + 4);
    status.files[path] = git_file_state(x, y);
    if (x != ' ' && x != '?') status.staged.push_back(path);
    if (y != ' ' && y != '?') status.unstaged.push_back(path);
    if (x == '?' && y == '?') status.untracked.push_back(path);
  }
}

// `root` must not refer to status.root itself, which the reset empties before the copy.
void clear_git_status(GitStatus& status, const fs::path& root) {
  status = GitStatus{};
  status.root = root;
}

void refresh_git_status(GitStatus& status, const fs::path& root, std::chrono::milliseconds limit) {
  GitStatus fresh;
  fresh.root = root;
  const fs::path git = root / ".git";
  std::error_code ec;
  // The link itself is tested, and an error counts as absent instead of throwing. A plain .git
  // file passes too; HEAD cannot be opened beneath it, so the branch stays unset.
  if (!fs::exists(fs::symlink_status(git, ec))) {
    status = std::move(fresh);
    return;
  }
  {
    std::ifstream in(git / "HEAD", std::ios::binary);
    if (in) {
      std::string head((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (!in.bad() && utf8_valid(head)) fresh.branch = branch_from_head(head);
    }
  }
  // If git fails or runs out of time, the lists stay empty and has_changes is false, yet the
  // folder still counts as a repository.
  auto out = run_git({"status", "--porcelain", "-u"}, root, limit);
  if (out && !out->timed_out && out->status.success()) apply_porcelain(fresh, out->out);
  fresh.is_repository = true;
  fresh.has_changes = !fresh.staged.empty() || !fresh.unstaged.empty() || !fresh.untracked.empty();
  status = std::move(fresh);
}

}  // namespace kelvra
