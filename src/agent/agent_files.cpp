/*
 * Gives the agent checked file reads and atomic writes. Reading goes through open_regular_file,
 * which hands back an owned descriptor only for a regular file; read_utf8_file_if_exists adds the
 * UTF-8 check and tells a missing file from a failed read. Writing makes the parent folders first,
 * because the file cannot be created without them.
 */
#include "agent/agent_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>

#include "base/text.h"
#include "platform/os/atomic_file.h"
#include "symbol/confine.h"

namespace kelvra {

namespace fs = std::filesystem;

// A moved-from handle holds -1, so the descriptor is closed only once.
FileHandle::~FileHandle() {
  if (fd_ >= 0) ::close(fd_);
}

Result<FileHandle> open_regular_file(const fs::path& path) {
  // Without O_NONBLOCK, opening a pipe that has no writer would wait here, before its type could
  // be checked; the flag is cleared again below.
  FileHandle file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (file.get() < 0) return fail(errno_text(errno), errno);
  struct stat st{};
  if (::fstat(file.get(), &st) != 0) return fail(errno_text(errno), errno);
  if (S_ISDIR(st.st_mode)) return fail(errno_text(EISDIR), EISDIR);
  if (!S_ISREG(st.st_mode)) return fail("不是普通文件", EINVAL);
  const int flags = ::fcntl(file.get(), F_GETFL);
  if (flags >= 0) ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK);
  return file;
}

Result<std::optional<std::string>> read_utf8_file_if_exists(const fs::path& path) {
  const auto failed = [&](const std::string& why, int code) {
    return fail("读取文件 " + path.string() + " 失败: " + why, code);
  };
  struct stat st{};
  // Only ENOENT means no file; other stat errors fall through to the open, whose error is
  // reported.
  if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) return std::nullopt;
  auto file = open_regular_file(path);
  if (!file) return failed(file.error().message, file.error().code);
  auto bytes = read_descriptor(file->get(), static_cast<std::size_t>(st.st_size), SIZE_MAX);
  if (!bytes) return failed(errno_text(EIO), EIO);
  if (!utf8_valid(*bytes)) return failed("stream did not contain valid UTF-8", EILSEQ);
  return std::move(*bytes);
}

Result<void> write_workspace_file(const fs::path& path, std::string_view bytes) {
  const fs::path folder = path.parent_path();
  if (!folder.empty()) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return fail("创建目录 " + folder.string() + " 失败: " + errno_text(ec.value()), ec.value());
  }
  if (auto r = platform::os::write_file_atomically(path, bytes); !r)
    return fail("写入文件 " + path.string() + " 失败: " + r.error().message, r.error().code);
  return {};
}

}  // namespace kelvra
