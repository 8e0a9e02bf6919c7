/*
 * Reads one folder in a single pass and turns its entries into paths with a kind. read_dir_entries
 * does the bounded raw read and calls classify while the directory stream is still open, because
 * doubtful entries are looked up relative to its descriptor. list_directory builds on that result:
 * it makes the names displayable, drops the skipped ones and sorts the rest. dir_entry_order gives
 * raw entries a folders-first order too, but compares whole paths instead of shown names.
 */
#include "core/workspace/dir_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "base/text.h"

namespace kelvra {

namespace {

constexpr std::array<std::string_view, 24> kSkipped = {
    "out",    ".hg",     "bin",     "obj",     "x64",      "x86",          "dist",        ".git",
    ".svn",   "build",  ".idea",   "Debug",   ".next",    ".nuxt",        "target",      "vendor",
    ".vscode", "Release", "coverage", "*.egg-info", "__pycache__", ".nyc_output", "node_modules", ".pytest_cache"};

std::uint8_t classify(int dir_fd, const char* name, unsigned char d_type) {
  if (d_type == DT_DIR) return kEntryFolder;
  if (d_type == DT_REG) return kEntryFile;
  struct stat st {};
  if (d_type == DT_UNKNOWN) {
    // Some file systems report no type, so it is asked for here without following links; an entry
    // that cannot be examined counts as a file.
    if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return kEntryFile;
    if (S_ISDIR(st.st_mode)) return kEntryFolder;
    if (!S_ISLNK(st.st_mode)) return kEntryFile;
  } else if (d_type != DT_LNK) {
    return kEntryFile;
  }
  // A link: only one that ends at a regular file behaves as a file.
  if (::fstatat(dir_fd, name, &st, 0) == 0 && S_ISREG(st.st_mode)) return kEntryFile;
  return kEntryLink;
}

}  // namespace

bool is_skipped_name(std::string_view name) {
  return std::find(kSkipped.begin(), kSkipped.end(), name) != kSkipped.end();
}

bool dir_entry_order(const RawDirEntry& a, const RawDirEntry& b) {
  const bool da = a.kind == kEntryFolder, db = b.kind == kEntryFolder;
  if (da != db) return da;
  return a.path.native() < b.path.native();
}

std::vector<RawDirEntry> read_dir_entries(const std::filesystem::path& folder, std::size_t limit, bool* truncated,
                                          int* error) {
  std::vector<RawDirEntry> out;
  if (truncated) *truncated = false;
  if (error) *error = 0;
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
  if (!dir) {
    // Taken before close, which may overwrite errno.
    if (error) *error = errno;
    if (fd >= 0) ::close(fd);
    return out;
  }
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(dir);
    if (!e) break;
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    // Checked only once a further entry is in hand, so with a limit of 1000 a folder of exactly
    // 1000 entries is not truncated and one of 1001 is.
    if (out.size() == limit) {
      if (truncated) *truncated = true;
      break;
    }
    out.push_back(RawDirEntry{folder / std::string(name), classify(::dirfd(dir), e->d_name, e->d_type)});
  }
  ::closedir(dir);
  return out;
}

std::vector<DirEntryInfo> list_directory(const std::filesystem::path& folder, bool* truncated) {
  std::vector<DirEntryInfo> out;
  for (RawDirEntry& raw : read_dir_entries(folder, kListingLimit, truncated)) {
    std::string name = utf8_lossy(raw.path.filename().native());
    if (is_skipped_name(name)) continue;
    out.push_back(DirEntryInfo{std::move(name), std::move(raw.path), raw.kind, 0});
  }
  // Different raw names can become the same shown text; the stable sort keeps such entries in the
  // order they were read.
  std::stable_sort(out.begin(), out.end(), [](const DirEntryInfo& a, const DirEntryInfo& b) {
    const bool da = a.kind == kEntryFolder, db = b.kind == kEntryFolder;
    if (da != db) return da;
    return a.name < b.name;
  });
  return out;
}

}  // namespace kelvra
