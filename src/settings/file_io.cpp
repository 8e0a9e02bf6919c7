#include "settings/file_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>

#include "base/clock.h"
#include "platform/os/atomic_file.h"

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
  bool at_rename = false;
  auto r = platform::os::replace_through_temp(temp, target, bytes, {.mode = mode}, &at_rename);
  if (!r) return fail((at_rename ? target : temp).string() + ": " + r.error().message, r.error().code);
  return {};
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
