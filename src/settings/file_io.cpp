/*
 * Reads and replaces whole files and reports failures as an error holding the path, the system's
 * text and the errno value. Saving and cleaning up build their names from the same pattern, which
 * is how leftovers of an earlier save are recognised. A missing file is a normal result when
 * reading, not an error.
 */
#include "settings/file_io.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "platform/os/atomic_file.h"

namespace kelvra {

namespace fs = std::filesystem;

namespace {
std::unexpected<Error> fail_errno(const fs::path& p, int err) {
  return std::unexpected(Error(p.string() + ": " + errno_text(err), err));
}

// The extension gives way to ".tmp.<pid>.<ns>", keeping the stem's dot.
platform::os::TempNamePattern temp_pattern_for(const fs::path& target) {
  // For "settings.json" the prefix is "settings..tmp."; the process id and time follow, separated
  // by a dot.
  return {target.stem().string() + "..tmp.", '.', ""};
}
}  // namespace

fs::path temp_path_for(const fs::path& target) {
  return target.parent_path() / platform::os::temp_file_name(temp_pattern_for(target));
}

void remove_stale_temp_files(std::initializer_list<fs::path> targets) {
  std::vector<platform::os::TempNamePattern> patterns;
  std::vector<fs::path> folders;
  for (const auto& t : targets) {
    patterns.push_back(temp_pattern_for(t));
    // Targets in the same folder share one scan, which looks for all the patterns.
    if (std::ranges::find(folders, t.parent_path()) == folders.end()) folders.push_back(t.parent_path());
  }
  for (const auto& f : folders) platform::os::remove_stale_temp_files(f, patterns);
}

Result<void> rename_no_replace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  // Only these two codes lead to the fallback; others, EEXIST among them, are final.
  if (errno != EINVAL && errno != ENOSYS) return fail_errno(to, errno);
  // A file system without the flag: look first, then rename.
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link at `to` counts as present.
  if (fs::symlink_status(to, ec).type() != fs::file_type::not_found) return fail_errno(to, EEXIST);
  if (::rename(from.c_str(), to.c_str()) != 0) return fail_errno(to, errno);
  return {};
}

Result<void> replace_file(const fs::path& target, std::string_view bytes, unsigned mode) {
  const fs::path temp = temp_path_for(target);
  bool at_rename = false;
  auto r = platform::os::replace_through_temp(temp, target, bytes, {.mode = mode}, &at_rename);
  // The message names the target if the rename failed, otherwise the temporary file.
  if (!r) return fail((at_rename ? target : temp).string() + ": " + r.error().message, r.error().code);
  return {};
}

Result<std::optional<std::string>> read_file_if_exists(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // An empty file, by contrast, yields an empty string.
    if (errno == ENOENT) return std::nullopt;
    return fail_errno(path, errno);
  }
  std::string data;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // close may overwrite errno, so the read's code is kept first.
      int err = errno;
      ::close(fd);
      return fail_errno(path, err);
    }
    if (n == 0) break;
    data.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return data;
}

}  // namespace kelvra
