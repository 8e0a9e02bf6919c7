#include "settings/file_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>

#include "base/clock.h"

namespace kelvra {

namespace fs = std::filesystem;

namespace {
std::unexpected<Error> fail_errno(const fs::path& p, int err) {
  return std::unexpected(Error(p.string() + ": " + errno_text(err), err));
}
}  // namespace

fs::path temp_path_for(const fs::path& target) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wall_now().time_since_epoch()).count();
  std::string name = target.stem().string() + "..tmp." + std::to_string(::getpid()) + "." +
                     (ns < 0 ? std::string("0") : std::to_string(ns));
  return target.parent_path() / name;
}

Result<void> replace_file(const fs::path& target, std::string_view bytes, unsigned mode) {
  const fs::path temp = temp_path_for(target);
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return fail_errno(temp, errno);
  Result<void> r;
  for (std::size_t done = 0; r && done < bytes.size();) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) r = fail_errno(temp, errno);
    else done += static_cast<std::size_t>(n);
  }
  if (r && ::fsync(fd) != 0) r = fail_errno(temp, errno);
  if (::close(fd) != 0 && r) r = fail_errno(temp, errno);
  if (r && ::rename(temp.c_str(), target.c_str()) != 0) r = fail_errno(target, errno);
  if (!r) ::unlink(temp.c_str());
  return r;
}

Result<std::optional<std::string>> read_file_if_exists(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    return fail_errno(path, errno);
  }
  std::string data;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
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
