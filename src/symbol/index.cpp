#include "symbol/index.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>

#include "base/log.h"
#include "base/text.h"
#include "symbol/confine.h"
#include "core/unicode_text.h"

namespace kelvra {

namespace {

constexpr std::string_view kLogTarget = "kelvra_symbol::index";

// Dependency, build-output and virtual-environment folders.
constexpr std::array<std::string_view, 9> kSkippedFolders = {
    "out", "dist", "venv", "build", "target", "vendor", "node_modules", "__pycache__", "bower_components"};

bool skipped_folder(std::string_view name) {
  if (name.starts_with('.')) return true;
  return std::find(kSkippedFolders.begin(), kSkippedFolders.end(), name) != kSkippedFolders.end();
}

struct Walk {
  SymbolIndex& index;
  std::size_t& source_files;

  bool records_full() const { return index.symbols.size() >= kMaxIndexRecords; }
  bool files_full() const { return source_files >= kMaxIndexSourceFiles; }

  // Reads one listed source file through the folder's descriptor; a link
  // that took the file's place is refused by the open itself.
  std::optional<std::string> read_source(int dir_fd, const char* name) {
    const int fd = ::openat(dir_fd, name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    std::optional<std::string> text;
    struct stat st{};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
        static_cast<std::uint64_t>(st.st_size) <= kMaxIndexFileBytes) {
      // Read at most one byte past the limit: a file that grew meanwhile is skipped too.
      text = read_descriptor(fd, static_cast<std::size_t>(st.st_size), kMaxIndexFileBytes);
    }
    ::close(fd);
    if (text && !utf8_valid(*text)) text.reset();
    return text;
  }

  // Takes ownership of dir_fd.
  void folder(int dir_fd, const std::string& prefix) {
    DIR* dir = ::fdopendir(dir_fd);
    if (dir == nullptr) {
      ::close(dir_fd);
      return;
    }
    std::vector<std::string> subfolders;
    bool stop = false;
    while (!stop) {
      const dirent* entry = ::readdir(dir);
      if (entry == nullptr) break;  // the end, or a listing error: what was read counts
      const std::string_view raw = entry->d_name;
      if (raw == "." || raw == "..") continue;
      unsigned char type = entry->d_type;
      if (type == DT_UNKNOWN) {
        struct stat st{};
        if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        type = S_ISLNK(st.st_mode) ? DT_LNK : S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
      }
      if (type == DT_LNK) continue;
      const std::string name = utf8_lossy(raw);
      if (type == DT_DIR) {
        if (!skipped_folder(name)) subfolders.emplace_back(raw);
        continue;
      }
      if (language_for_path(name) == SymbolLanguage::None) continue;
      ++source_files;
      auto text = read_source(::dirfd(dir), entry->d_name);
      if (!text) continue;
      const std::string relative = prefix + name;
      auto records = extract_file_symbols(relative, *text);
      for (auto& r : records) {
        r.path = relative;
        index.symbols.push_back(std::move(r));
      }
      stop = records_full();
    }
    if (!stop) {
      for (const std::string& sub : subfolders) {
        const int fd = ::openat(::dirfd(dir), sub.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) descend(fd, prefix + utf8_lossy(sub) + "/");
        if (records_full() || files_full()) break;
      }
    }
    ::closedir(dir);
  }

