/*
 * Cuts text at a character limit and turns a relative path into a canonical one checked against
 * the workspace root. The two functions are independent and keep no state.
 */
#include "symbol/probe_support.h"

#include "symbol/confine.h"

namespace kelvra {

namespace {
bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }
}  // namespace

std::string truncate_output(std::string_view text, std::size_t max_chars) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (is_continuation_byte(text[i])) continue;
    // The limit is tested only when a further character starts, so text of exactly max_chars
    // characters returns whole. With a limit of 2, "abc" stops at i = 2 and gives "ab" plus the
    // notice.
    if (chars == max_chars) return std::string(text.substr(0, i)) + std::string(kTruncatedNotice);
    ++chars;
  }
  return std::string(text);
}

Result<std::filesystem::path> resolve_workspace_path(const std::optional<std::filesystem::path>& workspace_root,
                                                     std::string_view path_text) {
  if (!workspace_root) return fail("未打开工作区文件夹");
  auto root = canonical_path(*workspace_root);
  if (!root) return fail("工作区路径无效: " + root.error().message, root.error().code);
  const std::filesystem::path given{std::string(path_text)};
  if (given.is_absolute()) return fail("路径必须相对于工作区根目录");
  auto resolved = canonical_path(*workspace_root / given);
  if (!resolved) return fail("路径不存在或无法访问: " + resolved.error().message, resolved.error().code);
  if (!path_within(*root, *resolved)) return fail("禁止访问工作区之外的路径");
  return *resolved;
}

}  // namespace kelvra
