#pragma once
// The executor's readers of a finished reply: precise edits, the task plan,
// simulated-input scripts and the single-line probes.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kelvra {

namespace locator {
struct Lines {  // 1-based, both inclusive
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  bool operator==(const Lines&) const = default;
};
struct Snippet {  // found byte for byte
  std::string code;
  bool operator==(const Snippet&) const = default;
};
struct Fn {
  std::string name;
  bool operator==(const Fn&) const = default;
};
struct Keyword {
  std::string word;
  std::uint64_t context = 5;  // lines kept on each side of the match
  bool case_insensitive = false;
  bool whole_word = false;
  bool operator==(const Keyword&) const = default;
};
}  // namespace locator

using EditLocator = std::variant<locator::Lines, locator::Snippet, locator::Fn, locator::Keyword>;

namespace edit_op {
struct Replace {
  std::string content;
  bool operator==(const Replace&) const = default;
};
struct Insert {
  std::string content;
  bool after = false;
  bool operator==(const Insert&) const = default;
};
struct Delete {
  bool operator==(const Delete&) const = default;
};
struct Rename {
  std::string new_name;
  bool operator==(const Rename&) const = default;
};
}  // namespace edit_op

using EditOp = std::variant<edit_op::Replace, edit_op::Insert, edit_op::Delete, edit_op::Rename>;

// One located edit: the file as the reply names it (relative to the
// workspace), where, and what.
struct PreciseEdit {
  std::string path;
  EditLocator locator;
  EditOp op;
  bool operator==(const PreciseEdit&) const = default;
};

// Every valid LOCATE/EDIT pair of the reply, looked for on every line (file,
// command and input blocks included). A locator without " @ path" edits the
// file of the last FILE line with a path before it, or "unknown". A
// "snippet" locator takes the whole rest of its line as the code, so code
// with blanks in it is found as written. Malformed pairs are dropped.
std::vector<PreciseEdit> parse_precise_edits(std::string_view reply);

struct PlanTask {
  std::string target;       // file path, or the command of a command task
  std::string description;  // empty for command tasks
  bool is_run = false;
  bool operator==(const PlanTask&) const = default;
};

struct PlanBlock {
  std::string goal;
  std::vector<PlanTask> tasks;  // at most 20
};

inline constexpr std::size_t kMaxPlanTasks = 20;

// The first plan block (opening line equal to the PLAN marker, up to the
// first closing line); none when either line is missing. The block may hold
// no task.
std::optional<PlanBlock> parse_plan_block(std::string_view reply);

// The scripts of every closed INPUT block that is not blank, each line
// followed by "\n".
std::vector<std::string> parse_input_scripts(std::string_view reply);

enum class ProbeKind : std::uint8_t {
  Read = 0,
  List = 1,
  Search = 2,
  Symbol = 3,
  Open = 4,
  ReadPage = 5,
  Shot = 6,
  SecCheck = 7,
  Verify = 8,
  Recall = 9,
  BrowserAct = 10,
};

struct ProbeRequest {
  ProbeKind kind = ProbeKind::Read;
  std::string argument;
  bool operator==(const ProbeRequest&) const = default;
};

// The single-line probes outside complete file, command and input blocks,
// with the arguments as the probe executor takes them: empty arguments drop
// the line except for LIST and READPAGE; SHOT becomes "window" or "screen";
// SECCHECK one of "secrets", "deps", "tls", "plugins" or "all".
std::vector<ProbeRequest> collect_probe_requests(std::string_view reply);

// The same probes, each with the number of its line in the reply.
struct LineProbe {
  std::size_t line = 0;
  ProbeRequest probe;
};
std::vector<LineProbe> collect_probe_request_lines(std::string_view reply);

}  // namespace kelvra
