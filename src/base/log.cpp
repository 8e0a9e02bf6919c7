/*
 * Turns log events into single text lines and sends them to a file per UTC day, to a terminal
 * stream, or to both. init() builds a Destination under a mutex and publishes it through an atomic
 * pointer, which write() and enabled() read without a lock; before that, events are dropped.
 * write() formats the line, masks the registered secrets and hands the finished text to the sinks.
 * It does not apply the filter itself: enabled() is the separate check for that.
 */
#include "base/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include <fmt/format.h>
#include <spdlog/details/log_msg.h>
#include <spdlog/formatter.h>
#include <spdlog/sinks/ansicolor_sink.h>
#include <spdlog/sinks/base_sink.h>

#include "base/clock.h"
#include "base/own_file.h"
#include "base/text.h"

namespace kelvra::log {

Field::Field(std::string_view n, double v) : name(n), value(fmt::format("{}", v)) {}

namespace {

constexpr std::int64_t kDay = 86400;

// Rounds towards negative infinity, where plain division rounds towards zero: floor_div(-1, 86400)
// is -1, so the second before 1970 falls on the day before. b must not be zero.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Proleptic Gregorian date of a day number (days since 1970-01-01).
void civil_from_days(std::int64_t z, int& y, unsigned& m, unsigned& d) {
  // Counts days from 0000-03-01 instead. With years starting in March, the leap day comes last and
  // shifts no other month.
  z += 719468;
  // 146097 days make 400 Gregorian years. Flooring keeps doe in 0..146096 for early dates too.
  const std::int64_t era = floor_div(z, 146097);
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes out the leap days before dividing by 365. Day 0 gives era 4, doe 135080 and yoe 369, so
  // March-based year 1969; doy is then 306 and mp 10, which is 1 January.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t yy = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months counted from March repeat in runs of five with 153 days, so this needs no month table.
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  // January and February still belong to the previous March-based year, hence the added one: 1969
  // becomes 1970 in the example above.
  y = static_cast<int>(yy + (m <= 2));
}

std::string date_text(std::int64_t unix_seconds) {
  int y;
  unsigned m, d;
  civil_from_days(floor_div(unix_seconds, kDay), y, m, d);
  return fmt::format("{:04}-{:02}-{:02}", y, m, d);
}

std::string_view level_text(Level l) {
  switch (l) {
    case Level::Trace: return "TRACE";
    case Level::Debug: return "DEBUG";
    case Level::Info: return " INFO";
    case Level::Warn: return " WARN";
    case Level::Error: return "ERROR";
    case Level::Off: break;
  }
  // Each text is five characters wide, which the fixed colour range in LineFormatter depends on.
  return "  OFF";
}

std::optional<Level> parse_level(std::string_view s) {
  std::string low;
  for (char c : s) low.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  if (low == "trace") return Level::Trace;
  if (low == "debug") return Level::Debug;
  if (low == "info") return Level::Info;
  if (low == "warn") return Level::Warn;
  if (low == "error") return Level::Error;
  if (low == "off") return Level::Off;
  return std::nullopt;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Writes each line whole with one write() to the file of its UTC day,
// opening the next day's file when the day changes.
class UtcDailyFileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // Takes over dir_fd and closes it at the end; dir serves only for error messages.
  UtcDailyFileSink(std::filesystem::path dir, int dir_fd) : dir_(std::move(dir)), dir_fd_(dir_fd) {}
  ~UtcDailyFileSink() override {
    if (fd_ >= 0) ::close(fd_);
    if (dir_fd_ >= 0) ::close(dir_fd_);
  }

  // Takes the sink's mutex, which log() already holds when it calls sink_it_(). That is why
  // sink_it_() uses open_locked() directly: locking again would deadlock.
  Result<void> open_for(std::int64_t unix_seconds) {
    std::lock_guard lock(mutex_);
    return open_locked(unix_seconds);
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(msg.time.time_since_epoch()).count();
    // Only moves forward: if the clock steps back, lines stay in the newer file. After a failed
    // open next_day_start_ is unchanged, so lines go on into the old file and the next one tries
    // again.
    if (secs >= next_day_start_) {
      if (auto r = open_locked(secs); !r)
        std::fprintf(stderr, "日志文件轮转失败: %s\n", r.error().message.c_str());
    }
    if (fd_ < 0) return;
    std::string line(msg.payload.data(), msg.payload.size());
    line.push_back('\n');
    const char* p = line.data();
    std::size_t left = line.size();
    // write() may accept only part of the line, so the loop goes on from the first unwritten byte.
    // An interrupted call is repeated; any other error drops the rest of the line.
    while (left > 0) {
      ssize_t n = ::write(fd_, p, left);
      if (n < 0) {
        if (errno == EINTR) continue;
        std::fprintf(stderr, "日志写入失败: %s\n", errno_text(errno).c_str());
        return;
      }
      p += n;
      left -= static_cast<std::size_t>(n);
    }
  }
  // Nothing to do, because lines go straight to write() and no buffer is kept here.
  void flush_() override {}

 private:
  // The caller must hold mutex_. The new file is opened before the old one is closed, so a failure
  // leaves the current file in use.
  Result<void> open_locked(std::int64_t unix_seconds) {
    auto fd = open_own_file(dir_fd_, file_name_for(unix_seconds), O_WRONLY | O_CREAT | O_APPEND);
    if (!fd) return fail((dir_ / fd.error().message).string(), fd.error().code);
    if (fd_ >= 0) ::close(fd_);
    fd_ = *fd;
    // First second of the following UTC day: 100000 lies in day 1, which gives 172800.
    next_day_start_ = (floor_div(unix_seconds, kDay) + 1) * kDay;
    return {};
  }

  std::filesystem::path dir_;
  int dir_fd_;  // owned
  int fd_ = -1;
  std::int64_t next_day_start_ = 0;
};

// The line is complete in the payload; colour only the level on a terminal.
class LineFormatter final : public spdlog::formatter {
 public:
  void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
    dest.append(msg.payload.data(), msg.payload.data() + msg.payload.size());
    dest.push_back('\n');
    // The date (10), a space, the time (8) and a space fill columns 0 to 19; the level takes the
    // next five.
    msg.color_range_start = 20;
    msg.color_range_end = 25;
  }
  std::unique_ptr<spdlog::formatter> clone() const override {
    return std::make_unique<LineFormatter>();
  }
};

struct Destination {
  Filter filter;
  // Seconds added to UTC for the time shown in a line. File names stay on UTC, so with 7200 an
  // event at 23:00 UTC shows 01:00 of the next day but sits in the earlier day's file.
  long offset = 0;
  std::shared_ptr<UtcDailyFileSink> file;  // none: standard error only
  std::shared_ptr<spdlog::sinks::sink> out;
};

std::mutex g_init_mutex;
// Owns the published Destination. Its fields are not changed after publication, which lets readers
// go without a lock.
std::atomic<Destination*> g_dest{nullptr};
// Destinations replaced in tests are kept until exit: a thread may still be
// writing through one.
std::vector<std::unique_ptr<Destination>> g_retired;

std::shared_mutex g_secrets_mutex;
std::vector<std::string> g_secrets;

spdlog::level::level_enum to_spdlog(Level l) {
  switch (l) {
    case Level::Trace: return spdlog::level::trace;
    case Level::Debug: return spdlog::level::debug;
    case Level::Info: return spdlog::level::info;
    case Level::Warn: return spdlog::level::warn;
    case Level::Error: return spdlog::level::err;
    case Level::Off: break;
  }
  return spdlog::level::off;
}

// Module paths: letters, digits, '_', ':', '-' and '.'.
bool valid_target(std::string_view t) {
  // An empty target would be a prefix of every target and so override the default level.
  if (t.empty()) return false;
  for (char c : t)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != ':' && c != '-' && c != '.')
      return false;
  return true;
}

}  // namespace

