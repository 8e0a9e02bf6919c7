#include "symbol/confine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace kelvra {

Result<std::filesystem::path> canonical_path(const std::filesystem::path& p) {
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(p.c_str(), nullptr), &std::free);
  if (!real) {
    const int e = errno;
    return fail(errno_text(e), e);
  }
  return std::filesystem::path(real.get());
}

bool path_within(const std::filesystem::path& base, const std::filesystem::path& p) {
  auto b = base.begin();
  auto q = p.begin();
  for (; b != base.end(); ++b, ++q) {
    if (b->empty()) continue;  // a trailing separator adds an empty component
    if (q == p.end() || *b != *q) return false;
  }
  return true;
}

std::optional<std::string> read_descriptor(int fd, std::size_t size_hint, std::size_t limit) {
  // Read straight into the text; one byte past the hint tells whether the file grew.
  const std::size_t cap = limit == SIZE_MAX ? limit : limit + 1;
  std::string data(std::min(size_hint, cap - 1) + 1, '\0');
  std::size_t used = 0;
  for (;;) {
    if (used == data.size()) {
      if (used > limit || used == cap) return std::nullopt;
      data.resize(data.size() > cap / 2 ? cap : data.size() * 2);
    }
    const ssize_t n = ::read(fd, data.data() + used, data.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  if (used > limit) return std::nullopt;
  data.resize(used);
  return data;
}

namespace {

struct FdGuard {
  int fd;
  ~FdGuard() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::optional<std::string> read_file_inside(const std::filesystem::path& root,
                                            const std::filesystem::path& relative) {
  auto canonical_root = canonical_path(root);
  if (!canonical_root) return std::nullopt;
  // No blocking on a FIFO or device that took the file's place.
  FdGuard file{::open((root / relative).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)};
  if (file.fd < 0) return std::nullopt;
  struct stat st{};
  if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  // Ask where the opened file really is, so a link swapped in after the
  // check cannot lead the read elsewhere.
  char real[PATH_MAX + 1];
  const std::string proc = "/proc/self/fd/" + std::to_string(file.fd);
  const ssize_t n = ::readlink(proc.c_str(), real, PATH_MAX);
  if (n <= 0) return std::nullopt;
  if (!path_within(*canonical_root, std::filesystem::path(std::string(real, static_cast<std::size_t>(n)))))
    return std::nullopt;
  const int flags = ::fcntl(file.fd, F_GETFL);
  if (flags >= 0) ::fcntl(file.fd, F_SETFL, flags & ~O_NONBLOCK);
  return read_descriptor(file.fd, static_cast<std::size_t>(st.st_size), SIZE_MAX);
}

}  // namespace kelvra
