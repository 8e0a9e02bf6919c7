/*
 * Carries out precise edits on workspace files, one after the other. An edit's file is read, its
 * locator is turned into a byte region, the operation is spliced in, and the result is written and
 * recorded for the chat panel. Renames take a separate route: they replace the identifier
 * throughout the target and then walk the workspace for other files that use it. Regions and line
 * offsets hold only for the exact string they were computed from.
 */
#include "agent/ai_agent.h"

#include <sys/stat.h>

#include <algorithm>
#include <fmt/format.h>
#include <system_error>

#include "agent/agent_files.h"
#include "agent/agent_markers.h"
#include "agent/agent_paths.h"
#include "base/text.h"
#include "symbol/confine.h"
#include "core/unicode_text.h"

namespace kelvra {

namespace fs = std::filesystem;

// The dollar sign counts as part of a word, so renaming id leaves $id alone.
bool is_word_char(char32_t c) {
  return c == U'$' || c == U'_' || is_unicode_alphabetic(c) || is_unicode_numeric(c);
}

// A line holds its start, the end of its content and the start of the next line: "a\r\nb" gives 0,
// 1, 3 and 3, 4, 4. Text that ends in a newline gets no extra empty line, and empty text gives no
// lines at all.
std::vector<TextLine> text_lines(std::string_view text) {
  std::vector<TextLine> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.push_back({start, text.size(), text.size()});
      break;
    }
    const std::size_t content_end = nl > start && text[nl - 1] == '\r' ? nl - 1 : nl;
    lines.push_back({start, content_end, nl + 1});
    start = nl + 1;
  }
  return lines;
}

