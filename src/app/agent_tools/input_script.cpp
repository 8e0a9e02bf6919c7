#include "app/agent_tools/input_script.h"

#include <fmt/format.h>

#include <charconv>
#include <limits>

#include "ai_panel/text_cut.h"
#include "core/unicode_text.h"

namespace kelvra {

namespace {

using std::string_view;

// Decimal only: an optional sign ("-" only where negative values exist)
// and one or more ASCII digits, in range for T.
template <class T>
std::optional<T> parse_decimal(string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || (std::numeric_limits<T>::is_signed && s[0] == '-'))) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  for (char c : s)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t magnitude = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  if constexpr (std::numeric_limits<T>::is_signed) {
    const auto max = static_cast<std::uint64_t>(std::numeric_limits<T>::max());
    if (magnitude > max + (negative ? 1 : 0)) return std::nullopt;
    return negative ? static_cast<T>(-static_cast<std::int64_t>(magnitude)) : static_cast<T>(magnitude);
  } else {
    if (magnitude > std::numeric_limits<T>::max()) return std::nullopt;
    return static_cast<T>(magnitude);
  }
}

// Byte position of the first white-space character, or the text's size.
std::size_t find_white_space(string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len;
    if (is_unicode_white_space(decode_char_at(s, i, len))) return i;
    i += len;
  }
  return s.size();
}

std::vector<string_view> split_white_space(string_view s) {
  std::vector<string_view> parts;
  for (s = trim_white_space_start(s); !s.empty(); s = trim_white_space_start(s)) {
    const std::size_t end = find_white_space(s);
    parts.push_back(s.substr(0, end));
    s.remove_prefix(end);
  }
  return parts;
}

bool is_modifier_name(string_view name) {
  return name == "ctrl" || name == "shift" || name == "alt" || name == "win";
}

std::optional<MouseButton> mouse_button_named(string_view lower) {
  if (lower == "l" || lower == "left") return MouseButton::Left;
  if (lower == "r" || lower == "right") return MouseButton::Right;
  if (lower == "m" || lower == "middle") return MouseButton::Middle;
  return std::nullopt;
}

// A word of the script as an error quotes it: a script may hold a word of
// any length, and the error goes whole into the status bar.
std::string quoted_word(string_view word) { return clip_chars(word, 40); }

template <class... Args>
std::unexpected<Error> line_error(std::size_t line, fmt::format_string<Args...> reason, Args&&... args) {
  return fail(fmt::format("第 {} 行：", line) + fmt::format(reason, std::forward<Args>(args)...));
}

// Stores the point of `arg`; the error when it is none.
std::optional<Error> take_point(string_view arg, std::size_t line, InputPoint& out) {
  auto point = parse_input_point(arg, line);
  if (!point) return point.error();
  out = *point;
  return std::nullopt;
}

// Stores the button of args[i] when there is one.
std::optional<Error> take_button(const std::vector<string_view>& args, std::size_t i, std::size_t line,
                                 MouseButton& out) {
  if (i >= args.size()) return std::nullopt;
  auto button = parse_mouse_button(args[i], line);
  if (!button) return button.error();
  out = *button;
  return std::nullopt;
}

Result<InputAction> parse_key(string_view text, std::size_t line) {
  if (text.empty()) return line_error(line, "key 缺少按键名");
  std::vector<std::string> pieces;
  for (std::size_t start = 0;;) {
    const auto plus = text.find('+', start);
    pieces.push_back(ascii_to_lower(trim_white_space(text.substr(start, plus - start))));
    if (plus == string_view::npos) break;
    start = plus + 1;
  }
  for (const auto& p : pieces)
    if (p.empty()) return line_error(line, "key 组合含空键名");
  for (std::size_t i = 0; i + 1 < pieces.size(); ++i)
    if (!is_modifier_name(pieces[i])) return line_error(line, "未知修饰键 `{}`", quoted_word(pieces[i]));
  if (!virtual_key_for_name(pieces.back())) return line_error(line, "未知按键 `{}`", quoted_word(pieces.back()));
  InputAction::Key key;
  key.key = std::move(pieces.back());
  pieces.pop_back();
  key.modifiers = std::move(pieces);
  return InputAction{std::move(key)};
}

