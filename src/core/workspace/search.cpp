#include "core/workspace/search.h"

#include <dirent.h>
#include <fcntl.h>
#include <re2/re2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string_view>

#include "base/json.h"
#include "base/text.h"
#include "platform/os/process.h"

namespace kelvra {

namespace fs = std::filesystem;
namespace os = platform::os;

SearchOptions default_search_excludes() {
  SearchOptions o;
  o.excludes = {"target", ".git", "node_modules"};
  return o;
}

namespace {

// ---- ripgrep --------------------------------------------------------------

std::vector<std::string> ripgrep_argv(const SearchOptions& options) {
  std::vector<std::string> argv = {"rg", "--line-number", "--column", "--max-count", "50",
                                   "--max-filesize", "1M"};
  if (!options.case_sensitive) argv.emplace_back("--ignore-case");
  if (!options.is_regular_expression) argv.emplace_back("--fixed-strings");
  for (const auto& inc : options.includes) {
    argv.emplace_back("--glob");
    argv.push_back(inc);
  }
  for (const auto& exc : options.excludes) {
    argv.emplace_back("--glob");
    argv.push_back("!" + exc);
  }
  // One JSON message per line: paths holding ':' or line breaks, and names
  // that are not UTF-8, come back unambiguous and byte-exact.
  argv.emplace_back("--json");
  // The query as the option's value, so it is never read as an option itself.
  argv.emplace_back("--regexp");
  argv.push_back(options.query);
  return argv;
}

std::optional<std::string> base64_decode(std::string_view in) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  while (!in.empty() && in.back() == '=') in.remove_suffix(1);
  std::string out;
  out.reserve(in.size() * 3 / 4);
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : in) {
    int v = value(c);
    if (v < 0) return std::nullopt;
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  return out;
}

// ripgrep's data objects: {"text": "..."} for UTF-8, {"bytes": "<base64>"} otherwise.
std::optional<std::string> rg_data(const json::Value* v) {
  if (!v || v->type != json::Type::Object) return std::nullopt;
  if (const json::Value* t = v->find("text"); t && t->type == json::Type::String) return t->string_value;
  if (const json::Value* b = v->find("bytes"); b && b->type == json::Type::String)
    return base64_decode(b->string_value);
  return std::nullopt;
}

// One output line; none for anything that is not a well-formed match.
std::optional<SearchMatch> parse_rg_line(std::string_view line, const fs::path& root) {
  if (line.find("\"match\"") == std::string_view::npos) return std::nullopt;  // begin, end, summary
  auto doc = json::parse(line);
  if (!doc || doc->type != json::Type::Object) return std::nullopt;
  const json::Value* type = doc->find("type");
  const json::Value* data = doc->find("data");
  if (!type || type->type != json::Type::String || type->string_value != "match" || !data ||
      data->type != json::Type::Object)
    return std::nullopt;
  auto path = rg_data(data->find("path"));
  auto text = rg_data(data->find("lines"));
  const json::Value* line_number = data->find("line_number");
  const json::Value* subs = data->find("submatches");
  if (!path || !text || !line_number || line_number->type != json::Type::UInt || !subs ||
      subs->type != json::Type::Array || subs->items.empty())
    return std::nullopt;
  const json::Value* start = subs->items.front().find("start");
  if (!start || start->type != json::Type::UInt || start->uint_value == UINT64_MAX) return std::nullopt;

  std::string_view t = *text;
  if (t.ends_with('\n')) t.remove_suffix(1);
  if (t.ends_with('\r')) t.remove_suffix(1);
  SearchMatch m;
  m.path = root / fs::path(*path);
  m.text = utf8_lossy(t);
  m.line = line_number->uint_value;
  m.column = start->uint_value + 1;
  return m;
}

// None when the in-process search must take over: ripgrep cannot be started
// or did not end with exit code 0.
std::optional<std::vector<SearchMatch>> search_with_ripgrep(const fs::path& root, const SearchOptions& options) {
  os::SpawnOptions spawn;
  spawn.argv = ripgrep_argv(options);
  // An argument vector cannot carry a NUL byte: ripgrep would see a
  // shortened query.
  for (const auto& a : spawn.argv)
    if (a.find('\0') != std::string::npos) return std::nullopt;
  spawn.cwd = root;
  spawn.in = os::StdioMode::Null;  // with no folder argument, a readable stdin would be searched instead
  spawn.out = os::StdioMode::Pipe;
  spawn.err = os::StdioMode::Null;
  auto child = os::spawn_process(spawn);
  if (!child) return std::nullopt;

  std::vector<SearchMatch> matches;
  auto take_line = [&](std::string_view line) {
    if (matches.size() >= kMaxSearchMatches) return;
    if (auto m = parse_rg_line(line, root)) matches.push_back(std::move(*m));
  };
  std::string pending;
  char buf[65536];
  const int fd = child->stdout_fd();
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;  // the child is killed and reaped with `child`
    }
    if (n == 0) break;
    // Past the limit the rest is only drained: the exit code still decides.
    if (matches.size() >= kMaxSearchMatches) continue;
    pending.append(buf, static_cast<std::size_t>(n));
    std::size_t start = 0;
    for (std::size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1)
      take_line(std::string_view(pending).substr(start, nl - start));
    pending.erase(0, start);
  }
  if (!pending.empty()) take_line(pending);
  if (!child->wait().success()) return std::nullopt;
  return matches;
}

// ---- in process -----------------------------------------------------------

class InProcessSearch {
 public:
  InProcessSearch(const fs::path& root, const SearchOptions& options, const RE2& re)
      : root_(root), options_(options), re_(re) {}

