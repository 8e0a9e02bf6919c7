/*
 * Keeps the list of recently opened workspaces and moves it between memory and a line-based JSON
 * file. The reader is not a general JSON parser: it relies on format_recent_projects putting one
 * key on each line and each closing brace on its own. load_recent_projects reads, prunes and
 * writes back. remember_recent_project changes only the list in memory, so write_recent_projects
 * must follow to keep the change.
 */
#include "app/recent_projects.h"

#include <charconv>
#include <chrono>
#include <system_error>
#include <vector>

#include "app/config_files.h"
#include "base/text.h"
#include "platform/os/atomic_file.h"

namespace kelvra {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kFileName = "recent_projects.json";

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  // The views point into text, which must outlive them. Text that ends in a line feed yields one
  // more, empty line.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == text.size()) break;
    start = end + 1;
  }
  return lines;
}

std::optional<std::uint64_t> parse_seconds(std::string_view t) {
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  std::uint64_t v = 0;
  // The whole value must be digits after one optional plus: +5 gives 5, while -1, 12x and a lone +
  // are refused.
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec != std::errc() || p != t.data() + t.size()) return std::nullopt;
  return v;
}

// A time too far in the future for the clock is treated as unreadable.
std::optional<WallTime> time_from_seconds(std::uint64_t secs) {
  constexpr std::uint64_t kMax = std::chrono::duration_cast<std::chrono::seconds>(WallTime::duration::max()).count();
  // Tested before the conversion below, which would overflow the clock's duration for a larger
  // value.
  if (secs > kMax) return std::nullopt;
  return WallTime{} + std::chrono::seconds(secs);
}

bool has_text_beyond_brackets(std::string_view text) {
  for (char c : text)
    if (c != '[' && c != ']' && c != ' ' && c != '\t' && c != '\r' && c != '\n') return true;
  return false;
}

}  // namespace

std::string json_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Line feeds must be escaped: a raw one would split a value over two lines and the line-by-line
  // reader would lose it.
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out += c;
    }
  }
  return out;
}

std::optional<std::string> parse_json_string_value(std::string_view line) {
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view rest = trim_white_space(line.substr(colon + 1));
  const std::size_t first = rest.find('"');
  if (first == std::string_view::npos) return std::nullopt;
  // The last quote ends the value, so escaped quotes inside are kept and a trailing comma is
  // ignored: "path": "/a\"b", gives /a"b.
  const std::size_t last = rest.rfind('"');
  if (last == std::string_view::npos || last <= first) return std::nullopt;
  const std::string_view inner = rest.substr(first + 1, last - first - 1);
  std::string out;
  for (std::size_t i = 0; i < inner.size(); ++i) {
    if (inner[i] != '\\') {
      out += inner[i];
      continue;
    }
    if (++i == inner.size()) break;
    switch (inner[i]) {
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      default: out += inner[i];
    }
  }
  return out;
}

std::string format_recent_projects(const RecentProjects& list) {
  std::string out = "[\n";
  for (std::size_t i = 0; i < list.entries.size(); ++i) {
    const RecentProject& e = list.entries[i];
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(e.last_opened.time_since_epoch()).count();
    out += "  {\n";
    out += "    \"name\": \"" + json_escape(e.name) + "\",\n";
    out += "    \"path\": \"" + json_escape(e.path) + "\",\n";
    out += "    \"last_opened\": " + std::to_string(secs < 0 ? 0 : secs) + "\n";
    // Only the last entry goes without a comma; an empty list comes out as the two brackets on
    // separate lines.
    out += i + 1 < list.entries.size() ? "},\n" : "}\n";
  }
  out += "]";
  return out;
}

std::deque<RecentProject> parse_recent_projects(std::string_view text, WallTime now) {
  std::deque<RecentProject> out;
  std::optional<std::string> name, path;
  std::optional<WallTime> time;
  for (std::string_view raw : split_lines(text)) {
    const std::string_view line = trim_white_space(raw);
    if (line.size() >= 6 && line.starts_with("\"name\"")) {
      if (auto v = parse_json_string_value(line)) name = std::move(v);
    } else if (line.starts_with("\"path\"")) {
      if (auto v = parse_json_string_value(line)) path = std::move(v);
    } else if (line.size() > 12 && line.starts_with("\"last_opened\"")) {
      // Without a colon, find returns npos, npos + 1 wraps to 0, and the whole line then fails to
      // parse as a number, leaving time unset.
      std::string_view value = trim_white_space(line.substr(line.find(':') + 1));
      while (!value.empty() && value.back() == ',') value.remove_suffix(1);
      if (auto secs = parse_seconds(value))
        if (auto t = time_from_seconds(*secs)) time = t;
    } else if (line == "}" || line == "},") {
      // An entry needs both name and path; the resets keep a half-read entry from lending its
      // fields to the next.
      if (name && path) out.push_back(RecentProject{std::move(*name), std::move(*path), time.value_or(now)});
      name.reset();
      path.reset();
      time.reset();
    }
  }
  return out;
}

RecentProjects load_recent_projects() {
  RecentProjects list;
  auto dir = user_config_dir();
  // The empty folder makes a later write_recent_projects fail with an error instead of writing to
  // a relative path.
  if (!dir) return list;
  list.folder = *dir;
  const fs::path file = list.folder / kFileName;
  auto text = read_config_file(file);
  if (!text) {
    set_aside_corrupt_file(file, text.error().message);
  } else if (*text) {
    if (!utf8_valid(**text)) {
      set_aside_corrupt_file(file, "不是 UTF-8 文本");
    } else {
      list.entries = parse_recent_projects(**text, clock().wall_now());
      // An empty list is normal for bare brackets; other text that yields no entry marks the file
      // as damaged.
      if (list.entries.empty() && has_text_beyond_brackets(**text)) set_aside_corrupt_file(file, "没有可读的条目");
    }
  }
  // symlink_status looks at the path itself, so a link whose target is gone keeps its entry. An
  // error from the lookup drops the entry.
  std::erase_if(list.entries, [](const RecentProject& e) {
    std::error_code ec;
    (void)fs::symlink_status(fs::path(e.path), ec);
    return static_cast<bool>(ec);
  });
  (void)write_recent_projects(list);
  return list;
}

Result<void> write_recent_projects(const RecentProjects& list) {
  if (list.folder.empty()) return fail("没有可用的配置文件夹");
  return platform::os::write_file_atomically(list.folder / kFileName, format_recent_projects(list));
}

void remember_recent_project(RecentProjects& list, const fs::path& path, WallTime now) {
  const std::string text = utf8_lossy(path.native());
  // Removing the old entry first keeps one per path: with 5 entries and a limit of 5, reopening
  // the third leaves 5, while a new path makes 6 and the last one is cut.
  std::erase_if(list.entries, [&](const RecentProject& e) { return e.path == text; });
  const std::string last = path.filename().native();
  std::string name = !last.empty() && utf8_valid(last) ? last : "Unknown";
  list.entries.push_front(RecentProject{std::move(name), text, now});
  while (list.entries.size() > list.max_entries) list.entries.pop_back();
}

}  // namespace kelvra
