#include "app/terminal/ansi_parser.h"

#include <algorithm>
#include <cstddef>
#include <optional>

#include "base/log.h"
#include "base/text.h"
#include "core/lexer/char_width.h"

namespace kelvra {

namespace {

constexpr const char* kLogTarget = "kelvra_win32::terminal";

// Bytes at the end of `s` that begin a well-formed character whose rest has
// not arrived yet (0 to 3).
std::size_t incomplete_utf8_tail(std::string_view s) {
  const std::size_t n = s.size();
  for (std::size_t have = 1; have <= 3 && have <= n; ++have) {
    const auto lead = static_cast<unsigned char>(s[n - have]);
    if (lead >= 0x80 && lead <= 0xBF) continue;  // continuation: look further back
    std::size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
      need = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      need = 3;
      if (lead == 0xE0) lo = 0xA0;
      if (lead == 0xED) hi = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      need = 4;
      if (lead == 0xF0) lo = 0x90;
      if (lead == 0xF4) hi = 0x8F;
    } else {
      return 0;
    }
    if (need <= have) return 0;
    for (std::size_t i = 1; i < have; ++i) {
      const auto b = static_cast<unsigned char>(s[n - have + i]);
      const bool ok = i == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
      if (!ok) return 0;
    }
    return have;
  }
  return 0;
}

// Position of the cell `cell` in a line: the byte where a character starting
// at that cell would go, the cells before it, and whether a character starts
// before `cell` and reaches past it (then `byte` is that character's start).
struct CellPos {
  std::size_t byte = 0;
  std::uint64_t cells = 0;
  bool straddles = false;
  bool past_end = false;  // the line is shorter than `cell`
};

CellPos find_cell(std::string_view line, std::uint64_t cell) {
  CellPos p;
  while (p.byte < line.size()) {
    if (p.cells == cell) return p;
    std::size_t len = 1;
    const char32_t ch = decode_char_at(line, p.byte, len);
    const std::uint64_t w = terminal_char_cells(ch);
    if (p.cells + w > cell) {
      p.straddles = true;
      return p;
    }
    p.cells += w;
    p.byte += len;
  }
  p.past_end = p.cells < cell;
  return p;
}

// Replaces every character that starts before `cell` by spaces of its width.
void blank_before(std::string& line, std::uint64_t cell) {
  std::string out;
  std::size_t pos = 0;
  std::uint64_t cells = 0;
  while (pos < line.size() && cells < cell) {
    std::size_t len = 1;
    const std::uint64_t w = terminal_char_cells(decode_char_at(line, pos, len));
    out.append(w, ' ');
    cells += w;
    pos += len;
  }
  out.append(line, pos, std::string::npos);
  line = std::move(out);
}

// Keeps the longest prefix whose cells add up to at most `cell`.
void cut_at(std::string& line, std::uint64_t cell) {
  std::size_t pos = 0;
  std::uint64_t cells = 0;
  while (pos < line.size()) {
    std::size_t len = 1;
    const std::uint64_t w = terminal_char_cells(decode_char_at(line, pos, len));
    if (cells + w > cell) break;
    cells += w;
    pos += len;
  }
  line.resize(pos);
}

// Characters whose cells overlap [from, to) become spaces of their width;
// the line is padded with spaces to `to` cells.
void erase_cells(std::string& line, std::uint64_t from, std::uint64_t to) {
  std::string out;
  std::size_t pos = 0;
  std::uint64_t cells = 0;
  while (pos < line.size()) {
    std::size_t len = 1;
    const std::uint64_t w = terminal_char_cells(decode_char_at(line, pos, len));
    if (cells < to && cells + w > from) out.append(w, ' ');
    else out.append(line, pos, len);
    cells += w;
    pos += len;
  }
  if (cells < to) out.append(to - cells, ' ');
  line = std::move(out);
}

// The first two parameters (the only ones any command reads): leading '?'
// skipped, split at ';', pieces that read as 32-bit unsigned decimals kept;
// empty or unreadable pieces skipped.
struct CsiParams {
  std::uint32_t value[2] = {0, 0};
  std::size_t count = 0;
};

CsiParams parse_params(std::string_view text) {
  CsiParams out;
  while (!text.empty() && text.front() == '?') text.remove_prefix(1);
  while (out.count < 2) {
    const std::size_t semi = text.find(';');
    const std::string_view piece = text.substr(0, semi);
    if (!piece.empty() && piece.size() <= 10) {
      std::uint64_t v = 0;
      bool ok = true;
      for (char c : piece) {
        if (c < '0' || c > '9') {
          ok = false;
          break;
        }
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
      }
      if (ok && v <= 0xFFFFFFFFull) out.value[out.count++] = static_cast<std::uint32_t>(v);
    }
    if (semi == std::string_view::npos) break;
    text.remove_prefix(semi + 1);
  }
  return out;
}

}  // namespace

