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
#include <functional>
#include <optional>
#include <string>
#include <vector>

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

FileStamp stamp_of(const struct stat& st) {
  return {true, static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
          static_cast<std::uint64_t>(st.st_size),
          static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
          static_cast<unsigned>(st.st_mode & 07777)};
}

// A descriptor of a folder for the *at calls. A folder this process may
// enter but not list still takes a rename; it only cannot be synced.
class FolderFd {
 public:
  explicit FolderFd(const fs::path& folder) {
    fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0 && errno == EACCES) fd_ = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  }
  FolderFd(const FolderFd&) = delete;
  FolderFd& operator=(const FolderFd&) = delete;
  ~FolderFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_ = -1;
};

std::function<void(const fs::path&, bool)>& rename_hook() {
  static std::function<void(const fs::path&, bool)> hook;
  return hook;
}

// Gives the new file the target's owner and group. Without the right to give
// away the owner, the group alone is kept where the writer belongs to it;
// another user's file whose group cannot be kept either is refused, or its
// owner and group would silently become the writer's.
Result<void> keep_ownership(int fd, const fs::path& target, const TempReplaceOptions& options) {
  if (options.owner < 0 && options.group < 0) return {};
  if (::fchown(fd, static_cast<uid_t>(options.owner), static_cast<gid_t>(options.group)) == 0) return {};
  if (errno != EPERM) return fail_errno(errno);
  // The writer's own file, or a group that is the writer's anyway: nobody loses.
  if (options.owner < 0 || options.group < 0) return {};
  if (::fchown(fd, static_cast<uid_t>(-1), static_cast<gid_t>(options.group)) == 0) return {};
  if (errno != EPERM) return fail_errno(errno);
  return fail(foreign_owner_file_text(target), EPERM);
}

}  // namespace

FileStamp file_stamp(const fs::path& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 ? stamp_of(st) : FileStamp{};
}

void set_rename_hook_for_tests(std::function<void(const fs::path& target, bool renamed)> hook) {
  rename_hook() = std::move(hook);
}

bool replace_takes_file_from_owner(const fs::path& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const uid_t me = ::geteuid();
  if (st.st_uid == me || me == 0 || st.st_gid == ::getegid()) return false;
  const int n = ::getgroups(0, nullptr);
  std::vector<gid_t> groups(n > 0 ? static_cast<std::size_t>(n) : 0);
  const int got = n > 0 ? ::getgroups(n, groups.data()) : 0;
  for (int i = 0; i < got; ++i)
    if (groups[static_cast<std::size_t>(i)] == st.st_gid) return false;
  return true;
}

std::string foreign_owner_file_text(const fs::path& path) {
  return utf8_lossy(path.filename().native()) + " 属于其他用户，且无法保留其所有者和组，不能覆盖（" +
         utf8_lossy(path.native()) + "）";
}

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
  // Everything happens relative to the folders, by name: a target whose path
  // is near the system's limit has a temporary path longer than the limit.
  const fs::path temp_folder = folder_of(temp), target_folder = folder_of(target);
  const FolderFd temp_dir(temp_folder);
  if (temp_dir.get() < 0) return fail_errno(errno);
  std::optional<FolderFd> other_dir;
  if (target_folder != temp_folder) {
    other_dir.emplace(target_folder);
    if (other_dir->get() < 0) return fail_errno(errno);
  }
  const int target_dir = other_dir ? other_dir->get() : temp_dir.get();
  const std::string temp_name = temp.filename().native(), target_name = target.filename().native();

  const int fd = ::openat(temp_dir.get(), temp_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                          static_cast<mode_t>(options.mode));
  if (fd < 0) return fail_errno(errno);
  Result<void> r = keep_ownership(fd, target, options);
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
  // The file as written, read from the file itself: whatever happens to the
  // name after the rename is someone else's change.
  struct stat written{};
  if (r && options.written && ::fstat(fd, &written) != 0) r = fail_errno(errno);
  if (::close(fd) != 0 && r) r = fail_errno(errno);
  if (r && rename_hook()) rename_hook()(target, false);
  // The target must still be the file the caller checked: an outside write,
  // a permission change or a replacement since then must not be overwritten.
  if (r && options.expect_target) {
    struct stat now{};
    const FileStamp seen = ::fstatat(target_dir, target_name.c_str(), &now, 0) == 0 ? stamp_of(now) : FileStamp{};
    if (!(seen == *options.expect_target)) r = fail(std::string(kTargetChangedText), ESTALE);
  }
  if (!r) {
    ::unlinkat(temp_dir.get(), temp_name.c_str(), 0);
    return r;
  }
  if (failed_at_rename) *failed_at_rename = true;
  if (::renameat(temp_dir.get(), temp_name.c_str(), target_dir, target_name.c_str()) != 0) {
    const int err = errno;
    ::unlinkat(temp_dir.get(), temp_name.c_str(), 0);
    return fail_errno(err);
  }
  if (rename_hook()) rename_hook()(target, true);
  if (options.written) *options.written = stamp_of(written);
  // The rename is only durable once the folder entry is on the disk too. A
  // folder opened only to find names in cannot be synced (EBADF); file
  // systems without folder sync answer EINVAL. The target already holds the
  // new bytes, so a failed sync is no failed write.
  const int synced = ::fsync(target_dir);
  const int err = errno;
  if (synced != 0 && err != EINVAL && err != EBADF)
    KLOG_WARN(kTarget, "文件已写入，但文件夹同步失败",
              {{"path", utf8_lossy(target.native())}, {"error", errno_text(err)}});
  return {};
}

Result<void> write_file_atomically(const fs::path& target, std::string_view bytes) {
  const std::string_view one[] = {bytes};
  return write_file_atomically(target, std::span<const std::string_view>(one));
}

Result<void> write_file_atomically(const fs::path& target, std::span<const std::string_view> pieces) {
  return write_file_atomically(target, pieces, WriteCheck{});
}

Result<void> write_file_atomically(const fs::path& target, std::span<const std::string_view> pieces,
                                   const WriteCheck& check) {
  auto real = final_link_target(target);
  if (!real) return std::unexpected(real.error());
  if (is_read_only_file(*real)) return fail(read_only_file_text(target), EACCES);
  if (replace_takes_file_from_owner(*real)) return fail(foreign_owner_file_text(target), EPERM);
  TempReplaceOptions options;
  options.expect_target = check.expect;
  options.written = check.written;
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
