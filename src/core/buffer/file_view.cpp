#include "core/buffer/file_view.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kelvra {

namespace {

std::size_t page_size() {
  static const std::size_t size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return size;
}

// Files up to this size are kept on the heap rather than in pages of their own.
constexpr std::size_t kHeldBytes = 2048;

std::size_t round_to_pages(std::size_t n) {
  const std::size_t p = page_size();
  return (n + p - 1) / p * p;
}

struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// A writable anonymous mapping that grows while a file is read into it.
struct Region {
  char* base = nullptr;
  std::size_t capacity = 0;
  ~Region() {
    if (base) ::munmap(base, capacity);
  }
  bool reserve(std::size_t n) {
    void* p;
    if (!base) {
      p = ::mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    } else {
      p = ::mremap(base, capacity, n, MREMAP_MAYMOVE);
    }
    if (p == MAP_FAILED) return false;
    base = static_cast<char*>(p);
    capacity = n;
    // Large pages: faulting a big file in 4 KiB at a time costs several
    // times the copy itself.
    ::madvise(base, capacity, MADV_HUGEPAGE);
    return true;
  }
};

}  // namespace

FileView::~FileView() {
  if (mapped_ != 0) ::munmap(const_cast<char*>(data_), mapped_);
}

Result<std::shared_ptr<const FileView>> open_file_view(const std::filesystem::path& path) {
  // Without O_NONBLOCK, opening a named pipe would wait for a writer.
  Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)};
  if (file.fd < 0) return fail(errno_text(errno), errno);
  struct stat st {};
  if (::fstat(file.fd, &st) != 0) return fail(errno_text(errno), errno);
  if (S_ISDIR(st.st_mode)) return fail(errno_text(EISDIR), EISDIR);
  // Pipes and devices have no fixed contents to take a view of.
  if (!S_ISREG(st.st_mode)) return fail(errno_text(ENODEV), ENODEV);

  // One byte beyond the reported size lets the read see the end of the file
  // without growing; a file that grows meanwhile is read to its new end.
  Region region;
  if (!region.reserve(round_to_pages(static_cast<std::size_t>(st.st_size) + 1))) return fail(errno_text(ENOMEM), ENOMEM);
  std::size_t used = 0;
  for (;;) {
    if (used == region.capacity && !region.reserve(region.capacity * 2)) return fail(errno_text(ENOMEM), ENOMEM);
    const std::size_t want = std::min<std::size_t>(region.capacity - used, std::size_t{1} << 30);
    const ssize_t got = ::read(file.fd, region.base + used, want);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(errno_text(errno), errno);
    }
    if (got == 0) break;
    used += static_cast<std::size_t>(got);
  }

  if (used == 0) return std::shared_ptr<const FileView>(new FileView(nullptr, 0, 0));
  if (used <= kHeldBytes) {
    auto held = std::make_unique_for_overwrite<char[]>(used);
    std::memcpy(held.get(), region.base, used);
    return std::shared_ptr<const FileView>(new FileView(std::move(held), used));
  }
  const std::size_t keep = round_to_pages(used);
  if (keep < region.capacity) ::munmap(region.base + keep, region.capacity - keep);
  // Sealed: nothing may change the bytes while a table or a clone holds them.
  ::mprotect(region.base, keep, PROT_READ);
  auto* view = new FileView(region.base, used, keep);
  region.base = nullptr;  // the view owns the mapping now
  return std::shared_ptr<const FileView>(view);
}

}  // namespace kelvra
