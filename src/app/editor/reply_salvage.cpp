/*
 * Rescues file blocks from a reply that broke off: complete blocks and at most one unfinished
 * block are gathered, written as one batch through the window hooks, and reported as a single
 * message in the conversation. The report doubles as a record, since a later check reads its last
 * line to learn whether a partial file was written. Its wording and line order must therefore stay
 * in step with that check.
 */
#include "app/editor/reply_salvage.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "agent/agent_blocks.h"
#include "agent/agent_markers.h"
#include "agent/agent_paths.h"
#include "ai_panel/chat_send.h"
#include "app/editor/ai_window_hooks.h"
#include "app/editor_state.h"

namespace kelvra {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSalvageFailed = "✕ 文件操作失败: ";

// Compares whole path components, so "/w2/a" is not under "/w". A root "/w/" ends in an empty
// component, which the second test accepts.
bool under(const fs::path& p, const fs::path& root) {
  auto [r, q] = std::mismatch(root.begin(), root.end(), p.begin(), p.end());
  return r == root.end() || (std::next(r) == root.end() && r->empty());  // a trailing separator of the root
}

// The path as the user knows it: relative to the workspace when inside it.
std::string shown_path(const fs::path& p, const fs::path& root) {
  std::error_code ec;
  // The root is tried as given and with links resolved, as a written path may come in either form.
  // If resolving fails the result is empty and must be skipped, because an empty root would match
  // every path.
  for (const fs::path& r : {root, fs::weakly_canonical(root, ec)}) {
    if (!r.empty() && under(p, r)) return p.lexically_relative(r).generic_string();
  }
  return p.string();
}

bool existing_file(const std::optional<fs::path>& root, const std::string& path) {
  auto target = resolve_agent_path(root, path);
  if (!target) return false;  // refused paths are the batch edit's to report
  std::error_code ec;
  // Looks at the link itself, so even a dangling link counts as existing.
  return fs::exists(fs::symlink_status(*target, ec));
}

}  // namespace

bool salvage_file_blocks(EditorState& s, std::size_t index, std::string_view reply) {
  if (reply.find(kMarkerFile) == std::string_view::npos) return false;
  ChatWindowHooks& hooks = chat_window_hooks();
  const std::optional<fs::path> root = hooks.workspace_root(s);
  if (!root) {
    push_message_to(s.ai, index, "[警告] 生成中断：检测到未保存的文件块，但尚未打开工作区文件夹，无法写入。");
    set_full_repaint(s.dirty_rects);
    return true;
  }

  std::vector<FileBlock> blocks = parse_file_blocks(reply);
  std::optional<std::string> partial;
  if (auto open = parse_open_file_block(reply)) {
    // "./a.txt" names the same file as "a.txt": its complete block wins.
    const fs::path open_path = fs::path(open->path).lexically_normal();
    const bool complete_too = std::any_of(blocks.begin(), blocks.end(), [&](const FileBlock& b) {
      return fs::path(b.path).lexically_normal() == open_path;
    });
    if (!complete_too) {
      // Copied before the block is moved from on the next step. The partial block goes in last,
      // which is what lets a refusal drop it with pop_back.
      partial = open->path;
      blocks.push_back(std::move(*open));
    }
  }
  if (blocks.empty()) return false;

  std::vector<std::string> lines{"[警告] 生成中断，已抢救接收到的文件块："};
  // Part of a file must never silently replace the whole of an existing one.
  bool kept = false;
  // The user is asked only when the target exists; a partial file at a new path is written without
  // a question.
  if (partial && existing_file(root, *partial) && !hooks.confirm_partial_overwrite(s, *root / *partial)) {
    blocks.pop_back();
    kept = true;
  }
  if (!blocks.empty()) {
    auto written = hooks.apply_batch_edit(s, blocks);
    if (!written) {
      // A failed batch becomes a line of the report, and its prefix is what salvage_wrote_partial
      // looks for.
      lines.push_back(fmt::format("{}{}", kSalvageFailed, written.error()));
    } else {
      for (const fs::path& p : *written) lines.push_back(fmt::format("✓ 已写入 `{}`", shown_path(p, *root)));
    }
  }
  // Must stay the last line of the report, because salvage_wrote_partial matches it with
  // ends_with.
  if (partial && !kept) lines.push_back(salvaged_partial_line(*partial));
  if (kept)
    lines.push_back(fmt::format("[警告] `{}` 只收到了部分内容，已保留原文件，未写入。", *partial));

  hooks.refresh_file_tree(s);
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) text += '\n';
    text += lines[i];
  }
  push_message_to(s.ai, index, std::move(text));
  set_full_repaint(s.dirty_rects);
  return true;
}

std::string salvaged_partial_line(std::string_view path) {
  return fmt::format("[警告] `{}` 为生成中断时的部分内容，可能不完整，请检查后再使用。", path);
}

bool salvage_wrote_partial(const MessageList& messages, std::size_t reply, std::string_view path) {
  const std::string line = salvaged_partial_line(path);
  // Stops at the next user message, so a report on a later reply that names the same path is not
  // taken for this one.
  for (std::size_t i = reply + 1; i < messages.size() && messages[i].role != MessageRole::User; ++i) {
    const std::string& c = messages[i].content;
    // The report's last line; a report whose batch failed wrote nothing sure.
    if (c.ends_with("\n" + line)) return c.find(kSalvageFailed) == std::string::npos;
  }
  return false;
}

}  // namespace kelvra
