/*
 * Turns reply text into display text with style ranges, and holds the text tests and time formats
 * that go with it. layout_reply_lines walks the reply line by line, strips the Markdown markers
 * and sends its output through one Writer, whose running UTF-16 count gives the ranges their
 * positions. The remaining functions keep no state, and only the two clock functions read anything
 * beyond their arguments.
 */
#include "ai_panel/reply_layout.h"

#include <chrono>
#include <fmt/format.h>

#include "ai_panel/line_diff.h"
#include "base/text.h"
#include "core/unicode_text.h"

namespace kelvra {

namespace {

// Text must be added through put only, as units is not recounted: "中" adds 3 bytes to text but 1
// to units. It has to start on an empty text.
struct Writer {
  StyledText& out;
  std::uint32_t units = 0;  // UTF-16 length of out.text
  void put(std::string_view s) {
    out.text.append(s);
    units += static_cast<std::uint32_t>(utf8_to_utf16_index(s, s.size()));
  }
};

// Bold and code spans of one line; markers do not nest.
void inline_step(Writer& w, std::string_view line, std::vector<Utf16Range>& bold, std::vector<Utf16Range>& code) {
  std::size_t i = 0;
  while (i < line.size()) {
    if (line.compare(i, 2, "**") == 0) {
      // An unclosed ** is written out as it stands, and an empty pair disappears without a range.
      // Text inside a pair is copied unparsed. The line "a **b** `c`" becomes "a b c" with bold
      // {2, 1} and code {4, 1}.
      const std::size_t close = line.find("**", i + 2);
      if (close != std::string_view::npos) {
        const std::uint32_t start = w.units;
        w.put(line.substr(i + 2, close - i - 2));
        if (w.units > start) bold.push_back({start, w.units - start});
        i = close + 2;
        continue;
      }
      w.put("**");
      i += 2;
      continue;
    }
    if (line[i] == '`') {
      const std::size_t close = line.find('`', i + 1);
      if (close != std::string_view::npos) {
        const std::uint32_t start = w.units;
        w.put(line.substr(i + 1, close - i - 1));
        if (w.units > start) code.push_back({start, w.units - start});
        i = close + 1;
        continue;
      }
    }
    // A backtick without a partner ends up here too. Whole characters are copied, so that the
    // UTF-16 count stays right.
    const std::size_t len = utf8_char_len(line, i);
    w.put(line.substr(i, len));
    i += len;
  }
}

bool has_white_space(std::string_view s) {
  for (char32_t c : utf8_to_chars(s))
    if (is_unicode_white_space(c)) return true;
  return false;
}

}  // namespace

StyledText layout_reply_lines(std::string_view reply) {
  StyledText out;
  Writer w{out};
  bool first = true;
  for (std::string_view line : split_diff_lines(reply)) {
    if (!first) w.put("\n");
    first = false;
    line = trim_white_space_start(line);
    float heading = 0;
    // Each marker ends in a space, so at most one can match, and "#tag" or "#### x" stays plain
    // text.
    for (auto [marker, size] : {std::pair{"### ", 13.5f}, {"## ", 15.0f}, {"# ", 17.0f}}) {
      if (line.starts_with(marker)) {
        heading = size;
        line.remove_prefix(std::string_view(marker).size());
        break;
      }
    }
    if (heading == 0 && (line.starts_with("- ") || line.starts_with("* ") || line.starts_with("+ "))) {
      w.put("\u2022 ");
      line.remove_prefix(2);
    }
    const std::uint32_t start = w.units;
    inline_step(w, line, out.bold, out.code);
    if (heading > 0 && w.units > start) out.headings.push_back({start, w.units - start, heading});
  }
  return out;
}

std::optional<std::string> fence_file_path(std::string_view line) {
  line = trim_white_space(line);
  if (!line.starts_with("```")) return std::nullopt;
  const std::string_view info = trim_white_space(line.substr(3));
  // The first colon splits, so the info text "cpp:C:\a.txt" gives "C:\a.txt". A part that is empty
  // or holds white space is not accepted, and the word rule below is tried instead.
  if (const std::size_t colon = info.find(':'); colon != std::string_view::npos) {
    const std::string_view path = trim_white_space(info.substr(colon + 1));
    if (!path.empty() && !has_white_space(path)) return std::string(path);
  }
  // Words of the info text: the second one names the file when it looks like a path.
  std::vector<std::string> words;
  std::string cur;
  for (char32_t c : utf8_to_chars(info)) {
    if (is_unicode_white_space(c)) {
      if (!cur.empty()) words.push_back(std::move(cur)), cur.clear();
    } else {
      append_utf8(cur, c);
    }
  }
  if (!cur.empty()) words.push_back(std::move(cur));
  if (words.size() >= 2 && words[1].find_first_of("./\\") != std::string::npos) return words[1];
  return std::nullopt;
}

bool is_alnum_text(std::string_view text) {
  for (char32_t c : utf8_to_chars(text))
    if (!is_unicode_alphabetic(c) && !is_unicode_numeric(c)) return false;
  return true;
}

bool is_valid_file_name(std::string_view text) {
  // Sizes are in bytes. "main.cpp" passes, "3.14" fails for want of a letter, and ".gitignore"
  // fails because its extension has 9 bytes.
  if (text.size() < 3 || text.size() > 260) return false;
  if (has_white_space(text) || text.find("://") != std::string_view::npos) return false;
  const std::size_t dot = text.rfind('.');
  if (dot == std::string_view::npos) return false;
  bool letter = false;
  for (char32_t c : utf8_to_chars(text)) letter = letter || is_unicode_alphabetic(c);
  if (!letter) return false;
  const std::string_view ext = text.substr(dot + 1);
  return !ext.empty() && ext.size() <= 8 && is_alnum_text(ext);
}

std::string format_relative_time(std::uint64_t then, std::uint64_t now) {
  const std::uint64_t s = then > now ? 0 : now - then;
  if (s < 60) return "刚刚";
  if (s < 3600) return fmt::format("{} 分钟前", s / 60);
  if (s < 86400) return fmt::format("{} 小时前", s / 3600);
  if (s < 604800) return fmt::format("{} 天前", s / 86400);
  // A month counts as 30 days, so 29 days still reads as 4 weeks, and 365 days as 12 months.
  if (s < 2592000) return fmt::format("{} 周前", s / 604800);
  return fmt::format("{} 个月前", s / 2592000);
}

std::string format_duration_ms(std::uint64_t ms) {
  // Rounds to the nearest second before the unit is chosen, so 59600 ms gives "1m00s" and not
  // "60s".
  const std::uint64_t t = ms + 500;
  if (t < 60000) return fmt::format("{}s", t / 1000);
  return fmt::format("{}m{:02}s", t / 60000, (t / 1000) % 60);
}

std::uint64_t now_unix_ms() {
  const auto d = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::uint64_t now_unix_secs() { return now_unix_ms() / 1000; }

}  // namespace kelvra