void flush() {
  if (Destination* d = g_dest.load(); d && d->out) d->out->flush();
  std::fflush(stdout);
  std::fflush(stderr);
}

// Strips leading relative steps, so "../../src/base/log.cpp" becomes "src/base/log.cpp". Absolute
// paths stay as they are.
std::string_view source_path(std::string_view file) {
  while (file.starts_with("../") || file.starts_with("./")) file.remove_prefix(file.find('/') + 1);
  return file;
}

std::string file_name_for(std::int64_t unix_seconds) { return "kelvra." + date_text(unix_seconds); }

std::string format_line(std::int64_t unix_seconds, long utc_offset_seconds, Level level,
                        std::string_view target, std::string_view file, unsigned line,
                        std::string_view message, std::initializer_list<Field> fields) {
  const std::int64_t local = unix_seconds + utc_offset_seconds;
  // Second of the local day, in 0..86399 even before 1970: local -1 gives 86399, shown as
  // 23:59:59.
  const std::int64_t sod = local - floor_div(local, kDay) * kDay;
  std::string out = date_text(local);
  out += fmt::format(" {:02}:{:02}:{:02} ", sod / 3600, (sod / 60) % 60, sod % 60);
  out += level_text(level);
  out += ' ';
  out += target;
  out += ": ";
  out += file;
  out += ':';
  out += std::to_string(line);
  out += ": ";
  // Paths and texts from outside (file names, hand-over requests, server
  // output) may hold line breaks or terminal controls: one event, one line.
  append_without_controls(out, message);
  for (const auto& f : fields) {
    out += ' ';
    append_without_controls(out, f.name);
    out += '=';
    append_without_controls(out, f.value);
  }
  return out;
}

