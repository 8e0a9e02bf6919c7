#pragma once
// The terminal's text model and the escape-sequence parser that writes it.
// The model is small on purpose: a list of text lines with a cursor given as
// (line index, display cell); no colours, no alternate screen. The screen is
// the last `rows` lines of the list: cursor moves and clears work on it, and
// the lines above it are the history.
#include <cstdint>
#include <deque>
#include <limits>
#include <string>
#include <string_view>

namespace kelvra {

struct TerminalScreen {
  std::deque<std::string> lines;  // UTF-8, oldest first
  std::string csi_params;         // parameter bytes of the sequence being read (at most kMaxCsiParams)
  bool csi_overflow = false;      // the sequence outgrew csi_params: it is read to its end and dropped
  std::uint64_t cursor_row = 0;   // index into lines; at most one past the last line
  std::uint64_t cursor_col = 0;   // display cell, at most cols
  std::uint64_t rows = 24;
  std::uint64_t cols = 80;
  bool startup_grace = false;     // whole-screen clears are ignored (the shell's first seconds)
  std::uint8_t vt_state = 0;      // 0 ground, 1 after ESC, 2 control sequence, 3 operating-system command
  std::uint64_t max_lines = 1000;
  std::string utf8_tail;          // an incomplete character at the end of the last chunk
  std::uint64_t lines_dropped = 0;  // total lines trimmed off the front, for indices kept elsewhere

  // Where the last printed character ended a line, so printing at the end of
  // a line does not walk it again. Reset by every other change of the lines.
  static constexpr std::uint64_t kNoHint = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t end_hint_row = kNoHint;
  std::uint64_t end_hint_bytes = 0;
  std::uint64_t end_hint_cells = 0;
};

inline constexpr std::size_t kMaxCsiParams = 64;

// Cells of one character: its display width, at least 1 (a tab counts 4).
std::uint64_t terminal_char_cells(char32_t ch);
// Cells of a whole line.
std::uint64_t terminal_line_cells(std::string_view line);

// Appends a line, dropping the oldest ones beyond max_lines (the cursor row
// follows them up).
void screen_push_line(TerminalScreen& screen, std::string line);
// Removes every line and puts the cursor home.
void screen_clear(TerminalScreen& screen);
// Call after changing `lines` from outside the parser.
inline void screen_lines_changed(TerminalScreen& screen) { screen.end_hint_row = TerminalScreen::kNoHint; }

// Feeds shell output into a screen. Bytes are decoded as UTF-8 (invalid
// bytes become U+FFFD; a character split between two chunks is kept until
// its rest arrives); sequences split between chunks continue in the next.
class AnsiParser {
 public:
  explicit AnsiParser(TerminalScreen& screen) : s_(screen) {}
  void feed(std::string_view bytes);
  void put(char32_t ch);

 private:
  void ground(char32_t ch);
  void print(char32_t ch);
  void print_ascii(std::string_view run);
  void execute_csi(char final_byte);
  void ensure_cursor_line();
  // First line of the screen (the last `rows` lines of the list).
  std::uint64_t screen_top();
  // The line of screen row `row` (0-based, kept on the screen).
  std::uint64_t screen_row(std::uint64_t top, std::uint64_t row) const;
  void touch() { screen_lines_changed(s_); }
  TerminalScreen& s_;
};

}  // namespace kelvra