namespace {

// No word character touches [pos, pos + len) of `s`.
bool stands_alone(std::string_view s, std::size_t pos, std::size_t len) {
  std::size_t clen = 0;
  if (pos > 0 && is_word_char(decode_char_at(s, utf8_char_start(s, pos - 1), clen))) return false;
  if (pos + len < s.size() && is_word_char(decode_char_at(s, pos + len, clen))) return false;
  return true;
}

// A region of the text and whether it is made of whole lines.
struct Region {
  std::size_t begin = 0;
  std::size_t end = 0;
  bool whole_lines = false;
  std::size_t first_line = 0;
  std::size_t last_line = 0;
};

// The end lies past the last line's terminator, so deleting the region removes its line break too.
Region line_region(const std::vector<TextLine>& lines, std::size_t first, std::size_t last) {
  return Region{lines[first].begin, lines[last].end, true, first, last};
}

constexpr std::string_view kFnKeywords[] = {"fn ", "def ", "func ", "function ", "sub "};

// Requires the parameter list right after the name, which keeps a search for load from stopping at
// loader(. The angle bracket admits generics such as map<T>(.
bool begins_call(std::string_view rest, bool angle_ok) {
  if (rest.empty()) return false;
  if (rest[0] == '(' || (angle_ok && rest[0] == '<')) return true;
  return trim_white_space_start(rest).starts_with('(');
}

bool is_function_line(std::string_view line, std::string_view name) {
  const std::string_view t = trim_white_space_start(line);
  for (const std::string_view kw : kFnKeywords) {
    if (t.starts_with(kw) && t.substr(kw.size()).starts_with(name))
      return begins_call(t.substr(kw.size() + name.size()), true);
  }
  // Declarations with modifiers in front: "pub async fn", "export function".
  for (const std::string_view kw : kFnKeywords) {
    // In "pub async fn load(" the first loop fails on "pub", while this one finds "fn " at offset
    // 10 and load behind it.
    const std::size_t at = t.find(kw);
    if (at == std::string_view::npos) continue;
    const std::string_view after = t.substr(at + kw.size());
    if (after.starts_with(name) && begins_call(after.substr(name.size()), true)) return true;
  }
  return false;
}

std::size_t leading_white_space_bytes(std::string_view line) {
  return line.size() - trim_white_space_start(line).size();
}

// Returns the index of the function's last line. A def ends before the first nonblank line
// indented no deeper than its header; blank lines do not extend it, so those trailing it stay
// outside. Other functions end on the line where the braces balance, or on the header itself if
// that never happens.
std::size_t function_end(std::string_view text, const std::vector<TextLine>& lines, std::size_t start) {
  const std::string_view head = trim_white_space_start(lines[start].text(text));
  if (head.starts_with("def ") || head.starts_with("async def ")) {
    const std::size_t indent = leading_white_space_bytes(lines[start].text(text));
    std::size_t last = start;
    for (std::size_t j = start + 1; j < lines.size(); ++j) {
      const std::string_view l = lines[j].text(text);
      if (is_blank(l)) continue;
      if (leading_white_space_bytes(l) <= indent) break;
      last = j;
    }
    return last;
  }
  long depth = 0;
  bool opened = false;
  for (std::size_t j = start; j < lines.size(); ++j) {
    for (const char c : lines[j].text(text)) {
      if (c == '{') {
        ++depth;
        opened = true;
      } else if (c == '}') {
        --depth;
      }
    }
    // Before the first opening brace the depth is zero too, so without the flag a header with its
    // brace on the next line would end at once.
    if (opened && depth < 1) return j;
  }
  return start;
}

bool line_has_keyword(std::string_view line, const locator::Keyword& k) {
  if (k.word.empty()) return false;
  std::string folded_line, folded_word;
  std::string_view hay = line, needle = k.word;
  // Word boundaries are tested in the folded line as well, because lowercasing can change byte
  // lengths and a position found there need not fit the original.
  if (k.case_insensitive) {
    folded_line = unicode_to_lower(line);
    folded_word = unicode_to_lower(k.word);
    hay = folded_line;
    needle = folded_word;
  }
  for (std::size_t from = 0;;) {
    const std::size_t at = hay.find(needle, from);
    if (at == std::string_view::npos) return false;
    if (!k.whole_word || stands_alone(hay, at, needle.size())) return true;
    from = at + needle.size();
  }
}

Result<Region> locate(std::string_view text, const std::vector<TextLine>& lines, const EditLocator& where) {
  if (const auto* l = std::get_if<locator::Lines>(&where)) {
    // Line numbers are 1-based with both ends included: 2-3 becomes indexes 1 and 2. An empty file
    // has no lines, so every range fails there.
    if (l->start < 1 || l->start > l->end || l->end > lines.size())
      return fail(fmt::format("行号范围无效: {}-{}", l->start, l->end));
    return line_region(lines, l->start - 1, l->end - 1);
  }
  if (const auto* s = std::get_if<locator::Snippet>(&where)) {
    // The first match counts, byte for byte and across line breaks. An empty snippet matches at
    // offset 0 with an empty region, even in an empty text.
    const std::size_t at = text.find(s->code);
    if (at == std::string_view::npos) return fail("未找到代码片段: " + s->code);
    return Region{at, at + s->code.size(), false, 0, 0};
  }
  if (const auto* f = std::get_if<locator::Fn>(&where)) {
    for (std::size_t k = 0; k < lines.size(); ++k)
      if (is_function_line(lines[k].text(text), f->name)) return line_region(lines, k, function_end(text, lines, k));
    return fail("未找到函数定义: " + f->name);
  }
  const auto& kw = std::get<locator::Keyword>(where);
  for (std::size_t k = 0; k < lines.size(); ++k) {
    if (!line_has_keyword(lines[k].text(text), kw)) continue;
    // The context is cut at both ends of the file: a hit at index 1 of 10 lines with context 3
    // gives indexes 0 to 4.
    const std::size_t first = k - std::min<std::uint64_t>(k, kw.context);
    const std::size_t last = static_cast<std::size_t>(std::min<std::uint64_t>(lines.size() - 1, k + kw.context));
    return line_region(lines, first, last);
  }
  return fail("未找到关键词: " + kw.word);
}

// In a file whose lines end in CR LF, content that takes the place of whole
// lines gets a carriage return before each bare line feed. A snippet is a
// byte range the model quoted: its content goes in exactly as written.
std::string with_file_line_ends(std::string_view content, bool crlf) {
  std::string out;
  out.reserve(content.size());
  for (std::size_t i = 0; i < content.size(); ++i) {
    if (crlf && content[i] == '\n' && (i == 0 || content[i - 1] != '\r')) out += '\r';
    out += content[i];
  }
  return out;
}

// The new text. Content put next to whole lines gets a line terminator
// where it would otherwise run into the neighbouring line.
std::string apply_operation(std::string_view text, const std::vector<TextLine>& lines, const Region& r,
                            const EditOp& op) {
  const bool crlf = !lines.empty() && lines.front().terminator(text) == "\r\n";
  const bool convert = crlf && r.whole_lines;
  const std::string_view file_eol = crlf ? "\r\n" : "\n";
  // For a snippet region the line indexes mean nothing and the list may even be empty, so no line
  // is looked up.
  const std::string_view region_eol = r.whole_lines ? lines[r.last_line].terminator(text) : std::string_view();
  const auto needs_eol = [](const std::string& c) { return !c.empty() && !c.ends_with('\n'); };
  const auto splice = [&](std::size_t begin, std::size_t end, std::string_view middle) {
    std::string out;
    out.reserve(text.size() - (end - begin) + middle.size());
    out.append(text.substr(0, begin));
    out.append(middle);
    out.append(text.substr(end));
    return out;
  };

  if (std::holds_alternative<edit_op::Delete>(op)) return splice(r.begin, r.end, "");
  if (const auto* rep = std::get_if<edit_op::Replace>(&op)) {
    std::string content = with_file_line_ends(rep->content, convert);
    // Replacing a last line that has no terminator adds none. Empty content gets none either, so
    // replacing whole lines with nothing removes them.
    if (r.whole_lines && !region_eol.empty() && needs_eol(content)) content += region_eol;
    return splice(r.begin, r.end, content);
  }
  const auto& ins = std::get<edit_op::Insert>(op);
  std::string content = with_file_line_ends(ins.content, convert);
  if (!ins.after) {
    if (r.whole_lines && needs_eol(content)) {
      const std::string_view first_eol = lines[r.first_line].terminator(text);
      content += first_eol.empty() ? file_eol : first_eol;
    }
    return splice(r.begin, r.begin, content);
  }
  if (r.whole_lines && !content.empty()) {
    if (region_eol.empty()) content.insert(0, file_eol);  // the region is the last line and has no terminator
    else if (needs_eol(content)) content += region_eol;
  }
  return splice(r.end, r.end, content);
}

// Writes a changed file and gives the chat panel its card.
Result<void> write_changed_file(AgentEditorHost& editor, const fs::path& file, std::string_view card_path,
                                std::string_view before, std::string_view after) {
  // The change is recorded only once the write has succeeded, so a failed write leaves no card.
  if (auto r = write_workspace_file(file, after); !r) return r;
  editor.record_file_change(card_path, before, after);
  return {};
}

bool skipped_folder(const std::string& name) {
  static constexpr std::string_view kSkipped[] = {".git", "venv", "dist", ".venv", "build",
                                                  "target", "__pycache__", "node_modules"};
  return name.starts_with('.') || std::ranges::find(kSkipped, name) != std::end(kSkipped);
}

struct RelatedFile {
  fs::path path;
  std::string text;
};

// The other files of the workspace that mention the old name, renamed and
// written. Depth first, folders popped last first; links are not followed
// (a link pointing out would take the write outside, one pointing inside
// names a file the walk meets anyway). Unreadable or unwritable files are
// skipped without a word.
std::vector<RelatedFile> rename_in_related_files(AgentEditorHost& editor, const fs::path& root,
                                                 const fs::path& target, std::string_view old_name,
                                                 std::string_view new_name) {
  std::vector<RelatedFile> related;
  std::vector<fs::path> folders{root};
  std::size_t counted = 0;
  while (!folders.empty()) {
    const fs::path folder = folders.back();
    folders.pop_back();
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) continue;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      const fs::path path = it->path();
      struct stat st{};
      const bool known = ::lstat(path.c_str(), &st) == 0;
      if (known && S_ISDIR(st.st_mode)) {
        if (!skipped_folder(path.filename().string())) folders.push_back(path);
        continue;
      }
      // Entries that are not folders count even if they are skipped below, so the limit bounds the
      // walk, not the renames. Reaching it returns the files renamed so far as a normal result.
      if (counted == kRenameWalkFileLimit) return related;
      ++counted;
      // The caller has already renamed the target. Paths are compared as spelled, so root and
      // target must come in the same form.
      if (!known || !S_ISREG(st.st_mode) || path == target) continue;
      if (st.st_size < 1 || static_cast<std::uint64_t>(st.st_size) > kRenameFileSizeLimit) continue;
      auto file = open_regular_file(path);
      if (!file) continue;
      auto text = read_descriptor(file->get(), static_cast<std::size_t>(st.st_size), kRenameFileSizeLimit);
      if (!text || !utf8_valid(*text)) continue;
      RenameOutcome renamed = rename_identifier(*text, old_name, new_name);
      if (renamed.count == 0) continue;
      const std::string card = path.lexically_relative(root).generic_string();
      if (!write_changed_file(editor, path, card, *text, renamed.text)) continue;
      related.push_back(RelatedFile{path, std::move(renamed.text)});
    }
  }
  return related;
}