std::uint64_t terminal_char_cells(char32_t ch) {
  return std::max<std::uint64_t>(1, char_display_width(ch));
}

std::uint64_t terminal_line_cells(std::string_view line) {
  std::uint64_t cells = 0;
  for (std::size_t pos = 0; pos < line.size();) {
    std::size_t len = 1;
    cells += terminal_char_cells(decode_char_at(line, pos, len));
    pos += len;
  }
  return cells;
}

void screen_push_line(TerminalScreen& screen, std::string line) {
  screen.lines.push_back(std::move(line));
  while (screen.lines.size() > screen.max_lines) {
    screen.lines.pop_front();
    if (screen.cursor_row > 0) --screen.cursor_row;
    ++screen.lines_dropped;
  }
  screen_lines_changed(screen);
}

void screen_clear(TerminalScreen& screen) {
  // Cleared lines count as trimmed, so line numbers kept elsewhere stay absolute.
  screen.lines_dropped += screen.lines.size();
  screen.lines.clear();
  screen.cursor_row = 0;
  screen.cursor_col = 0;
  screen_lines_changed(screen);
}

void AnsiParser::feed(std::string_view bytes) {
  std::string joined;
  if (!s_.utf8_tail.empty()) {
    joined = std::move(s_.utf8_tail);
    joined.append(bytes);
    bytes = joined;
    s_.utf8_tail.clear();
  }
  const std::size_t keep = incomplete_utf8_tail(bytes);
  const std::size_t end = bytes.size() - keep;
  for (std::size_t pos = 0; pos < end;) {
    const auto b = static_cast<unsigned char>(bytes[pos]);
    if (b >= 0x20 && b < 0x7F && s_.vt_state == 0) {
      std::size_t run = pos + 1;
      while (run < end && bytes[run] >= 0x20 && bytes[run] < 0x7F) ++run;
      print_ascii(bytes.substr(pos, run - pos));
      pos = run;
      continue;
    }
    if (b < 0x80) {
      put(b);
      ++pos;
      continue;
    }
    std::size_t len = 1;
    const char32_t ch = decode_char_at(bytes.substr(0, end), pos, len);
    put(ch);
    pos += len;
  }
  s_.utf8_tail.assign(bytes.substr(end));
}

void AnsiParser::put(char32_t ch) {
  switch (s_.vt_state) {
    case 0:
      ground(ch);
      return;
    case 1:
      if (ch == '[') {
        s_.vt_state = 2;
        s_.csi_params.clear();
        s_.csi_overflow = false;
      } else if (ch == ']') {
        s_.vt_state = 3;
      } else {
        s_.vt_state = 0;
      }
      return;
    case 2:
      if (ch > 0x7F) {
        s_.vt_state = 0;
      } else if ((ch >= '0' && ch <= '9') || ch == ';' || ch == '?') {
        // A sequence longer than any real one is read to its end and dropped.
        if (s_.csi_params.size() < kMaxCsiParams) s_.csi_params.push_back(static_cast<char>(ch));
        else s_.csi_overflow = true;
      } else if (ch >= 0x40 && ch <= 0x7E) {
        s_.vt_state = 0;
        if (!s_.csi_overflow) execute_csi(static_cast<char>(ch));
        s_.csi_params.clear();
        s_.csi_overflow = false;
      } else {
        s_.vt_state = 0;
      }
      return;
    default:
      if (ch == 0x07) {
        s_.vt_state = 0;
      } else if (ch == 0x1B) {
        s_.vt_state = 1;
        s_.csi_params.clear();
      }
      return;
  }
}