Result<InputAction> parse_scroll(const std::vector<string_view>& args, std::size_t line) {
  if (args.empty() || args.size() > 2) return line_error(line, "scroll 需要 `<格数>` 或 `<坐标> <格数>`");
  InputAction::Scroll scroll;
  if (args.size() == 2) {
    scroll.point.emplace();
    if (auto e = take_point(args[0], line, *scroll.point)) return std::unexpected(*e);
  }
  const auto notches = parse_decimal<std::int32_t>(args.back());
  if (!notches) return line_error(line, "滚动格数非法");
  if (*notches == 0) return line_error(line, "滚动格数不能为 0");
  if (*notches > kMaxScrollNotches || *notches < -kMaxScrollNotches)
    return line_error(line, "滚动格数超过上限 {}", kMaxScrollNotches);
  scroll.notches = *notches;
  return InputAction{scroll};
}

// A point and an optional button: click, dblclick.
template <class Action>
Result<InputAction> parse_pointed(string_view word, const std::vector<string_view>& args, std::size_t line) {
  if (args.empty() || args.size() > 2) return line_error(line, "{} 需要 `<坐标> [left|right|middle]`", word);
  Action action;
  if (auto e = take_point(args[0], line, action.point)) return std::unexpected(*e);
  if (auto e = take_button(args, 1, line, action.button)) return std::unexpected(*e);
  return InputAction{action};
}

Result<InputAction> parse_down(const std::vector<string_view>& args, std::size_t line) {
  if (args.size() > 2) return line_error(line, "down 参数过多");
  InputAction::Down down;
  if (args.empty()) return InputAction{down};
  // "down right" presses where the pointer is; a second argument is then ignored.
  if (auto button = mouse_button_named(ascii_to_lower(args[0]))) {
    down.button = *button;
    return InputAction{down};
  }
  down.point.emplace();
  if (auto e = take_point(args[0], line, *down.point)) return std::unexpected(*e);
  if (auto e = take_button(args, 1, line, down.button)) return std::unexpected(*e);
  return InputAction{down};
}

Result<InputAction> parse_drag(const std::vector<string_view>& args, std::size_t line) {
  if (args.size() < 2 || args.size() > 3) return line_error(line, "drag 需要 `<起点> <终点> [left|right|middle]`");
  InputAction::Drag drag;
  if (auto e = take_point(args[0], line, drag.from)) return std::unexpected(*e);
  if (auto e = take_point(args[1], line, drag.to)) return std::unexpected(*e);
  if (auto e = take_button(args, 2, line, drag.button)) return std::unexpected(*e);
  return InputAction{drag};
}

Result<InputAction> parse_command(string_view word, string_view text, std::size_t line) {
  const std::vector<string_view> args = split_white_space(text);
  if (word == "type") {
    if (text.empty()) return line_error(line, "type 缺少文本");
    return InputAction{InputAction::Type{std::string(text)}};
  }
  if (word == "key") return parse_key(text, line);
  if (word == "move") {
    if (args.size() != 1) return line_error(line, "move 需要 1 个坐标");
    InputAction::Move move;
    if (auto e = take_point(args[0], line, move.point)) return std::unexpected(*e);
    return InputAction{move};
  }
  if (word == "click") return parse_pointed<InputAction::Click>(word, args, line);
  if (word == "dblclick") return parse_pointed<InputAction::DoubleClick>(word, args, line);
  if (word == "down") return parse_down(args, line);
  if (word == "up") {
    if (args.size() > 1) return line_error(line, "up 参数过多");
    InputAction::Up up;
    if (auto e = take_button(args, 0, line, up.button)) return std::unexpected(*e);
    return InputAction{up};
  }
  if (word == "drag") return parse_drag(args, line);
  if (word == "scroll") return parse_scroll(args, line);
  if (word == "sleep") {
    const auto ms = parse_decimal<std::uint64_t>(text);
    if (!ms) return line_error(line, "sleep 需要毫秒数");
    if (*ms > kMaxSleepMs) return line_error(line, "sleep 超过上限 {}ms", kMaxSleepMs);
    return InputAction{InputAction::Sleep{*ms}};
  }
  return line_error(line, "未知指令 `{}`", quoted_word(word));
}

}  // namespace

