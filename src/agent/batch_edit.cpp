/*
 * Works in two phases. apply_batch_edit first walks the blocks in order, loads each target once
 * into a map and computes the new text there, so a later block on the same path sees what an
 * earlier one left. After the confirmation it changes the disk from the final state of each path,
 * not block by block. The steps share one list of Undo records, which roll_back replays in reverse
 * when a step fails. The host's tabs and file cards are updated last, block by block, once the
 * disk work is over.
 */
#include "agent/batch_edit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <fmt/format.h>
#include <map>
#include <set>
#include <variant>

#include "agent/agent_files.h"
#include "agent/agent_markers.h"
#include "agent/agent_paths.h"
#include "base/text.h"
#include "platform/os/atomic_file.h"
#include "symbol/confine.h"

namespace kelvra {

namespace fs = std::filesystem;

// Only the emptiness of the two fields decides: content alone writes, both replace, a snippet
// alone deletes the file, and neither writes. White space counts as empty, so a snippet whose
// content is just a line feed is a Delete of the whole file, not a removal of the snippet.
FileBlockKind file_block_kind(const FileBlock& block) {
  const bool content = !is_blank(block.content);
  const bool snippet = !is_blank(block.snippet);
  if (content) return snippet ? FileBlockKind::Replace : FileBlockKind::Write;
  return snippet ? FileBlockKind::Delete : FileBlockKind::Write;
}

namespace {

// A missing final line feed makes no difference: "a\nb" and "a\nb\n" both count 2, and an empty
// text counts 0.
std::size_t line_count(std::string_view text) { return text_lines(text).size(); }

std::string list_line(const FileBlock& b) {
  switch (file_block_kind(b)) {
    case FileBlockKind::Write:
      return fmt::format("• 新建 `{}`（{} 行）\n", b.path, line_count(b.content));
    case FileBlockKind::Replace:
      return fmt::format("• 修改 `{}`（替换 {} 行 → {} 行）\n", b.path, line_count(b.snippet), line_count(b.content));
    case FileBlockKind::Delete:
      return fmt::format("• 删除 `{}`\n", b.path);
  }
  return {};
}

// Measured in bytes as the length lost by trimming, so a line of nothing but white space counts in
// full.
std::size_t leading_white_space(std::string_view line) { return line.size() - trim_white_space_start(line).size(); }

// Smallest leading white-space byte count over the non-blank lines.
std::size_t common_indent(const std::vector<std::string_view>& lines) {
  // SIZE_MAX marks that no non-blank line has been seen; it turns into 0 at the end, so blank
  // input asks for no indentation.
  std::size_t best = SIZE_MAX;
  for (const std::string_view l : lines)
    if (!is_blank(l)) best = std::min(best, leading_white_space(l));
  return best == SIZE_MAX ? 0 : best;
}

// Up to `n` characters of the line's leading white space removed.
std::string_view drop_indent(std::string_view line, std::size_t n) {
  // `n` counts characters while `pos` and `ws` count bytes, since a white-space character may be
  // several bytes long. The bound `ws` keeps text from being cut: four characters off "  x"
  // removes the two spaces and leaves "x".
  const std::size_t ws = leading_white_space(line);
  std::size_t pos = 0;
  for (std::size_t i = 0; i < n && pos < ws; ++i) {
    std::size_t len = 1;
    decode_char_at(line, pos, len);
    pos += len;
  }
  return line.substr(pos);
}

// The views point into `text`, so the caller must keep that buffer alive while it uses them.
std::vector<std::string_view> line_texts(std::string_view text) {
  std::vector<std::string_view> out;
  for (const TextLine& l : text_lines(text)) out.push_back(l.text(text));
  return out;
}

// Needed beyond text_lines, which takes just one terminator off: the line "a\r\r\n" still ends in
// "\r" there.
std::string_view strip_line_end(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  return line;
}

}  // namespace

// Paths are compared as the blocks spell them, before they are resolved, so "a.txt" and "./a.txt"
// count as two files and bring up the question.
std::optional<BatchConfirmation> batch_confirmation(const std::vector<FileBlock>& blocks) {
  std::set<fs::path> distinct;
  bool deletes = false;
  std::string list;
  for (const FileBlock& b : blocks) {
    distinct.insert(fs::path(b.path));
    deletes = deletes || file_block_kind(b) == FileBlockKind::Delete;
    list += list_line(b);
  }
  // Several blocks on one path without a deletion run unasked.
  if (distinct.size() < 2 && !deletes) return std::nullopt;
  return BatchConfirmation{
      "[批量编辑确认] AI 请求执行以下编辑，请在弹出的确认对话框中决定：\n\n" + list,
      "批量编辑确认",
      fmt::format("AI 即将执行以下批量编辑（{} 个文件{}）：\n\n{}\n确认执行？", distinct.size(),
                  deletes ? "，含删除操作" : "", list),
  };
}

// Tries a byte-exact match first and falls back to comparing trimmed lines. The fallback needs a
// snippet of at least one line, because it later reads the last line of the matched region; the
// batch meets this by choosing Replace only for a non-blank snippet.
Result<std::string> replace_snippet(std::string_view text, std::string_view snippet, std::string_view content) {
  // An empty snippet is kept out because find would report it at offset 0. This path takes the
  // first occurrence even if there are more, and inserts `content` as it is, without re-indenting.
  if (const std::size_t at = text.find(snippet); !snippet.empty() && at != std::string_view::npos)
    return std::string(text.substr(0, at)).append(content).append(text.substr(at + snippet.size()));

  std::vector<std::string_view> want;
  for (const std::string_view l : line_texts(snippet)) want.push_back(trim_white_space(l));
  const std::vector<TextLine> lines = text_lines(text);
  if (want.size() > lines.size()) return fail("无法找到要替换的代码片段（search 比文件还长）");

  std::vector<std::size_t> hits;
  // `first` is the candidate's top line. With 5 lines and a 2-line snippet it runs from 0 to 3, so
  // `first + k` stays inside `lines`.
  for (std::size_t first = 0; first + want.size() <= lines.size(); ++first) {
    bool same = true;
    for (std::size_t k = 0; same && k < want.size(); ++k)
      same = trim_white_space(strip_line_end(lines[first + k].text(text))) == want[k];
    if (same) hits.push_back(first);
  }
  if (hits.empty()) return fail("无法找到要替换的代码片段（忽略空白差异后仍无匹配）");
  // Unlike the exact match, a loose match must be unique, since ignoring indentation makes it
  // easier to hit the wrong place.
  if (hits.size() > 1) return fail(fmt::format("search 片段命中 {} 处，请补充上下文使其唯一", hits.size()));

  const std::size_t first = hits.front(), last = first + want.size() - 1;
  std::vector<std::string_view> region;
  for (std::size_t i = first; i <= last; ++i) region.push_back(strip_line_end(lines[i].text(text)));
  // Both counts are made signed before the subtraction so that the result can go below zero. A
  // region indented by 8 with a snippet indented by 4 gives 4, added to each non-blank content
  // line; 2 against 4 gives -2, so up to two characters come off.
  const long delta = static_cast<long>(common_indent(region)) - static_cast<long>(common_indent(line_texts(snippet)));
  // Added indentation follows the first non-blank line of the region: tabs if it starts with one,
  // otherwise spaces.
  char indent_char = ' ';
  for (const std::string_view l : region) {
    if (is_blank(l)) continue;
    if (l.front() == '\t') indent_char = '\t';
    break;
  }
  // One "\r\n" anywhere in the text is enough to join the new lines with "\r\n".
  const std::string_view eol = text.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
  std::string replacement;
  bool first_line = true;
  for (const std::string_view l : line_texts(content)) {
    // The line end goes between lines and not after the last one, because the region's own final
    // terminator is kept below.
    if (!first_line) replacement += eol;
    first_line = false;
    // A blank content line keeps its line break but loses its white space, so no trailing
    // indentation is written.
    if (is_blank(l)) continue;
    if (delta > 0) {
      replacement.append(static_cast<std::size_t>(delta), indent_char).append(l);
    } else {
      replacement += drop_indent(l, static_cast<std::size_t>(-delta));
    }
  }
  const std::size_t begin = lines[first].begin;
  // The cut ends before the terminator of the last matched line, which therefore survives in the
  // remaining text.
  const std::size_t end = lines[last].begin + region.back().size();
  return std::string(text.substr(0, begin)).append(replacement).append(text.substr(end));
}

std::string permanent_delete_note(const fs::path& path) {
  return fmt::format("已永久删除（回收站不可用）：`{}`", path.string());
}

namespace {

Result<void> real_write(const fs::path& path, std::string_view bytes) {
  return platform::os::write_file_atomically(path, bytes);
}

}  // namespace

// The default `ops` argument of apply_batch_edit is built here, so a caller that passes none gets
// the real disk steps.
BatchFileOps::BatchFileOps() : write(real_write), trash(platform::os::move_to_recycle_bin_item) {}

namespace {

// What the batch knows of one target before it changes anything.
struct Target {
  // Selects the undo of a write: put old bytes back, or remove a file the batch created.
  bool existed = false;
  std::string disk_bytes;            // the file's bytes before the batch (rollback)
  std::optional<std::string> text;   // current text as the blocks see it; none: absent
};

struct Planned {
  fs::path resolved;
  FileBlockKind kind = FileBlockKind::Write;
  std::string before_text;                   // write blocks: the text the block saw
  // The text after this block alone; a later block on the same path may change it again before it
  // reaches the disk.
  std::string new_text;
  std::optional<std::string> cached_text;    // delete blocks: for the delete-undo entry
};

// The text of a file on disk, none when it does not exist. Anything that is
// not a regular file of UTF-8 text without zero bytes is refused untouched.
Result<std::optional<std::string>> read_target(const fs::path& file) {
  // Three outcomes: an error refuses the file, an empty optional says it is absent, and a value is
  // its text. stat follows links, so a link to a regular file is read through.
  struct stat st{};
  if (::stat(file.c_str(), &st) != 0) {
    // Only a missing file counts as absent; a failure such as a denied permission must not be
    // taken for a new file.
    if (errno == ENOENT) return std::nullopt;
    return fail(fmt::format("读取文件 {} 失败: {}", file.string(), errno_text(errno)), errno);
  }
  const auto not_text = [&] { return fail(fmt::format("{}: 不是文本文件，未修改", file.string())); };
  if (!S_ISREG(st.st_mode)) return not_text();
  auto handle = open_regular_file(file);
  if (!handle) return fail(fmt::format("读取文件 {} 失败: {}", file.string(), handle.error().message));
  auto bytes = read_descriptor(handle->get(), static_cast<std::size_t>(st.st_size), SIZE_MAX);
  if (!bytes) return fail(fmt::format("读取文件 {} 失败: {}", file.string(), errno_text(EIO)), EIO);
  // A zero byte is valid UTF-8, so it needs its own test.
  if (!utf8_valid(*bytes) || bytes->find('\0') != std::string::npos) return not_text();
  return bytes;
}

// Cached for the delete-undo entry: an open document's text, else the file
// when it is readable text; folders and the rest cache nothing.
std::optional<std::string> delete_cache(const BatchEditHost& host, const fs::path& entry) {
  // The open document comes first so that unsaved changes can be brought back. lstat then rules
  // out links, which read_target would follow.
  if (auto open = host.open_document_text(entry)) return open;
  struct stat st{};
  if (::lstat(entry.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  auto text = read_target(entry);
  if (!text || !*text) return std::nullopt;
  return std::move(**text);
}

// Looks at the entry itself, so a link whose target is gone still exists and can be deleted.
bool entry_exists(const fs::path& p) {
  struct stat st{};
  return ::lstat(p.c_str(), &st) == 0;
}

// One change made on disk, with how to take it back.
struct Undo {
  // The kind decides which of the fields below are filled. `path` is set for each kind, as
  // roll_back names it when the step cannot be undone.
  enum Kind { Rewrite, RemoveFile, RemoveDir, FromTrash, FromAside } kind;
  fs::path path;
  std::string bytes;                     // Rewrite
  platform::os::TrashedItem trashed;     // FromTrash
  fs::path aside;                        // FromAside
};

Result<void> take_back(const Undo& u, const BatchFileOps& ops) {
  switch (u.kind) {
    case Undo::Rewrite:
      return ops.write(u.path, u.bytes);
    case Undo::RemoveFile:
      // A file that is already gone is the wanted end state, so ENOENT counts as success.
      if (::unlink(u.path.c_str()) != 0 && errno != ENOENT) return fail(errno_text(errno), errno);
      return {};
    case Undo::RemoveDir:
      // rmdir removes only an empty folder. One that meanwhile holds something else stays and is
      // reported.
      if (::rmdir(u.path.c_str()) != 0 && errno != ENOENT) return fail(errno_text(errno), errno);
      return {};
    case Undo::FromTrash:
      return platform::os::restore_from_recycle_bin(u.trashed);
    case Undo::FromAside:
      // RENAME_NOREPLACE makes the rename fail if something new has appeared at the old path,
      // instead of overwriting it.
      if (::renameat2(AT_FDCWD, u.aside.c_str(), AT_FDCWD, u.path.c_str(), RENAME_NOREPLACE) != 0)
        return fail(errno_text(errno), errno);
      return {};
  }
  return {};
}

// Takes back every change, newest first; the error names what stays changed.
std::unexpected<Error> roll_back(const std::vector<Undo>& done, const BatchFileOps& ops, Error cause) {
  std::vector<std::string> stuck;
  // Reverse order matters: a file created in a new folder has to go before rmdir can remove that
  // folder. One failure does not stop the remaining steps.
  for (auto it = done.rbegin(); it != done.rend(); ++it)
    if (!take_back(*it, ops)) stuck.push_back(it->path.string());
  if (!stuck.empty()) {
    std::string names;
    for (const std::string& s : stuck) names += (names.empty() ? "" : "、") + s;
    cause.message += fmt::format("（未能恢复，以下文件仍被修改：{}）", names);
  }
  return std::unexpected(std::move(cause));
}

// Creates the missing folders of `folder`, outermost first, noting each.
Result<void> make_folders(const fs::path& folder, std::vector<Undo>& done) {
  // Collected from the inside out: for /w/a/b where only /w exists the list is b, a, and the
  // reversed loop below creates a before b.
  std::vector<fs::path> missing;
  for (fs::path p = folder; !p.empty() && !entry_exists(p); p = p.parent_path()) {
    missing.push_back(p);
    // A root path is its own parent, so climbing further would repeat it.
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0777) != 0 && errno != EEXIST)
      return fail(fmt::format("创建目录 {} 失败: {}", it->string(), errno_text(errno)), errno);
    // Noted right after each mkdir, so that a failure on a deeper folder still takes back the
    // outer ones.
    done.push_back({Undo::RemoveDir, *it, {}, {}, {}});
  }
  return {};
}

// Takes `entry` out of the workspace: to the trash, or, for one file or link
// the trash cannot take, aside under a temporary name in its own folder
// until the whole batch has landed.
Result<void> remove_entry(const fs::path& entry, const BatchFileOps& ops, std::vector<Undo>& done,
                          std::vector<fs::path>& aside_files) {
  auto trashed = ops.trash(entry);
  if (trashed) {
    done.push_back({Undo::FromTrash, entry, {}, *trashed, {}});
    return {};
  }
  struct stat st{};
  const bool folder = ::lstat(entry.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  // A folder is not set aside, because the final clean-up uses unlink, which does not remove
  // folders. The error gives the trash's own reason.
  if (folder) return fail(fmt::format("删除文件 {} 失败: {}", entry.string(), trashed.error().message));
  // Staying in the same folder keeps this a plain rename, which can be reversed the same way.
  const fs::path aside = platform::os::atomic_temp_path(entry);
  if (::renameat2(AT_FDCWD, entry.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) != 0)
    return fail(fmt::format("删除文件 {} 失败: {}", entry.string(), errno_text(errno)), errno);
  done.push_back({Undo::FromAside, entry, {}, {}, aside});
  aside_files.push_back(aside);
  return {};
}

}  // namespace

// Up to the confirmation a failure simply returns, as the disk is untouched; from the first
// make_folders on, errors go through roll_back. An empty block list asks nothing and returns an
// empty outcome.
Result<BatchEditOutcome> apply_batch_edit(BatchEditHost& host, const std::vector<FileBlock>& blocks,
                                          const BatchFileOps& ops) {
  const std::optional<fs::path> root = host.workspace_root();

  // Everything is worked out before anything changes.
  std::map<fs::path, Target> targets;
  std::vector<fs::path> write_order;  // distinct written paths, first appearance
  std::vector<Planned> plan;
  for (const FileBlock& b : blocks) {
    Planned p;
    p.kind = file_block_kind(b);
    const AgentPathUse use = p.kind == FileBlockKind::Delete ? AgentPathUse::Delete : AgentPathUse::Write;
    auto resolved = resolve_agent_path(root, b.path, use);
    if (!resolved) return std::unexpected(resolved.error());
    p.resolved = *resolved;

    auto found = targets.find(p.resolved);
    if (found == targets.end()) {
      Target t;
      if (p.kind == FileBlockKind::Delete) {
        t.existed = entry_exists(p.resolved);
        t.text = delete_cache(host, p.resolved);
      } else {
        auto disk = read_target(p.resolved);
        if (!disk) return std::unexpected(disk.error());
        t.existed = disk->has_value();
        if (*disk) t.disk_bytes = **disk;
        // Snippets are matched against the open document, unsaved changes included, while
        // `disk_bytes` keeps what the file itself held for the rollback.
        t.text = host.open_document_text(p.resolved);
        if (!t.text) t.text = *disk;
      }
      found = targets.emplace(p.resolved, std::move(t)).first;
    }
    Target& t = found->second;
    p.before_text = t.text.value_or("");
    switch (p.kind) {
      case FileBlockKind::Write:
        p.new_text = b.content;
        break;
      case FileBlockKind::Replace: {
        // An absent file, or one deleted by an earlier block, is matched as an empty text. That
        // has no lines, so the replacement fails instead of creating a file.
        auto replaced = replace_snippet(t.text.value_or(""), b.snippet, b.content);
        if (!replaced) return fail(fmt::format("{}: {}", p.resolved.string(), replaced.error().message));
        p.new_text = std::move(*replaced);
        break;
      }
      case FileBlockKind::Delete:
        p.cached_text = t.text;
        // Later blocks now see the path as absent, and the write loop skips it unless one of them
        // sets a text again.
        t.text.reset();
        break;
    }
    if (p.kind != FileBlockKind::Delete) {
      t.text = p.new_text;
      if (std::ranges::find(write_order, p.resolved) == write_order.end()) write_order.push_back(p.resolved);
    }
    plan.push_back(std::move(p));
  }

  // Asked after planning, so a batch with a bad path or an unmatched snippet fails before the user
  // sees a question.
  if (auto ask = batch_confirmation(blocks)) {
    host.post_pending_confirmation(ask->chat_text);
    if (!host.confirm_yes_no(ask->caption, ask->box_text)) return fail("用户取消了本次批量编辑");
  }

  // Writes first, deletions last; each step noted so a failure can be taken back.
  std::vector<Undo> done;
  std::vector<fs::path> aside_files;
  BatchEditOutcome outcome;
  for (const fs::path& file : write_order) {
    // Each path is written once with its final text: two replacements in one file give one write
    // and one undo record.
    const Target& t = targets.at(file);
    if (!t.text) continue;  // deleted by a later block: only the deletion happens
    if (auto made = make_folders(file.parent_path(), done); !made) return roll_back(done, ops, made.error());
    if (auto w = ops.write(file, *t.text); !w)
      return roll_back(done, ops, Error(fmt::format("写入文件 {} 失败: {}", file.string(), w.error().message),
                                        w.error().code));
    // Recorded only after the write succeeded, which relies on a failed atomic write leaving the
    // old file in place.
    if (t.existed) {
      done.push_back({Undo::Rewrite, file, t.disk_bytes, {}, {}});
    } else {
      done.push_back({Undo::RemoveFile, file, {}, {}, {}});
    }
  }
  // Keeps two Delete blocks on one path from removing it twice.
  std::set<fs::path> removed;
  for (const Planned& p : plan) {
    if (p.kind != FileBlockKind::Delete || removed.contains(p.resolved)) continue;
    if (targets.at(p.resolved).text) continue;  // written again by a later block
    removed.insert(p.resolved);
    if (!entry_exists(p.resolved)) continue;  // nothing there: counts as deleted
    // remove_entry does not return which way it took; a longer `aside_files` shows that the trash
    // was not used.
    const std::size_t aside_before = aside_files.size();
    if (auto r = remove_entry(p.resolved, ops, done, aside_files); !r) return roll_back(done, ops, r.error());
    if (aside_files.size() > aside_before) outcome.permanently_deleted.push_back(p.resolved);
  }
  // The batch has landed: what was set aside goes for good. A leftover (the
  // unlink failing) has a temporary-file name that later writes tidy away.
  for (const fs::path& aside : aside_files) ::unlink(aside.c_str());

  // Read before the loop, since showing written files brings other tabs forward.
  const std::size_t tab = host.active_tab();
  for (std::size_t i = 0; i < plan.size(); ++i) {
    const Planned& p = plan[i];
    if (p.kind == FileBlockKind::Delete) {
      host.mark_deleted(p.resolved, p.cached_text);
      host.set_status_message("已删除文件: " + p.resolved.string());
    } else {
      // The index fits both lists because planning adds exactly one entry per block. The card gets
      // the path as the agent wrote it, the other calls the resolved one.
      host.record_file_change(blocks[i].path, p.before_text, p.new_text);
      host.show_written_text(p.resolved, p.new_text);
      host.set_status_message("已写入文件: " + p.resolved.string());
    }
    outcome.paths.push_back(p.resolved);
  }
  // The remembered index is used only if that many tabs still exist.
  if (tab < host.tab_count()) host.activate_tab(tab);
  return outcome;
}

}  // namespace kelvra
