/*
 * Turns a finished reply into edits, a plan, input scripts and probes. Each reader splits the
 * reply into lines and scans them for markers on its own, so the readers share no state and can be
 * called in any order. Malformed or unclosed pieces are left out rather than reported, and what
 * was read before them is kept. The edit and probe readers also build a MarkerIndex, whose answer
 * equal to the line count means that no closing line follows.
 */
#include "agent/agent_actions.h"

#include <limits>

#include "agent/agent_markers.h"
#include "core/unicode_text.h"

namespace kelvra {

namespace {

using Lines = std::vector<std::string_view>;

// An unsigned decimal number, a leading "+" allowed; none on anything else
// or on overflow.
std::optional<std::uint64_t> parse_unsigned(std::string_view s) {
  // Only one sign is removed: "+12" gives 12, while "+" and "++1" give none.
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, as the product would wrap silently. With value
    // 1844674407370955161 the digit 5 passes and gives exactly the maximum; the digit 6 lowers the
    // limit to 1844674407370955160 and is refused.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// The kind word is case-sensitive, and words beyond those a kind uses are ignored, except for
// snippet, which takes the rest of the text.
std::optional<EditLocator> parse_locator(std::string_view text) {
  const auto words = split_white_space(text);
  if (words.empty()) return std::nullopt;
  const std::string_view kind = words[0];
  if (kind == "lines") {
    if (words.size() < 3) return std::nullopt;
    const auto start = parse_unsigned(words[1]);
    const auto end = parse_unsigned(words[2]);
    if (!start || !end) return std::nullopt;
    return locator::Lines{*start, *end};
  }
  if (kind == "keyword") {
    if (words.size() < 2) return std::nullopt;
    locator::Keyword k{std::string(words[1])};
    // An unreadable context falls back to the default 5 instead of dropping the edit. "keyword foo
    // 3 ci,word" sets context 3 and both flags, since the flags are searched for inside the fourth
    // word.
    if (words.size() > 2) k.context = parse_unsigned(words[2]).value_or(5);
    if (words.size() > 3) {
      k.case_insensitive = words[3].find("ci") != std::string_view::npos;
      k.whole_word = words[3].find("word") != std::string_view::npos;
    }
    return k;
  }
  if (kind == "fn") {
    if (words.size() < 2) return std::nullopt;
    return locator::Fn{std::string(words[1])};
  }
  if (kind == "snippet") {
    if (words.size() < 2) return std::nullopt;
    // The code is everything after the kind word, so blanks inside it stay.
    const std::size_t from = static_cast<std::size_t>(words[1].data() - text.data());
    // words[1] is a view into text, so the pointer difference is its offset there. "snippet a  b"
    // yields "a  b" with both blanks kept.
    return locator::Snippet{std::string(trim_white_space(text.substr(from)))};
  }
  return std::nullopt;
}

// Replace and Insert come back with empty content, which set_content fills once the closing line
// is known. Rename takes its new name from the operation line itself.
std::optional<EditOp> parse_operation(std::string_view text) {
  const auto words = split_white_space(text);
  if (words.empty()) return std::nullopt;
  if (words[0] == "replace") return edit_op::Replace{};
  if (words[0] == "delete") return edit_op::Delete{};
  if (words[0] == "insert" && words.size() > 1) {
    if (words[1] == "before") return edit_op::Insert{"", false};
    if (words[1] == "after") return edit_op::Insert{"", true};
    return std::nullopt;
  }
  if (words[0] == "rename" && words.size() > 1) return edit_op::Rename{std::string(words[1])};
  return std::nullopt;
}

// Delete and Rename hold no content, so for them the block's body is dropped. At most one branch
// matches, so the string is moved only once.
void set_content(EditOp& op, std::string content) {
  if (auto* r = std::get_if<edit_op::Replace>(&op)) r->content = std::move(content);
  if (auto* in = std::get_if<edit_op::Insert>(&op)) in->content = std::move(content);
}

}  // namespace

std::vector<PreciseEdit> parse_precise_edits(std::string_view reply) {
  const Lines lines = split_reply_lines(reply);
  const std::size_t n = lines.size();
  const MarkerIndex index(lines);
  // The path of the last FILE line (with a path) before each line.
  std::vector<std::string_view> file_before(n);
  std::string_view last_file = "unknown";
  for (std::size_t i = 0; i < n; ++i) {
    // Stored before the line itself is examined, so a FILE line counts only from the next line on.
    file_before[i] = last_file;
    if (const auto path = marker_argument(lines[i], kMarkerFile); path && !path->empty()) last_file = *path;
  }

  std::vector<PreciseEdit> edits;
  std::size_t i = 0;
  while (i < n) {
    if (!lines[i].starts_with(kMarkerLocate)) {
      ++i;
      continue;
    }
    std::string_view words = marker_trim(lines[i]).substr(kMarkerLocate.size());
    std::string_view path = file_before[i];
    if (const std::size_t at = words.find(" @ "); at != std::string_view::npos) {
      path = trim_white_space(words.substr(at + 3));
      words = words.substr(0, at);
    }
    const auto loc = parse_locator(words);
    // The EDIT line must follow directly. On failure only one line is passed, because the next may
    // be a LOCATE line of its own.
    if (!loc || i + 1 >= n || !lines[i + 1].starts_with(kMarkerEdit)) {
      ++i;
      continue;
    }
    auto op = parse_operation(marker_trim(lines[i + 1]).substr(kMarkerEdit.size()));
    const std::size_t end = index.closing_after(i + 1, kMarkerEndEdit);
    // Only the two marker lines are passed here, so a valid pair further down is still found.
    if (!op || end == n) {
      i += 2;
      continue;
    }
    set_content(*op, join_lines(lines, i + 2, end));
    edits.push_back(PreciseEdit{std::string(path), *loc, std::move(*op)});
    // Resuming behind the closing line keeps marker lines inside the body from being read as
    // further edits.
    i = end + 1;
  }
  return edits;
}

std::optional<PlanBlock> parse_plan_block(std::string_view reply) {
  const Lines lines = split_reply_lines(reply);
  std::size_t open = 0;
  while (open < lines.size() && !is_fixed_marker(lines[open], kMarkerPlan)) ++open;
  if (open == lines.size()) return std::nullopt;
  std::size_t close = open + 1;
  while (close < lines.size() && !is_fixed_marker(lines[close], kMarkerEndPlan)) ++close;
  if (close == lines.size()) return std::nullopt;

  PlanBlock plan;
  for (std::size_t i = open + 1; i < close; ++i) {
    const std::string_view t = trim_white_space(lines[i]);
    if (t.empty()) continue;
    const auto words = split_white_space(t);
    const std::string_view keyword = words[0];
    const std::string_view argument = trim_white_space(t.substr(keyword.size()));
    // A later GOAL line replaces an earlier one, and goals are still read once the task limit is
    // reached.
    if (keyword == "GOAL") {
      plan.goal = std::string(argument);
    } else if (keyword == "FILE" && !argument.empty() && plan.tasks.size() < kMaxPlanTasks) {
      // argument is already trimmed, so the path starts at offset 0 and its length is where the
      // description begins. "FILE src/a.cc add parser" gives target "src/a.cc" and description
      // "add parser".
      const std::string_view path = split_white_space(argument)[0];
      plan.tasks.push_back(PlanTask{std::string(path), std::string(trim_white_space(argument.substr(path.size()))), false});
    } else if (keyword == "RUN" && !argument.empty() && plan.tasks.size() < kMaxPlanTasks) {
      plan.tasks.push_back(PlanTask{std::string(argument), "", true});
    }
  }
  return plan;
}

std::vector<std::string> parse_input_scripts(std::string_view reply) {
  const Lines lines = split_reply_lines(reply);
  std::vector<std::string> scripts;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!is_fixed_marker(lines[i], kMarkerInput)) continue;
    std::size_t end = i + 1;
    while (end < lines.size() && !is_fixed_marker(lines[end], kMarkerEndInput)) ++end;
    // With no closing line from here to the end, no later block can be closed either.
    if (end == lines.size()) break;
    std::string script;
    for (std::size_t k = i + 1; k < end; ++k) {
      script += lines[k];
      script += '\n';
    }
    if (!is_blank(script)) scripts.push_back(std::move(script));
    i = end;
  }
  return scripts;
}

