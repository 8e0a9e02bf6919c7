#include "platform/os/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <string>

#include "base/clock.h"

namespace kelvra::platform::os {

namespace fs = std::filesystem;

namespace {

std::unexpected<Error> fail_errno(int err) { return fail(errno_text(err), err); }

// Chains longer than this are loops, as the kernel counts them.
constexpr int kMaxLinkHops = 40;

}  // namespace

fs::path atomic_temp_path(const fs::path& target) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wall_now().time_since_epoch()).count();
  const std::string name = ".kelvra-save-" + std::to_string(::getpid()) + "-" +
                           (ns < 0 ? std::string("0") : std::to_string(ns)) + ".tmp";
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  return folder / name;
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
  if (failed_at_rename) *failed_at_rename = false;
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                        static_cast<mode_t>(options.mode));
  if (fd < 0) return fail_errno(errno);
  Result<void> r;
  if (options.exact_mode && ::fchmod(fd, static_cast<mode_t>(options.mode)) != 0) r = fail_errno(errno);
  for (std::size_t done = 0; r && done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) r = fail_errno(errno);
    else if (n == 0) r = fail("failed to write whole buffer", EIO);
    else done += static_cast<std::size_t>(n);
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
  // folder sync answer EINVAL.
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    const int synced = ::fsync(dir);
    const int err = errno;
    ::close(dir);
    if (synced != 0 && err != EINVAL) return fail_errno(err);
  }
  return {};
}

Result<void> write_file_atomically(const fs::path& target, std::string_view bytes) {
  auto real = final_link_target(target);
  if (!real) return std::unexpected(real.error());
  TempReplaceOptions options;
  struct stat st{};
  if (::stat(real->c_str(), &st) == 0) {
    options.mode = st.st_mode & 07777;
    options.exact_mode = true;
  }
  return replace_through_temp(atomic_temp_path(*real), *real, bytes, options);
}

}  // namespace kelvra::platform::os
