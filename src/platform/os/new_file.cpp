/*
 * Holds the descriptor of a newly created file, owned by one object from create through write_all
 * to close. A value of -1 marks it as closed or moved from, and both calls then fail with EBADF.
 */
#include "platform/os/new_file.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include <utility>

namespace kelvra::platform::os {

Result<NewFile> NewFile::create(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail(errno_text(errno), errno);
  return NewFile(path, fd);
}

NewFile::NewFile(NewFile&& o) noexcept : path_(std::move(o.path_)), fd_(std::exchange(o.fd_, -1)) {}

NewFile::~NewFile() {
  if (fd_ >= 0) ::close(fd_);
}

Result<void> NewFile::write_all(std::string_view bytes) {
  if (fd_ < 0) return fail(errno_text(EBADF), EBADF);
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno_text(errno), errno);
    }
    if (n == 0) return fail(errno_text(EIO), EIO);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<void> NewFile::close() {
  if (fd_ < 0) return fail(errno_text(EBADF), EBADF);
  // Given up before the steps below, so the destructor cannot close the same number again when one
  // fails.
  const int fd = std::exchange(fd_, -1);
  const bool synced = ::fsync(fd) == 0;
  // Saved because ::close may overwrite errno; a close error is reported ahead of this one.
  const int sync_err = errno;
  if (::close(fd) != 0) return fail(errno_text(errno), errno);
  if (!synced) return fail(errno_text(sync_err), sync_err);
  return {};
}

}  // namespace kelvra::platform::os