std::vector<LineProbe> collect_probe_request_lines(std::string_view reply) {
  // Tried in order; the first marker that fits decides, so a line yields at most one probe.
  static constexpr std::pair<std::string_view, ProbeKind> kProbes[] = {
      {kMarkerRead, ProbeKind::Read},         {kMarkerList, ProbeKind::List},
      {kMarkerSearch, ProbeKind::Search},     {kMarkerSymbol, ProbeKind::Symbol},
      {kMarkerReadPage, ProbeKind::ReadPage}, {kMarkerOpen, ProbeKind::Open},
      {kMarkerShot, ProbeKind::Shot},         {kMarkerSecCheck, ProbeKind::SecCheck},
      {kMarkerVerify, ProbeKind::Verify},     {kMarkerRecall, ProbeKind::Recall},
      {kMarkerBrowserAct, ProbeKind::BrowserAct},
  };
  const Lines lines = split_reply_lines(reply);
  const std::size_t n = lines.size();
  const MarkerIndex index(lines);

  std::vector<LineProbe> probes;
  for (std::size_t i = 0; i < n; ++i) {
    const std::string_view line = lines[i];
    // Complete blocks are skipped whole; the lines of an unclosed one count.
    std::size_t block_end = n;
    if (marker_argument(line, kMarkerFile)) block_end = index.file_end(i);
    else if (is_fixed_marker(line, kMarkerRun)) block_end = index.closing_after(i, kMarkerEndRun);
    else if (is_fixed_marker(line, kMarkerInput)) block_end = index.closing_after(i, kMarkerEndInput);
    // The loop's own ++i then steps past the closing line. With block_end still n, the line goes
    // on to the probe markers.
    if (block_end < n) {
      i = block_end;
      continue;
    }
    for (const auto& [marker, kind] : kProbes) {
      const auto argument = marker_argument(line, marker);
      if (!argument) continue;
      std::string arg(*argument);
      if (kind == ProbeKind::Shot) {
        // Anything but "window" in any case, an empty argument included, means the screen.
        arg = ascii_to_lower(arg) == "window" ? "window" : "screen";
      } else if (kind == ProbeKind::SecCheck) {
        arg = ascii_to_lower(arg);
        if (arg != "secrets" && arg != "deps" && arg != "tls" && arg != "plugins") arg = "all";
      } else if (arg.empty() && kind != ProbeKind::List && kind != ProbeKind::ReadPage) {
        break;
      }
      // i counts from 0.
      probes.push_back({i, ProbeRequest{kind, std::move(arg)}});
      break;
    }
  }
  return probes;
}

std::vector<ProbeRequest> collect_probe_requests(std::string_view reply) {
  std::vector<ProbeRequest> probes;
  for (LineProbe& p : collect_probe_request_lines(reply)) probes.push_back(std::move(p.probe));
  return probes;
}

}  // namespace kelvra