// Takes only the name from the locator: a keyword's context, case and whole-word settings play no
// part. The target is written before the walk, so if it lacks the name or cannot be written, no
// other file is touched.
Result<void> apply_rename(AgentEditorHost& editor, const fs::path& root, const PreciseEdit& edit,
                          const fs::path& target, const std::string& before, std::vector<fs::path>& written) {
  std::string_view old_name;
  if (const auto* f = std::get_if<locator::Fn>(&edit.locator)) old_name = f->name;
  else if (const auto* k = std::get_if<locator::Keyword>(&edit.locator)) old_name = k->word;
  else return fail("重命名操作需配合函数名（fn）或关键词（keyword）定位使用");
  const std::string& new_name = std::get<edit_op::Rename>(edit.op).new_name;

  RenameOutcome renamed = rename_identifier(before, old_name, new_name);
  if (renamed.count == 0) return fail(fmt::format("未在 {} 中找到标识符 {}", target.string(), old_name));
  if (auto r = write_changed_file(editor, target, edit.path, before, renamed.text); !r) return r;

  const auto related = rename_in_related_files(editor, root, target, old_name, new_name);
  for (const auto& file : related) editor.reload_open_document(file.path, file.text);
  if (!related.empty())
    editor.set_status_message(fmt::format("已重命名 {} → {}（同步更新 {} 个关联文件）", old_name, new_name, related.size()));
  else
    editor.set_status_message(fmt::format("已重命名 {} → {}（共 {} 处）", old_name, new_name, renamed.count));
  for (const auto& file : related) written.push_back(file.path);
  written.push_back(target);
  return {};
}

}  // namespace