void AnsiParser::ground(char32_t ch) {
  switch (ch) {
    case 0x07:
      return;
    case 0x08:
      if (s_.cursor_col > 0) --s_.cursor_col;
      return;
    case 0x0A:
      // The line the cursor leaves exists from now on, so a run of line
      // feeds builds its lines one by one (and the trim keeps them bounded)
      // instead of leaving the cursor far past the end.
      if (s_.cursor_row >= s_.lines.size()) ensure_cursor_line();
      ++s_.cursor_row;
      s_.cursor_col = 0;
      return;
    case 0x0D:
      s_.cursor_col = 0;
      return;
    case 0x1B:
      s_.vt_state = 1;
      return;
    default:
      print(ch);
  }
}

void AnsiParser::ensure_cursor_line() {
  bool grew = false;
  while (s_.lines.size() <= s_.cursor_row) {
    s_.lines.emplace_back();
    grew = true;
  }
  if (!grew) return;
  while (s_.lines.size() > s_.max_lines) {
    s_.lines.pop_front();
    if (s_.cursor_row > 0) --s_.cursor_row;
    ++s_.lines_dropped;
    touch();
  }
}

std::uint64_t AnsiParser::screen_top() {
  // A cursor on the line after the last (a line feed at the end) stands on
  // the screen's bottom line: that line is made first, so the screen a move
  // or a clear works on is the one the shell sees.
  ensure_cursor_line();
  const std::uint64_t rows = std::max<std::uint64_t>(s_.rows, 1);
  return s_.lines.size() > rows ? s_.lines.size() - rows : 0;
}

std::uint64_t AnsiParser::screen_row(std::uint64_t top, std::uint64_t row) const {
  return top + std::min(row, std::max<std::uint64_t>(s_.rows, 1) - 1);
}

void AnsiParser::print(char32_t ch) {
  const std::uint64_t w = terminal_char_cells(ch);
  if (s_.cursor_col >= s_.cols || (w >= 2 && s_.cursor_col + w > s_.cols)) {
    if (s_.cursor_row >= s_.lines.size()) ensure_cursor_line();
    ++s_.cursor_row;
    s_.cursor_col = 0;
  }
  ensure_cursor_line();
  std::string& line = s_.lines[s_.cursor_row];
  std::string bytes;
  append_utf8(bytes, ch);

  if (s_.end_hint_row == s_.cursor_row && s_.end_hint_cells == s_.cursor_col &&
      s_.end_hint_bytes == line.size()) {
    line.append(bytes);
    s_.end_hint_bytes = line.size();
    s_.end_hint_cells += w;
    s_.cursor_col += w;
    return;
  }

  CellPos at = find_cell(line, s_.cursor_col);
  std::size_t pos = at.byte;
  std::uint64_t start_cell = at.cells;
  std::uint64_t removed = 0;
  if (at.past_end) {
    line.append(s_.cursor_col - at.cells, ' ');
    pos = line.size();
    start_cell = s_.cursor_col;
  } else if (at.straddles) {
    std::size_t len = 1;
    removed = terminal_char_cells(decode_char_at(line, pos, len));
    line.erase(pos, len);
  }
  while (removed < w && pos < line.size()) {
    std::size_t len = 1;
    removed += terminal_char_cells(decode_char_at(line, pos, len));
    line.erase(pos, len);
  }
  line.insert(pos, bytes);
  if (pos + bytes.size() == line.size()) {
    s_.end_hint_row = s_.cursor_row;
    s_.end_hint_bytes = line.size();
    s_.end_hint_cells = start_cell + w;
  } else {
    touch();
  }
  s_.cursor_col += w;
}

