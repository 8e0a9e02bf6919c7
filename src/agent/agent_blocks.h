#pragma once
// Small scanners that pull FILE and RUN blocks out of a reply without the
// display parser's segment list: the executor runs them on finished
// replies, and a reply cut off mid-file is salvaged with the open block.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvra {

// One file action.
struct FileBlock {
  std::string path;       // trimmed; "unknown" when the block named none
  std::uint8_t flag = 0;  // always 0 from the scanners
  std::string snippet;    // empty: write the whole file
  std::string content;    // empty: delete the file
  bool operator==(const FileBlock&) const = default;
};

// Every complete FILE block, in reply order.
std::vector<FileBlock> parse_file_blocks(std::string_view reply);

// The commands of every RUN block; a block the reply ends inside still
// gives the commands read so far.
std::vector<std::string> parse_run_commands(std::string_view reply);

// The same commands, each with the number of its line in the reply.
struct LineCommand {
  std::size_t line = 0;
  std::string command;
};
std::vector<LineCommand> parse_run_command_lines(std::string_view reply);

// The last FILE block when the reply ends inside it, as a whole-file write
// of what arrived: only for a block with a path, a blank snippet part and
// some content.
std::optional<FileBlock> parse_open_file_block(std::string_view reply);

}  // namespace kelvra
