#pragma once
// The launch request: what a start of the program (or a later start handed
// over to a running editor) is to open.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelvra {

struct GotoPosition {
  std::uint64_t line = 0;    // 1-based; 0 acts as 1
  std::uint64_t column = 0;  // 1-based, in characters; 0 acts as 1
  bool operator==(const GotoPosition&) const = default;
};

struct LaunchArgs {
  std::vector<std::string> paths;
  bool new_window = false;
  std::optional<GotoPosition> go_to;  // "goto" in the JSON form
  bool wait = false;
  bool operator==(const LaunchArgs&) const = default;
};

inline constexpr std::string_view kLaunchArgsSwitch = "--kelvra-launch-args";

// None when the text is not exactly one readable request. A path's bytes that
// are not UTF-8 are written as JSON byte escapes (\udc80..\udcff, see
// json::ParseOptions) and read back as those bytes, so every file name makes
// the round trip and the text itself stays UTF-8.
std::optional<LaunchArgs> read_launch_args(std::string_view text);
// Compact JSON, keys in the order paths, new_window, goto, wait.
std::string write_launch_args(const LaunchArgs& args);

// The request of a command line: the argument after the first
// --kelvra-launch-args whose request reads. Without one, the arguments after
// the program name that do not start with "-" are the paths (an unreadable
// request after the switch is dropped, not taken as a path).
LaunchArgs launch_args_from_command_line(std::span<const std::string> args);

}  // namespace kelvra