void AnsiParser::print_ascii(std::string_view run) {
  // Printable ASCII takes one cell each: while the cursor sits at the end of
  // its line, as much of the run as fits is appended at once.
  while (!run.empty()) {
    if (s_.cursor_col < s_.cols && s_.end_hint_row == s_.cursor_row && s_.end_hint_cells == s_.cursor_col &&
        s_.cursor_row < s_.lines.size() && s_.end_hint_bytes == s_.lines[s_.cursor_row].size()) {
      const std::size_t n = std::min<std::uint64_t>(run.size(), s_.cols - s_.cursor_col);
      std::string& line = s_.lines[s_.cursor_row];
      line.append(run.substr(0, n));
      s_.end_hint_bytes = line.size();
      s_.end_hint_cells += n;
      s_.cursor_col += n;
      run.remove_prefix(n);
      continue;
    }
    print(static_cast<unsigned char>(run.front()));
    run.remove_prefix(1);
  }
}

void AnsiParser::execute_csi(char final_byte) {
  const CsiParams p = parse_params(s_.csi_params);
  const std::optional<std::uint32_t> p1 = p.count > 0 ? std::optional(p.value[0]) : std::nullopt;
  auto n = [&](std::size_t i) -> std::uint64_t { return i < p.count && p.value[i] != 0 ? p.value[i] : 1; };
  switch (final_byte) {
    // Rows count from the top of the screen (the last `rows` lines); what
    // scrolled off above it is history no cursor move reaches.
    case 'A': {
      const std::uint64_t top = screen_top();
      s_.cursor_row = s_.cursor_row >= top + n(0) ? s_.cursor_row - n(0) : top;
      return;
    }
    case 'B': {
      const std::uint64_t top = screen_top();
      s_.cursor_row = screen_row(top, s_.cursor_row - top + std::min<std::uint64_t>(n(0), s_.rows));
      ensure_cursor_line();
      return;
    }
    case 'C':
      s_.cursor_col = std::min(s_.cursor_col + n(0), s_.cols);
      return;
    case 'D':
      s_.cursor_col = s_.cursor_col >= n(0) ? s_.cursor_col - n(0) : 0;
      return;
    case 'G':
      s_.cursor_col = std::min(n(0) - 1, s_.cols);
      return;
    case 'H':
    case 'f':
      s_.cursor_row = screen_row(screen_top(), n(0) - 1);
      s_.cursor_col = std::min(n(1) - 1, s_.cols);
      ensure_cursor_line();
      return;
    case 'd':
      s_.cursor_row = screen_row(screen_top(), n(0) - 1);
      ensure_cursor_line();
      return;
    case 'J': {
      const std::uint32_t mode = p1.value_or(0);
      if (mode == 0) {
        ensure_cursor_line();
        cut_at(s_.lines[s_.cursor_row], s_.cursor_col);
        s_.lines.resize(s_.cursor_row + 1);
        touch();
      } else if (mode == 1) {
        for (std::uint64_t i = screen_top(); i < s_.cursor_row; ++i) s_.lines[i].clear();
        blank_before(s_.lines[s_.cursor_row], s_.cursor_col);
        touch();
      } else if (mode == 2 || mode == 3) {
        if (s_.startup_grace) {
          KLOG_INFO(kLogTarget, "AnsiParser: suppress_clear=true，跳过 \x1b[" + std::to_string(mode) + "J 全屏清屏");
          return;
        }
        // The screen is emptied and the cursor goes to its top-left; the
        // lines above it stay as history.
        const std::uint64_t top = screen_top();
        for (std::uint64_t i = top; i < s_.lines.size(); ++i) s_.lines[i].clear();
        s_.cursor_row = top;
        s_.cursor_col = 0;
        touch();
      }
      return;
    }
    case 'K': {
      ensure_cursor_line();
      std::string& line = s_.lines[s_.cursor_row];
      const std::uint32_t mode = p1.value_or(0);
      if (mode == 0) cut_at(line, s_.cursor_col);
      else if (mode == 1) blank_before(line, s_.cursor_col);
      else if (mode == 2) line.clear();
      touch();
      return;
    }
    case 'X': {
      ensure_cursor_line();
      const std::uint64_t count = std::min(n(0), s_.cols);
      const std::uint64_t to = std::min(s_.cursor_col + count, std::max(s_.cols, s_.cursor_col));
      erase_cells(s_.lines[s_.cursor_row], s_.cursor_col, to);
      touch();
      return;
    }
    default:
      return;
  }
}

}  // namespace kelvra