  void descend(int dir_fd, const std::string& prefix) {
    if (records_full() || files_full()) {
      ::close(dir_fd);
      return;
    }
    folder(dir_fd, prefix);
  }
};

// Path equality by components: "a/b/", "a//b" and "a/./b" name "a/b".
bool same_root(const std::filesystem::path& a, const std::filesystem::path& b);

// The prefix that turns a name in `folder` into a path relative to `root`
// (the full path when the folder is not below the root).
std::string relative_prefix(const std::filesystem::path& root, const std::filesystem::path& folder) {
  if (same_root(root, folder)) return {};
  const auto rel = folder.lexically_relative(root);
  std::string text = !rel.empty() && *rel.begin() != ".." ? rel.generic_string() : folder.generic_string();
  if (!text.ends_with('/')) text += '/';
  return utf8_lossy(text);
}

// Path equality by components: "a/b/", "a//b" and "a/./b" name "a/b".
bool same_root(const std::filesystem::path& a, const std::filesystem::path& b) {
  auto parts = [](const std::filesystem::path& p) {
    std::vector<std::filesystem::path> out;
    for (const auto& c : p)
      if (!c.empty() && c != ".") out.push_back(c);
    return out;
  };
  return parts(a) == parts(b);
}

}  // namespace

void scan_workspace_symbols(SymbolIndex& index, const std::filesystem::path& folder, std::size_t& source_files) {
  Walk walk{index, source_files};
  // The folder itself may be reached through a link: it is the one asked for.
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  walk.descend(fd, relative_prefix(index.root, folder));
}

SymbolIndex build_symbol_index(const std::filesystem::path& root) {
  SymbolIndex index;
  index.root = root;
  std::size_t source_files = 0;
  scan_workspace_symbols(index, root, source_files);
  // Sort (key, position) pairs, then group: positions stay ascending per key.
  std::vector<std::pair<std::string, std::uint32_t>> keyed;
  keyed.reserve(index.symbols.size());
  for (std::size_t i = 0; i < index.symbols.size(); ++i)
    keyed.emplace_back(unicode_to_lower(index.symbols[i].name), static_cast<std::uint32_t>(i));
  std::sort(keyed.begin(), keyed.end());
  for (auto& [key, position] : keyed) {
    if (index.by_name.empty() || index.by_name.back().key != key) index.by_name.push_back({std::move(key), {}});
    index.by_name.back().positions.push_back(position);
  }
  return index;
}

std::strong_ordering symbol_order(const SymbolRecord& a, const SymbolRecord& b) {
  if (auto c = symbol_kind_rank(a.kind) <=> symbol_kind_rank(b.kind); c != 0) return c;
  if (auto c = a.path.compare(b.path) <=> 0; c != 0) return c;
  return a.line <=> b.line;
}

std::vector<const SymbolRecord*> lookup_symbols(const SymbolIndex& index, std::string_view query) {
  const std::string q = unicode_to_lower(trim_white_space(query));
  if (q.empty()) return {};
  std::array<std::vector<std::uint32_t>, 3> tiers;
  for (const auto& [key, positions] : index.by_name) {
    // One search decides the tier: found at 0 is exact or prefix, later is substring.
    const auto at = key.find(q);
    if (at == std::string::npos) continue;
    auto& tier = tiers[at != 0 ? 2 : key.size() == q.size() ? 0 : 1];
    tier.insert(tier.end(), positions.begin(), positions.end());
  }
  std::vector<const SymbolRecord*> answer;
  for (auto& tier : tiers) {
    const std::size_t room = kMaxLookupCandidates - answer.size();
    if (room == 0) break;
    // Only the first `room` of the stably sorted tier are wanted: ties
    // fall back to the order the tier received them.
    std::vector<std::uint32_t> order(tier.size());
    for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    const auto less = [&](std::uint32_t x, std::uint32_t y) {
      const auto c = symbol_order(index.symbols[tier[x]], index.symbols[tier[y]]);
      return c != 0 ? c < 0 : x < y;
    };
    const std::size_t take = std::min(room, order.size());
    std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(take), order.end(), less);
    for (std::size_t i = 0; i < take; ++i) answer.push_back(&index.symbols[tier[order[i]]]);
  }
  return answer;
}

SymbolIndexLease SymbolIndexCache::ensure(const std::filesystem::path& root) {
  std::unique_lock lock(mutex_);
  const SteadyTime now = steady_now();
  if (slot_ && same_root(slot_->root, root)) {
    // A clock that reads earlier than the build counts as fresh.
    if (now < slot_->built ||
        std::chrono::duration_cast<std::chrono::seconds>(now - slot_->built) < kSymbolIndexFreshness)
      return SymbolIndexLease(std::move(lock), slot_->index);
  }
  KLOG_INFO(kLogTarget, "构建工作区符号索引: " + root.string());
  slot_.reset();  // free the old index before the new one takes its memory
  SymbolIndex index = build_symbol_index(root);
  KLOG_INFO(kLogTarget, "符号索引构建完成: " + std::to_string(index.symbols.size()) + " 个符号");
  slot_.emplace(Slot{root, steady_now(), std::move(index)});
  return SymbolIndexLease(std::move(lock), slot_->index);
}

SymbolIndexCache& symbol_index_cache() {
  static SymbolIndexCache cache;
  return cache;
}

}  // namespace kelvra
