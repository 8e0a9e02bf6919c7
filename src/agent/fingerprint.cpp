/*
 * Folds folder listings into a single SipHash value. workspace_fingerprint feeds the root's
 * listing, then for each expanded folder its path and its listing, all into one hasher. The hash
 * depends on the order of its input, so entries and folders are sorted before they are fed.
 */
#include "agent/fingerprint.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "base/text.h"

namespace kelvra {

namespace {

struct ListingEntry {
  std::string name;
  std::uint8_t is_folder = 0;
  std::uint64_t modified = 0;
};

void feed_path_components(SipHasher13& hasher, const std::filesystem::path& rel) {
  // The byte 0xff never occurs in UTF-8, so it marks the end of a part: "ab", "c" and "a", "bc"
  // feed different bytes.
  for (const auto& part : rel) {
    hasher.write(utf8_lossy(part.native()));
    hasher.write_u8(0xff);
  }
}

}  // namespace

void hash_folder_listing(SipHasher13& hasher, const std::filesystem::path& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return;
  const int dfd = ::dirfd(dir);
  std::vector<ListingEntry> entries;
  while (const dirent* e = ::readdir(dir)) {
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st{};
    // lstat: a link to a folder is listed as a plain entry, never a folder.
    if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
    ListingEntry entry;
    entry.name = utf8_lossy(name);
    entry.is_folder = S_ISDIR(st.st_mode) ? 1 : 0;
    // Times before 1970 become 0 instead of wrapping to huge unsigned values.
    entry.modified = st.st_mtim.tv_sec > 0 ? static_cast<std::uint64_t>(st.st_mtim.tv_sec) : 0;
    entries.push_back(std::move(entry));
  }
  ::closedir(dir);
  // Different raw names can become equal in the lossy conversion, so kind and time settle the
  // order of such ties.
  std::ranges::sort(entries, [](const ListingEntry& a, const ListingEntry& b) {
    return std::tie(a.name, a.is_folder, a.modified) < std::tie(b.name, b.is_folder, b.modified);
  });
  for (const ListingEntry& e : entries) {
    hasher.write(e.name);
    hasher.write_u8(0xff);
    hasher.write_u8(e.is_folder);
    hasher.write_u64_le(e.modified);
  }
}

std::uint64_t workspace_fingerprint(const std::optional<std::filesystem::path>& root,
                                    std::span<const std::filesystem::path> expanded_dirs) {
  SipHasher13 hasher;
  if (root) {
    hash_folder_listing(hasher, *root);
    std::vector<std::filesystem::path> dirs(expanded_dirs.begin(), expanded_dirs.end());
    std::ranges::sort(dirs);
    for (const auto& rel : dirs) {
      feed_path_components(hasher, rel);
      hash_folder_listing(hasher, *root / rel);
    }
  }
  return hasher.finish();
}

void start_fingerprint_watch(FingerprintWatch& watch, std::uint64_t fingerprint, SteadyTime now) {
  watch.stored = fingerprint;
  watch.deadline = now + kFingerprintWatchLength;
}

}  // namespace kelvra
