/*
 * Turns an argument such as "src/a.cpp:10-40" into the text of a workspace file, whole or as
 * numbered lines. The argument is split into path and range, the path goes through the workspace
 * guard, and a folder is turned away before anything is opened. Without a usable line number the
 * whole file is loaded under a size limit. Otherwise the file is streamed and read to its end even
 * when the range stops early, because the total line count is part of the answer.
 */
#include "agent/agent_file_read.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fmt/format.h>

#include "agent/agent_files.h"
#include "base/text.h"
#include "symbol/confine.h"
#include "symbol/probe_support.h"
#include "core/unicode_text.h"

namespace kelvra {

namespace fs = std::filesystem;

namespace {

// An empty string passes; parse_range relies on that for the missing side of "5-" and "-5".
bool all_digits(std::string_view s) {
  for (const char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// A run of digits as a line number; 0 and numbers beyond 64 bits are none.
std::optional<std::uint64_t> line_number(std::string_view digits) {
  std::uint64_t value = 0;
  for (const char c : digits) {
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so value never wraps: with 1844674407370955161 read so far, a
    // further 5 gives exactly UINT64_MAX and passes, while a further 6 is refused.
    if (value > (UINT64_MAX - d) / 10) return std::nullopt;
    value = value * 10 + d;
  }
  if (value == 0) return std::nullopt;
  return value;
}

struct Range {
  std::optional<std::uint64_t> start, end;
};

// No result means the text is no range and stays in the path; a Range with both sides empty, as
// from "0", is still a range. "1-2-3" fails because its second side "2-3" holds a dash.
std::optional<Range> parse_range(std::string_view s) {
  if (s.empty() || s == "-") return std::nullopt;
  const std::size_t dash = s.find('-');
  if (dash == std::string_view::npos) {
    if (!all_digits(s)) return std::nullopt;
    return Range{line_number(s), std::nullopt};
  }
  const std::string_view a = s.substr(0, dash), b = s.substr(dash + 1);
  if (!all_digits(a) || !all_digits(b)) return std::nullopt;
  return Range{a.empty() ? std::nullopt : line_number(a), b.empty() ? std::nullopt : line_number(b)};
}

// Checks UTF-8 one byte at a time, so a line split across reads is judged
// whole without being kept.
class Utf8Check {
 public:
  void feed(unsigned char b) {
    // A lead byte sets how many continuation bytes must follow and the bounds of the next one. The
    // tighter bounds after E0 and F0 refuse overlong forms, after ED surrogates, and after F4
    // values above U+10FFFF.
    if (need_ == 0) {
      if (b < 0x80) return;
      lo_ = 0x80;
      hi_ = 0xBF;
      if (b >= 0xC2 && b <= 0xDF) need_ = 1;
      else if (b == 0xE0) need_ = 2, lo_ = 0xA0;
      else if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) need_ = 2;
      else if (b == 0xED) need_ = 2, hi_ = 0x9F;
      else if (b == 0xF0) need_ = 3, lo_ = 0x90;
      else if (b >= 0xF1 && b <= 0xF3) need_ = 3;
      else if (b == 0xF4) need_ = 3, hi_ = 0x8F;
      else bad_ = true;
      return;
    }
    if (b < lo_ || b > hi_) {
      bad_ = true;
      need_ = 0;
      return;
    }
    --need_;
    lo_ = 0x80;
    hi_ = 0xBF;
  }
  // A sequence left unfinished at the end of a line also counts as invalid.
  bool valid() const { return !bad_ && need_ == 0; }
  void reset() { *this = Utf8Check(); }

 private:
  unsigned need_ = 0;
  unsigned char lo_ = 0x80, hi_ = 0xBF;
  bool bad_ = false;
};

std::size_t decimal_width(std::uint64_t n) {
  std::size_t w = 1;
  while (n >= 10) n /= 10, ++w;
  return w;
}

Result<std::string> read_whole(const fs::path& file, std::uint64_t size, std::string_view shown_path) {
  if (size > kWholeReadByteLimit)
    return fail(fmt::format("文件过大（{} 字节，整读上限 1MB），请用 `KELVRA_READ {}:起始行-结束行` 按行范围读取", size,
                            shown_path));
  auto handle = open_regular_file(file);
  if (!handle) return std::unexpected(handle.error());
  auto bytes = read_descriptor(handle->get(), static_cast<std::size_t>(size), kWholeReadByteLimit);
  if (!bytes) return fail(errno_text(EIO), EIO);
  std::string text = utf8_lossy(*bytes);
  std::size_t lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  // Counts a last line that has no line feed: two lines with one feed between them count as 2.
  if (!text.empty() && !text.ends_with('\n')) ++lines;
  const std::string cut = truncate_output(text, kWholeReadCharLimit);
  if (utf8_char_count(cut) >= utf8_char_count(text)) return text;
  return fmt::format("{}\n（共 {} 行；可用 `KELVRA_READ {}:起始行-结束行` 按行范围继续读取）", cut, lines, shown_path);
}

Result<std::string> read_range(const fs::path& file, std::uint64_t start, std::optional<std::uint64_t> end,
                               std::string_view shown_path) {
  if (end && *end < start) return fail(fmt::format("结束行 {} 小于起始行 {}", *end, start));
  auto handle = open_regular_file(file);
  if (!handle) return std::unexpected(handle.error());

  std::string kept;                // formatted lines shown
  std::size_t kept_chars = 0;
  std::uint64_t last_kept = 0;
  bool cut = false;
  std::uint64_t total = 0;         // lines finished so far
  // The line being read: kept only while it may still be shown.
  std::string line;
  std::size_t line_chars = 0;
  bool line_started = false, line_too_long = false, last_was_cr = false;
  Utf8Check check;

  // Once cut is set no later line is wanted, so a short line after the one that did not fit cannot
  // leave a gap in the output.
  const auto wanted = [&](std::uint64_t n) { return !cut && n >= start && (!end || n <= *end); };
  const auto finish_line = [&](bool at_line_feed) -> Result<void> {
    const std::uint64_t n = total + 1;
    // Runs for lines outside the range too, so invalid bytes anywhere in the file fail the whole
    // read.
    if (!check.valid())
      return fail("读取失败（可能不是 UTF-8 文本）: stream did not contain valid UTF-8", EILSEQ);
    if (at_line_feed && last_was_cr) {
      // The CR of a CRLF was counted as a character, but line is empty when its text was not being
      // kept.
      --line_chars;
      if (!line.empty()) line.pop_back();
    }
    if (wanted(n)) {
      const std::size_t chars = std::max<std::size_t>(6, decimal_width(n)) + 3 + line_chars + 1;
      if (!line_too_long && kept_chars + chars <= kRangeReadCharLimit) {
        kept += fmt::format("{:>6} | {}\n", n, line);
        kept_chars += chars;
        last_kept = n;
      } else {
        cut = true;
      }
    }
    total = n;
    line.clear();
    line_chars = 0;
    line_started = line_too_long = last_was_cr = false;
    check.reset();
    return {};
  };

  char buf[kRangeReadBufferBytes];
  for (;;) {
    const ssize_t got = ::read(handle->get(), buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail("读取失败（可能不是 UTF-8 文本）: " + errno_text(errno), errno);
    if (got == 0) break;
    for (ssize_t i = 0; i < got; ++i) {
      const auto b = static_cast<unsigned char>(buf[i]);
      if (b == '\n') {
        if (auto r = finish_line(true); !r) return std::unexpected(r.error());
        continue;
      }
      line_started = true;
      check.feed(b);
      // Continuation bytes are not counted, so a three-byte Chinese character adds one.
      if ((b & 0xC0) != 0x80) ++line_chars;
      last_was_cr = b == '\r';
      if (!wanted(total + 1) || line_too_long) continue;
      // Beyond the space left the line cannot be shown; stop keeping it.
      if (line_chars > kRangeReadCharLimit) {
        line_too_long = true;
        line.clear();
        line.shrink_to_fit();
      } else {
        line += static_cast<char>(b);
      }
    }
  }
  // A file ending in a line feed has no further line; one without it still has its last line to
  // finish.
  if (line_started) {
    if (auto r = finish_line(false); !r) return std::unexpected(r.error());
  }

  // Comes before the start check, so a range on an empty file reports emptiness rather than a bad
  // start line.
  if (total == 0) return std::string("（空文件）");
  if (total < start) return fail(fmt::format("起始行 {} 超出文件总行数 {}", start, total));
  const std::uint64_t last = end && *end < total ? *end : total;
  std::string out = fmt::format("（第 {}-{} 行 / 共 {} 行）\n", start, last, total);
  out += kept;
  if (cut)
    out += fmt::format("…（输出过长已截断；可用 `KELVRA_READ {}:{}-{}` 继续读取）\n", shown_path,
                       last_kept ? last_kept + 1 : start, last);
  return out;
}

}  // namespace

ReadArgument parse_read_argument(std::string_view argument) {
  const std::string_view t = trim_white_space(argument);
  if (const std::size_t colon = t.rfind(':'); colon != std::string_view::npos) {
    if (const auto range = parse_range(t.substr(colon + 1)))
      return ReadArgument{std::string(t.substr(0, colon)), range->start, range->end};
  }
  return ReadArgument{std::string(t), std::nullopt, std::nullopt};
}

Result<std::string> read_file_probe(const std::optional<fs::path>& workspace_root, std::string_view argument) {
  const ReadArgument arg = parse_read_argument(argument);
  auto file = resolve_workspace_path(workspace_root, arg.path);
  if (!file) return std::unexpected(file.error());
  struct stat st{};
  if (::stat(file->c_str(), &st) != 0) return fail(errno_text(errno), errno);
  if (S_ISDIR(st.st_mode)) return fail("这是一个目录，请改用列目录工具");
  if (!arg.start && !arg.end) return read_whole(*file, static_cast<std::uint64_t>(st.st_size), arg.path);
  return read_range(*file, arg.start.value_or(1), arg.end, arg.path);
}

}  // namespace kelvra