// Reads comma-separated parts: "warn,net=debug" sets the default to warn and "net" to debug. One
// malformed part discards the whole text in favour of plain info, which is also the result when no
// text is given.
Filter Filter::parse(const std::optional<std::string>& text) {
  Filter info;
  info.default_level_ = Level::Info;
  if (!text) return info;
  Filter f;
  std::string_view rest = *text;
  while (!rest.empty()) {
    std::size_t comma = rest.find(',');
    std::string_view part = trim(rest.substr(0, comma));
    rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    if (part.empty()) continue;
    if (part.find_first_of("[]{}\"") != std::string_view::npos) return info;
    std::size_t eq = part.find('=');
    if (eq == std::string_view::npos) {
      // Level names win over targets, so a bare "debug" sets the default, and a later bare level
      // replaces an earlier one.
      if (auto l = parse_level(part)) {
        f.default_level_ = *l;
      } else if (!valid_target(part)) {
        return info;
      } else {
        // A bare target enables every level for it.
        f.directives_.push_back({std::string(part), Level::Trace});
      }
      continue;
    }
    std::string_view target = trim(part.substr(0, eq));
    auto l = parse_level(trim(part.substr(eq + 1)));
    if (!l || !valid_target(target)) return info;
    f.directives_.push_back({std::string(target), *l});
  }
  // Longest target first, so the most specific directive decides.
  std::stable_sort(f.directives_.begin(), f.directives_.end(),
                   [](const Directive& a, const Directive& b) { return a.target.size() > b.target.size(); });
  return f;
}

// The first matching directive decides alone, even when it says no. Matching is by plain prefix,
// so "net" also covers "network". For a target given twice the first entry wins, since the sort is
// stable.
bool Filter::enabled(Level level, std::string_view target) const {
  for (const auto& d : directives_)
    if (target.starts_with(d.target)) return level >= d.level && d.level != Level::Off;
  if (default_level_) return level >= *default_level_ && *default_level_ != Level::Off;
  // Reached when the filter text held no directive at all, such as an empty string: only errors
  // pass. If there are directives but no default, unmatched targets are silent.
  if (directives_.empty()) return level >= Level::Error;
  return false;
}

