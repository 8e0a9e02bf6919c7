#include "platform/os/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <string>

#include "base/clock.h"
#include "base/log.h"
#include "base/text.h"

namespace kelvra::platform::os {

namespace fs = std::filesystem;

namespace {

std::unexpected<Error> fail_errno(int err) { return fail(errno_text(err), err); }

constexpr const char* kTarget = "kelvra_win32::atomic_file";

// Chains longer than this are loops, as the kernel counts them.
constexpr int kMaxLinkHops = 40;

fs::path folder_of(const fs::path& target) { return target.has_parent_path() ? target.parent_path() : fs::path("."); }

bool all_digits(std::string_view s, std::size_t max_len) {
  return !s.empty() && s.size() <= max_len && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// The process id in a name of the pattern, or 0 when the name does not
// follow it exactly.
pid_t writer_of(std::string_view name, const TempNamePattern& p) {
  if (name.size() <= p.prefix.size() + p.suffix.size() || !name.starts_with(p.prefix) || !name.ends_with(p.suffix))
    return 0;
  name = name.substr(p.prefix.size(), name.size() - p.prefix.size() - p.suffix.size());
  const std::size_t sep = name.find(p.separator);
  if (sep == std::string_view::npos || !all_digits(name.substr(0, sep), 10) || !all_digits(name.substr(sep + 1), 20))
    return 0;
  long long pid = 0;
  std::from_chars(name.data(), name.data() + sep, pid);
  return pid > 0 && pid <= INT_MAX ? static_cast<pid_t>(pid) : 0;
}

bool process_running(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

}  // namespace

TempNamePattern atomic_temp_pattern() { return {".kelvra-save-", '-', ".tmp"}; }

std::string temp_file_name(const TempNamePattern& pattern) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wall_now().time_since_epoch()).count();
  return pattern.prefix + std::to_string(::getpid()) + pattern.separator +
         (ns < 0 ? std::string("0") : std::to_string(ns)) + pattern.suffix;
}

bool is_read_only_file(const fs::path& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if ((st.st_mode & S_IWUSR) == 0) return true;
  return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0 && errno != ENOENT;
}

// The name first: a status line cut short still says which file.
std::string read_only_file_text(const fs::path& path) {
  return utf8_lossy(path.filename().native()) + " 是只读文件，不能覆盖（" + utf8_lossy(path.native()) + "）";
}

fs::path atomic_temp_path(const fs::path& target) { return folder_of(target) / temp_file_name(atomic_temp_pattern()); }

void remove_stale_temp_files(const fs::path& folder, std::span<const TempNamePattern> patterns) {
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  DIR* d = ::fdopendir(dir);
  if (!d) {
    ::close(dir);
    return;
  }
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    pid_t pid = 0;
    for (const auto& p : patterns)
      if ((pid = writer_of(name, p)) != 0) break;
    if (pid == 0 || process_running(pid)) continue;
    struct stat st{};
    if (::fstatat(dir, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
      ::unlinkat(dir, e->d_name, 0);
  }
  ::closedir(d);
}

Result<fs::path> final_link_target(const fs::path& path) {
  fs::path p = path;
  for (int hop = 0; hop <= kMaxLinkHops; ++hop) {
    struct stat st{};
    if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
    char buf[PATH_MAX + 1];
    const ssize_t n = ::readlink(p.c_str(), buf, PATH_MAX);
    if (n < 0) return fail_errno(errno);
    const fs::path next(std::string(buf, static_cast<std::size_t>(n)));
    p = next.is_absolute() ? next : p.parent_path() / next;
  }
  return fail_errno(ELOOP);
}

Result<void> replace_through_temp(const fs::path& temp, const fs::path& target, std::string_view bytes,
                                  const TempReplaceOptions& options, bool* failed_at_rename) {
  const std::string_view one[] = {bytes};
  return replace_through_temp(temp, target, std::span<const std::string_view>(one), options, failed_at_rename);
}

Result<void> replace_through_temp(const fs::path& temp, const fs::path& target,
                                  std::span<const std::string_view> pieces, const TempReplaceOptions& options,
                                  bool* failed_at_rename) {
  if (failed_at_rename) *failed_at_rename = false;
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                        static_cast<mode_t>(options.mode));
  if (fd < 0) return fail_errno(errno);
  Result<void> r;
  if ((options.owner >= 0 || options.group >= 0) &&
      ::fchown(fd, static_cast<uid_t>(options.owner), static_cast<gid_t>(options.group)) != 0 && errno != EPERM)
    r = fail_errno(errno);
  // fchown may clear set-id bits, so the mode is applied after it.
  if (r && options.exact_mode && ::fchmod(fd, static_cast<mode_t>(options.mode)) != 0) r = fail_errno(errno);
  for (const std::string_view bytes : pieces) {
    for (std::size_t done = 0; r && done < bytes.size();) {
      const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) r = fail_errno(errno);
      else if (n == 0) r = fail("failed to write whole buffer", EIO);
      else done += static_cast<std::size_t>(n);
    }
  }
  if (r && ::fsync(fd) != 0) r = fail_errno(errno);
  if (::close(fd) != 0 && r) r = fail_errno(errno);
  if (!r) {
    ::unlink(temp.c_str());
    return r;
  }
  if (failed_at_rename) *failed_at_rename = true;
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return fail_errno(err);
  }
  // The rename is only durable once the folder entry is on the disk too. A
  // folder this process may not open cannot be synced; file systems without
  // folder sync answer EINVAL. The target already holds the new bytes, so a
  // failed sync is no failed write.
  const int dir = ::open(folder_of(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    const int synced = ::fsync(dir);
    const int err = errno;
    ::close(dir);
    if (synced != 0 && err != EINVAL)
      KLOG_WARN(kTarget, "文件已写入，但文件夹同步失败",
                {{"path", utf8_lossy(target.native())}, {"error", errno_text(err)}});
  }
  return {};
}

Result<void> write_file_atomically(const fs::path& target, std::string_view bytes) {
  const std::string_view one[] = {bytes};
  return write_file_atomically(target, std::span<const std::string_view>(one));
}

Result<void> write_file_atomically(const fs::path& target, std::span<const std::string_view> pieces) {
  auto real = final_link_target(target);
  if (!real) return std::unexpected(real.error());
  if (is_read_only_file(*real)) return fail(read_only_file_text(target), EACCES);
  TempReplaceOptions options;
  struct stat st{};
  if (::stat(real->c_str(), &st) == 0) {
    options.mode = st.st_mode & 07777;
    options.exact_mode = true;
    if (st.st_uid != ::geteuid()) options.owner = static_cast<long>(st.st_uid);
    if (st.st_gid != ::getegid()) options.group = static_cast<long>(st.st_gid);
  }
  const TempNamePattern ours[] = {atomic_temp_pattern()};
  remove_stale_temp_files(folder_of(*real), ours);
  return replace_through_temp(atomic_temp_path(*real), *real, pieces, options);
}

}  // namespace kelvra::platform::os