Result<InputPoint> parse_input_point(string_view arg, std::size_t line) {
  InputPoint point;
  if (arg.size() >= 4 && arg.starts_with("win:")) {
    point.relative_to_window = true;
    arg.remove_prefix(4);
  }
  const auto comma = arg.find(',');
  if (comma == string_view::npos) return line_error(line, "坐标需要 `x,y` 或 `win:x,y`");
  const auto x = parse_decimal<std::int32_t>(trim_white_space(arg.substr(0, comma)));
  if (!x) return line_error(line, "x 坐标非法");
  const auto y = parse_decimal<std::int32_t>(trim_white_space(arg.substr(comma + 1)));
  if (!y) return line_error(line, "y 坐标非法");
  point.x = *x;
  point.y = *y;
  return point;
}

Result<MouseButton> parse_mouse_button(string_view arg, std::size_t line) {
  const std::string lower = ascii_to_lower(arg);
  if (auto button = mouse_button_named(lower)) return *button;
  return line_error(line, "未知鼠标按键 `{}`", quoted_word(lower));
}

std::optional<std::uint16_t> virtual_key_for_name(string_view name) {
  const std::string n = ascii_to_lower(trim_white_space(name));
  if (n.size() == 1 && n[0] >= 'a' && n[0] <= 'z') return static_cast<std::uint16_t>(0x41 + (n[0] - 'a'));
  if (n.size() == 1 && n[0] >= '0' && n[0] <= '9') return static_cast<std::uint16_t>(0x30 + (n[0] - '0'));
  for (int f = 1; f <= 12; ++f)
    if (n == "f" + std::to_string(f)) return static_cast<std::uint16_t>(0x70 + f - 1);
  static constexpr std::pair<string_view, std::uint16_t> kNamed[] = {
      {"up", 0x26},     {"down", 0x28},     {"left", 0x25},      {"right", 0x27},   {"home", 0x24},
      {"end", 0x23},    {"pgup", 0x21},     {"pageup", 0x21},    {"pgdn", 0x22},    {"pagedown", 0x22},
      {"ins", 0x2D},    {"insert", 0x2D},   {"del", 0x2E},       {"delete", 0x2E},  {"tab", 0x09},
      {"esc", 0x1B},    {"escape", 0x1B},   {"enter", 0x0D},     {"return", 0x0D},  {"space", 0x20},
      {"backspace", 0x08}, {"ctrl", 0x11},  {"control", 0x11},   {"shift", 0x10},   {"alt", 0x12},
      {"win", 0x5B},    {"meta", 0x5B},     {"super", 0x5B}};
  for (const auto& [key, code] : kNamed)
    if (n == key) return code;
  return std::nullopt;
}

Result<std::vector<InputAction>> parse_input_script(string_view script) {
  std::vector<InputAction> actions;
  std::size_t line_no = 0;
  for (std::size_t pos = 0; pos <= script.size();) {
    const auto nl = script.find('\n', pos);
    string_view line = script.substr(pos, nl == string_view::npos ? string_view::npos : nl - pos);
    pos = nl == string_view::npos ? script.size() + 1 : nl + 1;
    ++line_no;
    if (nl != string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    line = trim_white_space(line);
    if (line.empty() || line.starts_with('#')) continue;
    const std::size_t word_end = find_white_space(line);
    const std::string word = ascii_to_lower(line.substr(0, word_end));
    string_view text;
    if (word_end < line.size()) {
      std::size_t len;
      decode_char_at(line, word_end, len);
      text = trim_white_space(line.substr(word_end + len));
    }
    auto action = parse_command(word, text, line_no);
    if (!action) return std::unexpected(action.error());
    actions.push_back(std::move(*action));
  }
  if (actions.empty()) return fail("脚本为空（无有效动作）");
  return actions;
}

}  // namespace kelvra