  std::vector<SearchMatch> run() {
    // The root itself may be a link; below it links are never followed.
    int fd = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return {};
    std::string rel;
    walk(fd, rel);
    return std::move(out_);
  }

 private:
  bool full() const { return out_.size() >= kMaxSearchMatches; }

  bool excluded(std::string_view rel_text) const {
    for (const auto& e : options_.excludes)
      if (rel_text.find(e) != std::string_view::npos) return true;
    return false;
  }

  bool included(std::string_view rel_text) const {
    if (options_.includes.empty()) return true;
    for (const auto& i : options_.includes)
      if (rel_text.find(i) != std::string_view::npos) return true;
    return false;
  }

  // Takes ownership of dir_fd. `rel` is the folder's path below the root
  // ("" for the root); entries come in the order the system lists them, each
  // folder's contents right after the folder.
  void walk(int dir_fd, std::string& rel) {
    DIR* dir = ::fdopendir(dir_fd);
    if (!dir) {
      ::close(dir_fd);
      return;
    }
    std::vector<std::pair<std::string, unsigned char>> entries;
    while (dirent* e = ::readdir(dir)) {
      std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      entries.emplace_back(name, e->d_type);
    }
    const std::size_t rel_len = rel.size();
    for (auto& [name, type] : entries) {
      if (full()) break;
      if (type == DT_UNKNOWN) {
        struct stat st{};
        if (::fstatat(::dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
      }
      if (type != DT_DIR && type != DT_REG) continue;  // links, pipes, sockets, devices
      if (rel_len) rel.push_back('/');
      rel.append(name);
      const std::string rel_text = utf8_lossy(rel);
      if (type == DT_DIR) {
        // Every file below a folder whose path holds an exclude name holds it
        // too, so such a folder is not entered at all.
        if (!excluded(rel_text)) {
          int sub = ::openat(::dirfd(dir), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
          if (sub >= 0) walk(sub, rel);
        }
      } else if (!excluded(rel_text) && included(rel_text)) {
        search_file(::dirfd(dir), name, rel);
      }
      rel.resize(rel_len);
    }
    ::closedir(dir);
  }

  void search_file(int dir_fd, const std::string& name, const std::string& rel) {
    // Non-blocking, in case the entry was swapped for a pipe after listing.
    int fd = ::openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return;
    std::string content;
    struct stat st{};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
              static_cast<std::uint64_t>(st.st_size) <= kMaxSearchFileSize;
    if (ok) {
      // Read to the end whatever the size said: a file that grew past the
      // limit since it was measured is skipped too.
      content.resize(static_cast<std::size_t>(st.st_size) + 1);
      std::size_t got = 0;
      while (ok) {
        ssize_t n = ::read(fd, content.data() + got, content.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          ok = n == 0;
          break;
        }
        got += static_cast<std::size_t>(n);
        ok = got <= kMaxSearchFileSize;
        if (got == content.size()) content.resize(std::min<std::size_t>(got * 2, kMaxSearchFileSize + 1));
      }
      content.resize(got);
    }
    ::close(fd);
    if (!ok || !utf8_valid(content)) return;
    // A literal inside one line is also a literal inside the whole text, so
    // files without a hit are passed over with one scan.
    if (!options_.is_regular_expression && !RE2::PartialMatch(content, re_)) return;
    search_lines(content, rel);
  }

  void search_lines(std::string_view content, const std::string& rel) {
    std::optional<fs::path> path;
    std::uint64_t line_no = 0;
    std::size_t line_start = 0;
    while (line_start < content.size() && !full()) {
      std::size_t nl = content.find('\n', line_start);
      std::size_t line_end = nl == std::string_view::npos ? content.size() : nl;
      std::string_view line = content.substr(line_start, line_end - line_start);
      if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
      ++line_no;
      line_start = nl == std::string_view::npos ? content.size() : nl + 1;

      std::size_t pos = 0;
      std::optional<std::size_t> last_end;
      while (pos <= line.size() && !full()) {
        re2::StringPiece hit;
        if (!re_.Match(re2::StringPiece(line.data(), line.size()), pos, line.size(), RE2::UNANCHORED, &hit, 1))
          break;
        const auto s = static_cast<std::size_t>(hit.data() - line.data());
        const std::size_t e = s + hit.size();
        // An empty hit right where the previous one ended is no new hit.
        if (!(s == e && last_end == s)) {
          if (!path) path = root_ / fs::path(rel);
          out_.push_back(SearchMatch{*path, std::string(line), line_no, s + 1});
          last_end = e;
        }
        if (s == e) {
          if (s >= line.size()) break;
          pos = s + utf8_char_len(line, s);
        } else {
          pos = e;
        }
      }
    }
  }

  const fs::path& root_;
  const SearchOptions& options_;
  const RE2& re_;
  std::vector<SearchMatch> out_;
};

std::vector<SearchMatch> search_in_process(const fs::path& root, const SearchOptions& options) {
  RE2::Options ro;
  ro.set_case_sensitive(options.case_sensitive);
  ro.set_literal(!options.is_regular_expression);
  ro.set_log_errors(false);
  RE2 re(re2::StringPiece(options.query.data(), options.query.size()), ro);
  if (!re.ok()) return {};
  return InProcessSearch(root, options, re).run();
}

}  // namespace

std::vector<SearchMatch> search_workspace(const fs::path& root, const SearchOptions& options) {
  if (options.query.empty()) return {};
  if (auto found = search_with_ripgrep(root, options)) return std::move(*found);
  return search_in_process(root, options);
}

}  // namespace kelvra
