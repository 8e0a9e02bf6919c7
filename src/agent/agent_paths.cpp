/*
 * Resolves a model's relative path against the real workspace root and refuses results outside it.
 * follow_links walks the path part by part and swaps each link for its target. resolve_agent_path
 * compares the outcome with the root, and for a deletion walks the folder once more to keep the
 * last name unresolved.
 */
#include "agent/agent_paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <deque>
#include <string>

#include "symbol/confine.h"

namespace kelvra {

namespace fs = std::filesystem;

namespace {

// Ends link cycles, such as a link to itself.
constexpr int kMaxLinkHops = 40;

std::deque<fs::path> components(const fs::path& p) {
  std::deque<fs::path> parts;
  // A trailing slash yields an empty last part, which would hide the real last name from the
  // delete branch.
  for (const auto& c : p.relative_path())
    if (!c.empty()) parts.push_back(c);
  return parts;
}

// `base` (a real folder) joined with `rest`, every existing link on the way
// followed; parts that do not exist are joined as written.
Result<fs::path> follow_links(fs::path base, std::deque<fs::path> rest) {
  int hops = 0;
  while (!rest.empty()) {
    const fs::path part = rest.front();
    rest.pop_front();
    if (part == ".") continue;
    if (part == "..") {
      // Links in base are already resolved, so a ".." after a link leaves the folder the link
      // points to, not the one holding it.
      base = base.parent_path();
      continue;
    }
    const fs::path next = base / part;
    struct stat st{};
    if (::lstat(next.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      base = next;
      continue;
    }
    if (++hops > kMaxLinkHops) return fail("路径不存在或无法访问: " + errno_text(ELOOP), ELOOP);
    char buf[PATH_MAX + 1];
    const ssize_t n = ::readlink(next.c_str(), buf, PATH_MAX);
    if (n < 0) {
      const int err = errno;
      return fail("路径不存在或无法访问: " + errno_text(err), err);
    }
    const fs::path target(std::string(buf, static_cast<std::size_t>(n)));
    // A relative target continues from base, the folder holding the link. With "l" pointing to
    // "a/b", the parts l, x become a, b, x.
    if (target.is_absolute()) base = target.root_path();
    auto target_parts = components(target);
    rest.insert(rest.begin(), target_parts.begin(), target_parts.end());
  }
  return base;
}

}  // namespace

Result<fs::path> resolve_agent_path(const std::optional<fs::path>& workspace_root, std::string_view path_text,
                                    AgentPathUse use) {
  if (!workspace_root) return fail("未打开工作区文件夹");
  auto root = canonical_path(*workspace_root);
  if (!root) return fail("工作区路径无效: " + root.error().message, root.error().code);
  const fs::path given{std::string(path_text)};
  if (given.has_root_path()) return fail("路径必须相对于工作区根目录");

  auto parts = components(given);
  auto real = follow_links(*root, parts);
  if (!real) return real;
  if (!path_within(*root, *real)) return fail("禁止访问工作区之外的路径");
  if (use == AgentPathUse::Write) return real;

  // The entry to delete: a link is removed itself, not what it points to.
  fs::path entry = *real;
  if (!parts.empty() && parts.back() != "." && parts.back() != "..") {
    const fs::path name = parts.back();
    parts.pop_back();
    auto folder = follow_links(*root, parts);
    if (!folder) return folder;
    entry = *folder / name;
  }
  // Needed although the target passed: if "out" leads outside and "out/back" leads in again, the
  // target is inside but the entry is not.
  if (!path_within(*root, entry)) return fail("禁止访问工作区之外的路径");
  if (entry == *root) return fail("不能删除工作区根目录");
  return entry;
}

}  // namespace kelvra
