#pragma once
// File access of the agent's actions: reading a workspace file without
// blocking on something that is no regular file, and writing one through
// the shared atomic write with the designed error texts.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kelvra {

// An open descriptor, closed with the object.
class FileHandle {
 public:
  explicit FileHandle(int fd = -1) : fd_(fd) {}
  ~FileHandle();
  FileHandle(FileHandle&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  FileHandle& operator=(FileHandle&&) = delete;
  FileHandle(const FileHandle&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Opens a regular file for reading. A folder fails with EISDIR; a pipe or
// device (which could block the window or never end) fails too. The error is
// the system's text.
Result<FileHandle> open_regular_file(const std::filesystem::path& path);

// The whole file as UTF-8 text; none when it does not exist. Errors:
// "读取文件 {} 失败: {}" (the path, the system's text; also for a file that
// is not valid UTF-8).
Result<std::optional<std::string>> read_utf8_file_if_exists(const std::filesystem::path& path);

// Creates the file's missing folders and writes it atomically. Errors:
// "创建目录 {} 失败: {}", "写入文件 {} 失败: {}".
Result<void> write_workspace_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace kelvra
