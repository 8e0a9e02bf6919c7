#pragma once
// Applying the precise edits of a finished reply to workspace files: each
// edit finds its region (line range, snippet, function or keyword), changes
// it, and writes the file atomically; a rename also rewrites the identifier
// in the other files of the workspace.
//
// The editor's tabs, open documents, status line and the chat panel's file
// cards live above this library; the caller reaches them through
// AgentEditorHost.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/agent_actions.h"
#include "base/error.h"

namespace kelvra {

// What the precise edits need of the editor window that runs them.
class AgentEditorHost {
 public:
  virtual ~AgentEditorHost() = default;
  // The open workspace folder, none when no folder is open.
  virtual std::optional<std::filesystem::path> workspace_root() const = 0;
  // A file card of the chat panel: the path as the agent named it (or
  // relative to the workspace root), the text before and the text written.
  virtual void record_file_change(std::string_view path, std::string_view before, std::string_view after) = 0;
  // Every open document on `file` (each document tab, and the active
  // document) takes `text`, the file as now on disk, as its new buffer and is
  // no longer modified. `file` is the file's real path.
  virtual void reload_open_document(const std::filesystem::path& file, const std::string& text) = 0;
  virtual void set_status_message(std::string text) = 0;
  virtual std::size_t active_tab() const = 0;
  virtual std::size_t tab_count() const = 0;
  virtual void activate_tab(std::size_t index) = 0;
};

// Applies the edits in order, each on the file as the previous one left it.
// Success: the real paths written, in order (a rename lists its related files
// before its target). The first failure ends the call with its text; edits
// before it stay written. The tab that was active is activated again at the
// end of a call that did not fail.
Result<std::vector<std::filesystem::path>> apply_precise_edits(AgentEditorHost& editor,
                                                               const std::vector<PreciseEdit>& edits);

struct RenameOutcome {
  std::string text;
  std::size_t count = 0;
};

// Replaces whole-word occurrences of `old_name` (no word character right
// before or after), left to right, never overlapping. An empty old name, or
// one equal to the new name, changes nothing.
RenameOutcome rename_identifier(std::string_view text, std::string_view old_name, std::string_view new_name);

// Letters and digits of any script, "$" and "_".
bool is_word_char(char32_t c);

// One line of a text: its characters [begin, content_end) and its
// terminator [content_end, end): "\n", "\r\n", or nothing for a last line
// without one. A final line feed opens no further line; "" has no lines.
struct TextLine {
  std::size_t begin = 0;
  std::size_t content_end = 0;
  std::size_t end = 0;
  std::string_view text(std::string_view s) const { return s.substr(begin, content_end - begin); }
  std::string_view terminator(std::string_view s) const { return s.substr(content_end, end - content_end); }
};
std::vector<TextLine> text_lines(std::string_view text);

// The related-file walk of a rename counts at most this many files and
// reads none above this size.
inline constexpr std::size_t kRenameWalkFileLimit = 2000;
inline constexpr std::uint64_t kRenameFileSizeLimit = 512 * 1024;

}  // namespace kelvra