// Succeeds once until shutdown_for_tests(). A failure publishes nothing, so the call can be
// repeated.
Result<void> init(const Config& config) {
  std::lock_guard lock(g_init_mutex);
  if (g_dest.load()) return fail("try_init 失败: a global default trace dispatcher has already been set");
  auto dest = std::make_unique<Destination>();
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(wall_now().time_since_epoch()).count();
  if (!config.dir.empty()) {
    // A descriptor from the caller is duplicated, because the sink closes its own copy and the
    // caller's must stay open.
    const int dir_fd = config.dir_fd >= 0 ? ::fcntl(config.dir_fd, F_DUPFD_CLOEXEC, 0)
                                          : ::open(config.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0) return fail(config.dir.string() + ": " + errno_text(errno), errno);
    dest->file = std::make_shared<UtcDailyFileSink>(config.dir, dir_fd);
    // Opens today's file now, so that a failure is returned here and not first met while logging.
    if (auto r = dest->file->open_for(now); !r) return r;
  }
  if (config.utc_offset_seconds) {
    dest->offset = *config.utc_offset_seconds;
  } else {
    std::time_t t = static_cast<std::time_t>(now);
    std::tm tm{};
    // localtime_r() need not load the time zone settings itself, so tzset() comes first. The
    // offset is read once and kept for this destination.
    tzset();
    dest->offset = localtime_r(&t, &tm) ? tm.tm_gmtoff : 0;
  }
  // Without a directory, lines go to standard error whatever to_stdout says.
  if (!dest->file) {
    auto out = std::make_shared<spdlog::sinks::ansicolor_stderr_sink_mt>();
    out->set_formatter(std::make_unique<LineFormatter>());
    dest->out = std::move(out);
  } else if (config.to_stdout) {
    auto out = std::make_shared<spdlog::sinks::ansicolor_stdout_sink_mt>();
    out->set_formatter(std::make_unique<LineFormatter>());
    dest->out = std::move(out);
  }
  dest->filter = Filter::parse(config.filter);
  // The release store pairs with the acquire loads in write() and enabled(), so a thread that sees
  // the pointer also sees the finished filter and sinks.
  g_dest.store(dest.release(), std::memory_order_release);
  return {};
}

bool initialized() { return g_dest.load(std::memory_order_acquire) != nullptr; }

void shutdown_for_tests() {
  std::lock_guard lock(g_init_mutex);
  if (Destination* d = g_dest.exchange(nullptr)) g_retired.emplace_back(d);
}

bool enabled(Level level, std::string_view target) {
  const Destination* d = g_dest.load(std::memory_order_acquire);
  return d && d->filter.enabled(level, target);
}

void write(Level level, std::string_view target, const std::source_location& loc,
           std::string_view message, std::initializer_list<Field> fields) {
  const Destination* d = g_dest.load(std::memory_order_acquire);
  if (!d) return;
  const auto now = wall_now();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  // Masking runs on the complete line, so secrets in field values are covered as well as those in
  // the message.
  std::string line = redact_secrets(format_line(secs, d->offset, level, target,
                                                source_path(loc.file_name()), loc.line(), message, fields));
  // msg only refers to the text in line, which must therefore outlive both log() calls.
  spdlog::details::log_msg msg(now, spdlog::source_loc{}, "", to_spdlog(level), line);
  if (d->file) d->file->log(msg);
  if (d->out) d->out->log(msg);
}

void register_secret(std::string_view secret) {
  if (secret.size() < 4) return;  // too short to mask without mangling ordinary text
  std::unique_lock lock(g_secrets_mutex);
  // Each secret is kept once, so a single forget_secret() removes it however often it was
  // registered.
  if (std::find(g_secrets.begin(), g_secrets.end(), secret) == g_secrets.end())
    g_secrets.emplace_back(secret);
}

void forget_secret(std::string_view secret) {
  std::unique_lock lock(g_secrets_mutex);
  std::erase(g_secrets, std::string(secret));
}

std::string redact_secrets(std::string_view text) {
  std::string out(text);
  std::shared_lock lock(g_secrets_mutex);
  for (const auto& s : g_secrets) {
    std::size_t pos = 0;
    while ((pos = out.find(s, pos)) != std::string::npos) {
      out.replace(pos, s.size(), "[REDACTED]");
      // Skips the ten characters just inserted. Otherwise a registered secret such as "REDACTED"
      // would be found again inside its own replacement and the loop would not end.
      pos += 10;
    }
  }
  return out;
}

}  // namespace kelvra::log
