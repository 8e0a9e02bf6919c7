/*
 * Converts a launch request between its JSON text and LaunchArgs, and finds one on a command line.
 * Reading is strict: a field of the wrong type or a missing required field rejects the whole
 * request. The writer emits all four keys in the form the reader accepts, so a written request
 * reads back. The command-line search tries the reader on each switch's argument and falls back to
 * plain paths.
 */
#include "app/launch_args.h"

#include <array>

#include "base/json.h"

namespace kelvra {

namespace {

Result<GotoPosition> read_goto(const json::Value& v) {
  static constexpr std::array<std::string_view, 2> kFields{"line", "column"};
  GotoPosition pos;
  std::vector<bool> seen;
  auto r = json::read_record(
      v, "struct GotoPosition", kFields,
      [&](std::size_t i, const json::Value& f) -> Result<void> {
        auto n = json::read_uint(f, UINT64_MAX, "u64");
        if (!n) return std::unexpected(n.error());
        (i == 0 ? pos.line : pos.column) = *n;
        return {};
      },
      &seen, {.array_may_be_short = false});
  if (!r) return std::unexpected(r.error());
  // A goto needs both line and column; one without the other is an error, which makes the whole
  // launch request unreadable.
  for (std::size_t i = 0; i < kFields.size(); ++i)
    if (!seen[i]) return std::unexpected(json::missing_field(v, kFields[i]));
  return pos;
}

}  // namespace

std::optional<LaunchArgs> read_launch_args(std::string_view text) {
  // Paths are bytes: one that is not UTF-8 travels in byte escapes.
  auto doc = json::parse(text, {.byte_escapes = true});
  if (!doc) return std::nullopt;
  // The callback's index is the position in this list, so the order fixes the cases below: 0 is
  // paths, 1 and 3 are the booleans, and the default is goto.
  static constexpr std::array<std::string_view, 4> kFields{"paths", "new_window", "goto", "wait"};
  LaunchArgs args;
  std::vector<bool> seen;
  auto r = json::read_record(
      *doc, "struct LaunchArgs", kFields,
      [&](std::size_t i, const json::Value& f) -> Result<void> {
        switch (i) {
          case 0: {
            if (f.type != json::Type::Array) return std::unexpected(json::invalid_type(f, "a sequence"));
            for (const auto& item : f.items) {
              auto s = json::read_string(item);
              if (!s) return std::unexpected(s.error());
              args.paths.push_back(std::move(*s));
            }
            return {};
          }
          case 1:
          case 3: {
            auto b = json::read_bool(f);
            if (!b) return std::unexpected(b.error());
            (i == 1 ? args.new_window : args.wait) = *b;
            return {};
          }
          default: {
            // Null means the same as a missing goto, and it is what write_launch_args emits when
            // there is no position.
            if (f.is_null()) return {};
            auto g = read_goto(f);
            if (!g) return std::unexpected(g.error());
            args.go_to = *g;
            return {};
          }
        }
      },
      &seen, {.array_may_be_short = false});
  if (!r) return std::nullopt;
  // "goto" may be missing; the other three are required.
  if (!seen[0] || !seen[1] || !seen[3]) return std::nullopt;
  return args;
}

std::string write_launch_args(const LaunchArgs& args) {
  json::Writer w(false);
  w.begin_object();
  w.key("paths").begin_array();
  // Non-UTF-8 bytes go out as escapes, which read_launch_args can read only because it parses with
  // byte_escapes on.
  for (const auto& p : args.paths) w.byte_string(p);
  w.end_array();
  w.key("new_window").boolean(args.new_window);
  w.key("goto");
  if (args.go_to) {
    w.begin_object().key("line").uint(args.go_to->line).key("column").uint(args.go_to->column).end_object();
  } else {
    w.null();
  }
  w.key("wait").boolean(args.wait);
  w.end_object();
  return w.take();
}

LaunchArgs launch_args_from_command_line(std::span<const std::string> args) {
  LaunchArgs bare;  // what the plain arguments ask for, used when no request reads
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] != kLaunchArgsSwitch) {
      if (i > 0 && !args[i].starts_with('-')) bare.paths.push_back(args[i]);
      continue;
    }
    // A switch with nothing after it ends the search, and the paths gathered so far are used.
    if (i + 1 >= args.size()) break;
    // A readable request wins outright: plain paths collected before it are discarded and later
    // arguments are not looked at.
    if (auto request = read_launch_args(args[i + 1])) return *request;
    // For program, a.txt, switch, unreadable text, b.txt, the result is the paths a.txt and b.txt.
    ++i;  // an unreadable request is dropped; the search goes on after it
  }
  return bare;
}

}  // namespace kelvra
