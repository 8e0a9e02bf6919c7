#pragma once
// The read-only view of the file a document was opened from. A table and all
// its clones share one view through an atomic reference count
// (std::shared_ptr); the last holder to let go unmaps it, on whatever thread.
//
// The view is a private, read-only snapshot of the file taken at open: its
// bytes are read into an anonymous mapping that is then sealed read-only. A
// shared mapping of the file itself would raise SIGBUS in every reader once
// another program truncates the file, and would show edits other programs
// make in place under the document's pieces; a snapshot has neither hazard.
// A small file's bytes are kept on the heap instead: a page of its own for a
// line of text would make each small document cost several times its text.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>

#include "base/error.h"

namespace kelvra {

class FileView {
 public:
  FileView(const FileView&) = delete;
  FileView& operator=(const FileView&) = delete;
  ~FileView();

  const char* data() const { return data_; }
  std::uint64_t size() const { return size_; }
  std::string_view bytes() const { return {data_, static_cast<std::size_t>(size_)}; }

 private:
  FileView(const char* data, std::uint64_t size, std::size_t mapped) : data_(data), size_(size), mapped_(mapped) {}
  explicit FileView(std::unique_ptr<char[]> held, std::uint64_t size)
      : held_(std::move(held)), data_(held_.get()), size_(size), mapped_(0) {}
  friend Result<std::shared_ptr<const FileView>> open_file_view(const std::filesystem::path& path);

  std::unique_ptr<char[]> held_;  // a small file's bytes
  const char* data_;
  std::uint64_t size_;
  std::size_t mapped_;  // bytes mapped at data_; 0 when nothing is mapped (an empty or small file)
};

// Reads the whole file into a new view. Fails with the system's error text
// when the file cannot be opened or read, or is not a regular file.
Result<std::shared_ptr<const FileView>> open_file_view(const std::filesystem::path& path);

}  // namespace kelvra
