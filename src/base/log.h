#pragma once
// Structured logging: level, target (module path such as
// "kelvra_win32::window"), source location, message and named fields.
// Lines look like
//   2026-12-14 20:05:03  INFO kelvra_win32::window: src/app/window.cpp:12: 启动耗时：x ms=412
// and go to a daily file named by the UTC date and to standard output.
//
//   KLOG_INFO("kelvra_win32::window", "启动耗时：窗口创建", {{"ms", 412}});
#include <concepts>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace kelvra::log {

enum class Level : std::uint8_t { Trace = 0, Debug = 1, Info = 2, Warn = 3, Error = 4, Off = 5 };

struct Field {
  std::string_view name;
  std::string value;  // display form: texts unquoted, numbers in decimal

  Field(std::string_view n, std::string_view v) : name(n), value(v) {}
  Field(std::string_view n, const std::string& v) : name(n), value(v) {}
  Field(std::string_view n, const char* v) : name(n), value(v) {}
  Field(std::string_view n, bool v) : name(n), value(v ? "true" : "false") {}
  template <std::integral T>
    requires(!std::same_as<T, bool>)
  Field(std::string_view n, T v) : name(n), value(std::to_string(v)) {}
  Field(std::string_view n, double v);
};

struct Config {
  // The log folder (it must exist); empty: no file, and the lines go to
  // standard error only (the folder could not be trusted).
  std::filesystem::path dir;
  // The folder already opened and checked by the caller (duplicated here);
  // -1: `dir` is opened as it stands.
  int dir_fd = -1;
  std::optional<std::string> filter;       // the log-filter variable's value; none when unset
  bool to_stdout = true;
  std::optional<long> utc_offset_seconds;  // none: taken from the system's zone once, now
};

// Opens today's file, fixes the local offset and installs the outputs.
// Each day's file is opened relative to the folder without following links
// and used only when it is a regular file of this user. Fails when the file
// cannot be opened, or when logging is already set up ("try_init 失败: ...").
Result<void> init(const Config& config);
bool initialized();
// Tears the destination down again (tests only).
void shutdown_for_tests();

// Level filter from the log-filter variable's text: comma-separated
// directives "level" or "target=level"; the longest matching target wins.
// Unset or unparseable gives "info"; an empty value gives no directive, and
// then only ERROR passes.
class Filter {
 public:
  static Filter parse(const std::optional<std::string>& text);
  bool enabled(Level level, std::string_view target) const;

 private:
  struct Directive {
    std::string target;  // empty: every target
    Level level;
  };
  std::optional<Level> default_level_;
  std::vector<Directive> directives_;
};

bool enabled(Level level, std::string_view target);
// Pushes out what the outputs still hold (before the process ends abruptly).
void flush();
void write(Level level, std::string_view target, const std::source_location& loc,
           std::string_view message, std::initializer_list<Field> fields = {});

// Formats one line without the trailing line feed (exposed for tests).
std::string format_line(std::int64_t unix_seconds, long utc_offset_seconds, Level level,
                        std::string_view target, std::string_view file, unsigned line,
                        std::string_view message, std::initializer_list<Field> fields);

// A source file name as the log shows it: relative to the source tree even
// when the compiler saw it relative to the build tree ("../../src/x.cpp").
std::string_view source_path(std::string_view file);

// Daily file name for a UTC time: "kelvra.YYYY-MM-DD".
std::string file_name_for(std::int64_t unix_seconds);

// Secrets registered here are masked "[REDACTED]" in every line written.
void register_secret(std::string_view secret);
void forget_secret(std::string_view secret);
std::string redact_secrets(std::string_view text);

}  // namespace kelvra::log

#define KLOG(level, target, ...)                                                        \
  do {                                                                                  \
    if (::kelvra::log::enabled(level, target))                                          \
      ::kelvra::log::write(level, target, std::source_location::current(), __VA_ARGS__); \
  } while (0)
#define KLOG_TRACE(target, ...) KLOG(::kelvra::log::Level::Trace, target, __VA_ARGS__)
#define KLOG_DEBUG(target, ...) KLOG(::kelvra::log::Level::Debug, target, __VA_ARGS__)
#define KLOG_INFO(target, ...) KLOG(::kelvra::log::Level::Info, target, __VA_ARGS__)
#define KLOG_WARN(target, ...) KLOG(::kelvra::log::Level::Warn, target, __VA_ARGS__)
#define KLOG_ERROR(target, ...) KLOG(::kelvra::log::Level::Error, target, __VA_ARGS__)
