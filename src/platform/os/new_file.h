#pragma once
// A file this process creates for itself: a fresh name only (never an
// existing file, never through a symbolic link), mode 0600, written in
// pieces. Downloads land in one before they are checked and renamed.
#include <filesystem>
#include <string_view>

#include "base/error.h"

namespace kelvra::platform::os {

class NewFile {
 public:
  // Fails with the system's text when the name exists or cannot be made.
  static Result<NewFile> create(const std::filesystem::path& path);
  NewFile(NewFile&& o) noexcept;
  NewFile& operator=(NewFile&&) = delete;
  NewFile(const NewFile&) = delete;
  ~NewFile();

  // Writes every byte; interrupted writes are repeated and a write that
  // accepts nothing is a failure.
  Result<void> write_all(std::string_view bytes);
  // Flushes to disk and closes; later writes fail.
  Result<void> close();
  const std::filesystem::path& path() const { return path_; }

 private:
  NewFile(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  std::filesystem::path path_;
  int fd_ = -1;
};

}  // namespace kelvra::platform::os
