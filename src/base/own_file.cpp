/*
 * Opens, reads and lists entries relative to a folder descriptor that the caller keeps open.
 * read_own_file goes through open_own_file, so both judge a file by its open descriptor rather
 * than by its name. Failures come back as a Result carrying a text and an errno value.
 */
#include "base/own_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace kelvra {

Result<int> open_own_file(int dir_fd, const std::string& name, int flags, mode_t mode) {
  // O_TRUNC is held back from openat, because truncating there would empty the file before fstat
  // has shown whose it is.
  const bool truncate = (flags & O_TRUNC) != 0;
  // O_NONBLOCK: opening a FIFO planted under our name must not hang the caller.
  const int fd = ::openat(dir_fd, name.c_str(), (flags & ~O_TRUNC) | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, mode);
  if (fd < 0) {
    const int err = errno;
    // With O_NOFOLLOW, openat gives ELOOP when the last part of the name is a symbolic link.
    if (err == ELOOP) return fail(name + ": 是符号链接，未打开", err);
    return fail(name + ": " + errno_text(err), err);
  }
  struct stat st{};
  const char* refused = nullptr;
  if (::fstat(fd, &st) != 0) refused = "无法读取文件信息";
  else if (!S_ISREG(st.st_mode)) refused = "不是普通文件，未打开";
  else if (st.st_uid != ::geteuid()) refused = "不属于当前用户，未打开";
  if (refused) {
    ::close(fd);
    return fail(name + ": " + refused, EPERM);
  }
  if (truncate && ::ftruncate(fd, 0) != 0) {
    // Copied before close, which may overwrite errno.
    const int err = errno;
    ::close(fd);
    return fail(name + ": " + errno_text(err), err);
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

Result<std::string> read_own_file(int dir_fd, const std::string& name, std::size_t limit) {
  auto fd = open_own_file(dir_fd, name, O_RDONLY);
  if (!fd) return std::unexpected(fd.error());
  std::string out;
  char buf[4096];
  while (out.size() < limit) {
    // Each read is capped at what is left: with a limit of 5000, a full first read of 4096 bytes
    // leaves 904 to ask for.
    const ssize_t n = ::read(*fd, buf, std::min(sizeof buf, limit - out.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(*fd);
      return fail(name + ": " + errno_text(err), err);
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(*fd);
  return out;
}

Result<std::vector<std::string>> folder_names(int dir_fd) {
  // The listing consumes a descriptor of its own; the caller's stays open.
  const int copy = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (copy < 0) return fail(errno_text(errno), errno);
  // On success the stream owns the descriptor and closedir closes it; only a failure leaves that
  // to us.
  DIR* d = ::fdopendir(copy);
  if (!d) {
    const int err = errno;
    ::close(copy);
    return fail(errno_text(err), err);
  }
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view n = e->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
  }
  ::closedir(d);
  return names;
}

}  // namespace kelvra
