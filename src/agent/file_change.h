#pragma once
// One file touched by an agent task, and the two questions the task asks of
// it: does the change delete the file, and what must a failed task restore.
#include <optional>
#include <string>

namespace kelvra {

struct FileChange {
  std::string path;
  // The file before the task started; none when it did not exist.
  std::optional<std::string> original_content;
  std::string before;  // content before this change
  std::string after;   // content after it
  bool operator==(const FileChange&) const = default;
};

// A change that leaves nothing but white space where there was text.
bool is_deletion(const FileChange& change);

// A copy of the content before the task; an empty text stays an empty text.
std::optional<std::string> clone_original_content(const FileChange& change);

}  // namespace kelvra
