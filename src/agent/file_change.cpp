/*
 * Judges a change by its stored texts alone, so a file that was already blank never counts as
 * deleted.
 */
#include "agent/file_change.h"

#include "base/text.h"

namespace kelvra {

bool is_deletion(const FileChange& change) {
  if (!trim_white_space(change.after).empty()) return false;
  return !trim_white_space(change.before).empty();
}

std::optional<std::string> clone_original_content(const FileChange& change) {
  return change.original_content;
}

}  // namespace kelvra