// Replaces only occurrences that stand alone: id to key turns "id idx id" into "key idx key" with
// a count of 2. Neighbours are looked up in the original text, so earlier replacements do not
// affect later checks.
RenameOutcome rename_identifier(std::string_view text, std::string_view old_name, std::string_view new_name) {
  // An empty name would match at the same position forever. An unchanged name reports 0, so
  // callers write nothing.
  if (old_name.empty() || old_name == new_name) return {std::string(text), 0};
  RenameOutcome out;
  out.text.reserve(text.size());
  std::size_t pos = 0;
  for (std::size_t at; (at = text.find(old_name, pos)) != std::string_view::npos; pos = at + old_name.size()) {
    out.text.append(text.substr(pos, at - pos));
    if (stands_alone(text, at, old_name.size())) {
      out.text.append(new_name);
      ++out.count;
    } else {
      out.text.append(old_name);
    }
  }
  out.text.append(text.substr(pos));
  return out;
}

Result<std::vector<fs::path>> apply_precise_edits(AgentEditorHost& editor, const std::vector<PreciseEdit>& edits) {
  const std::size_t remembered_tab = editor.active_tab();
  const std::optional<fs::path> workspace = editor.workspace_root();
  std::vector<fs::path> written;
  for (const PreciseEdit& edit : edits) {
    auto file = resolve_agent_path(workspace, edit.path, AgentPathUse::Write);
    if (!file) return std::unexpected(file.error());
    auto read = read_utf8_file_if_exists(*file);
    if (!read) return std::unexpected(read.error());
    // A file that does not exist counts as empty text, in which line, function and keyword
    // locators find nothing.
    const std::string before = read->value_or(std::string());

    if (std::holds_alternative<edit_op::Rename>(edit.op)) {
      auto root = canonical_path(*workspace);
      if (!root) return fail("工作区路径无效: " + root.error().message, root.error().code);
      if (auto r = apply_rename(editor, *root, edit, *file, before, written); !r) return std::unexpected(r.error());
      continue;
    }
    const auto lines = text_lines(before);
    auto region = locate(before, lines, edit.locator);
    if (!region) return std::unexpected(region.error());
    const std::string after = apply_operation(before, lines, *region, edit.op);
    if (auto r = write_changed_file(editor, *file, edit.path, before, after); !r) return std::unexpected(r.error());
    written.push_back(*file);
  }
  // The tab is remembered by index, so it is reactivated only if that index still exists.
  if (remembered_tab < editor.tab_count()) editor.activate_tab(remembered_tab);
  return written;
}

}  // namespace kelvra
