#pragma once
// The agent's marker language: whole lines of seven '<', '=' or '>', one
// blank and a KELVRA_ name. Every reader of model replies (display parser,
// executor, block scanners, prompts) compares with these constants and
// these matching rules, so the system prompt teaches exactly what is parsed.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvra {

inline constexpr std::string_view kMarkerFile = "<<<<<<< KELVRA_FILE";
inline constexpr std::string_view kMarkerSep = "======= KELVRA_SEP";
inline constexpr std::string_view kMarkerEndFile = ">>>>>>> KELVRA_END_FILE";
inline constexpr std::string_view kMarkerLocate = "<<<<<<< KELVRA_LOCATE";
inline constexpr std::string_view kMarkerEdit = "<<<<<<< KELVRA_EDIT";
inline constexpr std::string_view kMarkerEndEdit = ">>>>>>> KELVRA_END_EDIT";
inline constexpr std::string_view kMarkerRun = "<<<<<<< KELVRA_RUN";
inline constexpr std::string_view kMarkerEndRun = ">>>>>>> KELVRA_END_RUN";
inline constexpr std::string_view kMarkerPlan = "<<<<<<< KELVRA_PLAN";
inline constexpr std::string_view kMarkerEndPlan = ">>>>>>> KELVRA_END_PLAN";
inline constexpr std::string_view kMarkerAsk = "<<<<<<< KELVRA_ASK";
inline constexpr std::string_view kMarkerEndAsk = ">>>>>>> KELVRA_END_ASK";
inline constexpr std::string_view kMarkerInput = "<<<<<<< KELVRA_INPUT";
inline constexpr std::string_view kMarkerEndInput = ">>>>>>> KELVRA_END_INPUT";
inline constexpr std::string_view kMarkerRead = "<<<<<<< KELVRA_READ";
inline constexpr std::string_view kMarkerList = "<<<<<<< KELVRA_LIST";
inline constexpr std::string_view kMarkerSearch = "<<<<<<< KELVRA_SEARCH";
inline constexpr std::string_view kMarkerSymbol = "<<<<<<< KELVRA_SYMBOL";
inline constexpr std::string_view kMarkerReadPage = "<<<<<<< KELVRA_READPAGE";
inline constexpr std::string_view kMarkerOpen = "<<<<<<< KELVRA_OPEN";
inline constexpr std::string_view kMarkerShot = "<<<<<<< KELVRA_SHOT";
inline constexpr std::string_view kMarkerSecCheck = "<<<<<<< KELVRA_SECCHECK";
inline constexpr std::string_view kMarkerVerify = "<<<<<<< KELVRA_VERIFY";
inline constexpr std::string_view kMarkerRecall = "<<<<<<< KELVRA_RECALL";
inline constexpr std::string_view kMarkerBrowserAct = "<<<<<<< KELVRA_BROWSER_ACT";

// Prefixes of every opening, closing and separator marker.
inline constexpr std::string_view kMarkerOpenPrefix = "<<<<<<< KELVRA_";
inline constexpr std::string_view kMarkerClosePrefix = ">>>>>>> KELVRA_";
inline constexpr std::string_view kMarkerSepPrefix = "======= KELVRA_";

// The reply's lines: cut at "\n", a "\r" right before it dropped; a final
// empty piece after the last "\n" is no line, so "" has no lines.
std::vector<std::string_view> split_reply_lines(std::string_view text);

// The line without its trailing Unicode white space; what markers are
// compared with. Leading white space stays, so an indented marker is text.
std::string_view marker_trim(std::string_view line);

// A fixed marker line (separator, closing markers, RUN, ASK, INPUT, PLAN):
// the trimmed line is exactly the marker.
bool is_fixed_marker(std::string_view line, std::string_view marker);

// An argument marker line (FILE and the single-line markers): the trimmed
// line is the marker, or the marker followed by white space and the
// argument. The argument comes back trimmed at both ends (empty when none).
std::optional<std::string_view> marker_argument(std::string_view line, std::string_view marker);

// The closing lines of a reply, indexed once: blocks close at their first
// closing line, and the table keeps a reply with many unclosed openers
// linear. A result equal to size() means "no such line".
class MarkerIndex {
 public:
  explicit MarkerIndex(const std::vector<std::string_view>& lines);
  std::size_t size() const { return n_; }
  // The first line after `i` that is the fixed marker.
  std::size_t closing_after(std::size_t i, std::string_view marker) const;
  // The separator and closing line of a complete FILE block opened at line
  // `i` (the caller checked the opening line); size() when incomplete.
  std::size_t file_separator(std::size_t i) const { return closing_after(i, kMarkerSep); }
  std::size_t file_end(std::size_t i) const;

 private:
  std::size_t n_;
  std::vector<std::string_view> markers_;
  std::vector<std::vector<std::size_t>> next_;  // per marker: first line at or after i
};

// Empty or only white space.
bool is_blank(std::string_view s);

// Parts split at runs of Unicode white space.
std::vector<std::string_view> split_white_space(std::string_view s);

// Lines joined with "\n".
std::string join_lines(const std::vector<std::string_view>& lines, std::size_t begin, std::size_t end);

}  // namespace kelvra
