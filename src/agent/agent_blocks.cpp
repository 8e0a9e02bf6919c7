/*
 * Reads file blocks and shell commands out of a reply, and recovers the last file block when the
 * reply stopped before closing it. All readers scan the same split lines for markers, and
 * find_fixed answers with the line count when a marker is missing. Completed file blocks come from
 * parse_file_blocks; parse_open_file_block gives a result only when no end line follows the last
 * FILE line.
 */
#include "agent/agent_blocks.h"

#include "agent/agent_markers.h"
#include "core/unicode_text.h"

namespace kelvra {

namespace {

using Lines = std::vector<std::string_view>;

std::size_t find_fixed(const Lines& lines, std::size_t from, std::string_view marker) {
  for (std::size_t i = from; i < lines.size(); ++i)
    if (is_fixed_marker(lines[i], marker)) return i;
  return lines.size();
}

}  // namespace

std::vector<FileBlock> parse_file_blocks(std::string_view reply) {
  const Lines lines = split_reply_lines(reply);
  const std::size_t n = lines.size();
  std::vector<FileBlock> blocks;
  for (std::size_t i = 0; i < n; ++i) {
    const auto path = marker_argument(lines[i], kMarkerFile);
    if (!path) continue;
    const std::size_t sep = find_fixed(lines, i + 1, kMarkerSep);
    // A missing separator or end line stops the whole scan, since a later block would need the
    // same line further down.
    if (sep == n) break;
    const std::size_t end = find_fixed(lines, sep + 1, kMarkerEndFile);
    if (end == n) break;
    blocks.push_back(FileBlock{path->empty() ? std::string("unknown") : std::string(*path), 0,
                               join_lines(lines, i + 1, sep), join_lines(lines, sep + 1, end)});
    // Continues behind the block, so FILE lines within its content open no new one.
    i = end;
  }
  return blocks;
}

std::vector<LineCommand> parse_run_command_lines(std::string_view reply) {
  std::vector<LineCommand> commands;
  // An unclosed block still yields its commands, up to the end of the reply.
  bool inside = false;
  const Lines lines = split_reply_lines(reply);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    if (!inside) {
      inside = is_fixed_marker(line, kMarkerRun);
    } else if (is_fixed_marker(line, kMarkerEndRun)) {
      inside = false;
    } else if (const std::string_view command = trim_white_space(line); !command.empty()) {
      commands.push_back({i, std::string(command)});
    }
  }
  return commands;
}

std::vector<std::string> parse_run_commands(std::string_view reply) {
  std::vector<std::string> commands;
  for (LineCommand& c : parse_run_command_lines(reply)) commands.push_back(std::move(c.command));
  return commands;
}

std::optional<FileBlock> parse_open_file_block(std::string_view reply) {
  const Lines lines = split_reply_lines(reply);
  const std::size_t n = lines.size();
  std::size_t open = n;
  // The test decrements after comparing, so the unsigned index runs from n - 1 to 0 and an empty
  // reply never enters.
  for (std::size_t i = n; i-- > 0;) {
    if (marker_argument(lines[i], kMarkerFile)) {
      open = i;
      break;
    }
  }
  // Covers both no FILE line (open is n) and one on the last line with nothing after it.
  if (open + 1 >= n) return std::nullopt;
  const std::string_view path = *marker_argument(lines[open], kMarkerFile);
  if (path.empty() || find_fixed(lines, open + 1, kMarkerEndFile) < n) return std::nullopt;
  const std::size_t sep = find_fixed(lines, open + 1, kMarkerSep);
  if (sep == n) return std::nullopt;
  // A snippet replacement cut short cannot be applied safely.
  for (std::size_t i = open + 1; i < sep; ++i)
    if (!is_blank(lines[i])) return std::nullopt;
  const std::string joined = join_lines(lines, sep + 1, n);
  // Trailing white space goes first, so a block with only blank lines after the separator counts
  // as empty.
  std::string content(trim_white_space_end(joined));
  if (content.empty()) return std::nullopt;
  return FileBlock{std::string(path), 0, "", std::move(content)};
}

}  // namespace kelvra
