#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/agent_tools/input_script.h"

using namespace kelvra;

namespace {

using A = InputAction;
constexpr auto L = MouseButton::Left;
constexpr auto R = MouseButton::Right;
constexpr auto M = MouseButton::Middle;

InputPoint screen(int x, int y) { return {x, y, false}; }
InputPoint win(int x, int y) { return {x, y, true}; }

std::string error_of(std::string_view script) {
  auto got = parse_input_script(script);
  return got ? "(parsed)" : got.error().message;
}

}  // namespace

TEST(InputScript, ActionsOfAWholeScript) {
  const std::string script =
      "# open the palette\n"
      "\n"
      "TYPE Hello  World \n"
      "type a#b\n"
      "key Ctrl + Shift + S\n"
      "key ctrl+control\n"
      "key shift+alt\n"
      "key F12\n"
      "move -5,+7\n"
      "click 100,200\n"
      "click win:10,20 RIGHT\n"
      "dblclick 1,2 m\n"
      "down\n"
      "down right 5,5\n"
      "down 5,5 right\n"
      "up\n"
      "up Middle\n"
      "drag 1,2 win:3,4\n"
      "drag 1,2 3,4 r\n"
      "scroll -100\n"
      "scroll win:0,0 3\n"
      "sleep 0\n"
      "sleep 30000\n"
      "   # an indented comment\n";
  const std::vector<InputAction> want = {
      {A::Type{"Hello  World"}},
      {A::Type{"a#b"}},
      {A::Key{{"ctrl", "shift"}, "s"}},
      {A::Key{{"ctrl"}, "control"}},
      {A::Key{{"shift"}, "alt"}},
      {A::Key{{}, "f12"}},
      {A::Move{screen(-5, 7)}},
      {A::Click{screen(100, 200), L}},
      {A::Click{win(10, 20), R}},
      {A::DoubleClick{screen(1, 2), M}},
      {A::Down{std::nullopt, L}},
      {A::Down{std::nullopt, R}},
      {A::Down{screen(5, 5), R}},
      {A::Up{L}},
      {A::Up{M}},
      {A::Drag{screen(1, 2), win(3, 4), L}},
      {A::Drag{screen(1, 2), screen(3, 4), R}},
      {A::Scroll{-100, std::nullopt}},
      {A::Scroll{3, win(0, 0)}},
      {A::Sleep{0}},
      {A::Sleep{30000}},
  };
  auto got = parse_input_script(script);
  ASSERT_TRUE(got.has_value()) << got.error().message;
  EXPECT_EQ(*got, want);

  // Windows line ends give the same actions and the same line numbers.
  std::string crlf;
  for (char c : script) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_EQ(parse_input_script(crlf).value(), want);
  EXPECT_EQ(error_of("# one\r\n# two\r\nbogus\r\n"), "第 3 行：未知指令 `bogus`");
}

TEST(InputScript, ErrorsNameTheLine) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "脚本为空（无有效动作）"},
      {"\n  \n# only comments\n\t#x", "脚本为空（无有效动作）"},
      {"# a\n# b\nJUMP 1,2", "第 3 行：未知指令 `jump`"},
      {"type", "第 1 行：type 缺少文本"},
      {"type    ", "第 1 行：type 缺少文本"},
      {"key", "第 1 行：key 缺少按键名"},
      {"key ctrl++", "第 1 行：key 组合含空键名"},
      {"key +a", "第 1 行：key 组合含空键名"},
      {"key ctrl+", "第 1 行：key 组合含空键名"},
      {"key control+a", "第 1 行：未知修饰键 `control`"},
      {"key Meta+a", "第 1 行：未知修饰键 `meta`"},
      {"key f13", "第 1 行：未知按键 `f13`"},
      {"key numlock", "第 1 行：未知按键 `numlock`"},
      {"key ;", "第 1 行：未知按键 `;`"},
      {"key page up", "第 1 行：未知按键 `page up`"},
      {"key f01", "第 1 行：未知按键 `f01`"},
      {"move", "第 1 行：move 需要 1 个坐标"},
      {"move 1,2 3,4", "第 1 行：move 需要 1 个坐标"},
      {"move win:", "第 1 行：坐标需要 `x,y` 或 `win:x,y`"},
      {"move Win:1,2", "第 1 行：x 坐标非法"},
      {"move 1,2,3", "第 1 行：y 坐标非法"},
      {"move 0x10,2", "第 1 行：x 坐标非法"},
      {"move 2147483648,0", "第 1 行：x 坐标非法"},
      {"move -2147483648,-", "第 1 行：y 坐标非法"},
      {"click", "第 1 行：click 需要 `<坐标> [left|right|middle]`"},
      {"click 1,2 left extra", "第 1 行：click 需要 `<坐标> [left|right|middle]`"},
      {"DblClick", "第 1 行：dblclick 需要 `<坐标> [left|right|middle]`"},
      {"click 10, 20", "第 1 行：y 坐标非法"},
      {"click 1,2 Back", "第 1 行：未知鼠标按键 `back`"},
      {"down 1,2 3,4 left", "第 1 行：down 参数过多"},
      {"down 1,2 up", "第 1 行：未知鼠标按键 `up`"},
      {"up 5,5", "第 1 行：未知鼠标按键 `5,5`"},
      {"up left right", "第 1 行：up 参数过多"},
      {"drag 1,2", "第 1 行：drag 需要 `<起点> <终点> [left|right|middle]`"},
      {"drag 1,2 3,4 left x", "第 1 行：drag 需要 `<起点> <终点> [left|right|middle]`"},
      {"scroll", "第 1 行：scroll 需要 `<格数>` 或 `<坐标> <格数>`"},
      {"scroll 1,1 2 3", "第 1 行：scroll 需要 `<格数>` 或 `<坐标> <格数>`"},
      {"scroll 0", "第 1 行：滚动格数不能为 0"},
      {"scroll 101", "第 1 行：滚动格数超过上限 100"},
      {"scroll -101", "第 1 行：滚动格数超过上限 100"},
      {"scroll 1.5", "第 1 行：滚动格数非法"},
      {"scroll 9999999999", "第 1 行：滚动格数非法"},
      {"scroll 3,4", "第 1 行：滚动格数非法"},
      {"sleep", "第 1 行：sleep 需要毫秒数"},
      {"sleep -1", "第 1 行：sleep 需要毫秒数"},
      {"sleep 1.5", "第 1 行：sleep 需要毫秒数"},
      {"sleep 10 ms", "第 1 行：sleep 需要毫秒数"},
      {"sleep +", "第 1 行：sleep 需要毫秒数"},
      {"sleep 30001", "第 1 行：sleep 超过上限 30000ms"},
      {"sleep 18446744073709551616", "第 1 行：sleep 需要毫秒数"},
      // The first error wins; nothing of the script is kept.
      {"type ok\nsleep 5\nscroll 0\nbogus", "第 3 行：滚动格数不能为 0"},
  };
  for (const auto& [script, want] : cases) EXPECT_EQ(error_of(script), want) << script;
}

TEST(InputScript, ArgumentParsers) {
  EXPECT_EQ(parse_input_point("win:-3, 4", 7).value(), win(-3, 4));
  EXPECT_EQ(parse_input_point(" 1 ,2", 7).value(), screen(1, 2));
  EXPECT_EQ(parse_input_point("1;2", 7).error().message, "第 7 行：坐标需要 `x,y` 或 `win:x,y`");
  EXPECT_EQ(parse_mouse_button("L", 2).value(), L);
  EXPECT_EQ(parse_mouse_button("Right", 2).value(), R);
  EXPECT_EQ(parse_mouse_button("Mid", 2).error().message, "第 2 行：未知鼠标按键 `mid`");

  const std::pair<const char*, std::uint16_t> keys[] = {
      {"a", 0x41}, {"Z", 0x5A}, {"0", 0x30}, {"9", 0x39}, {"f1", 0x70}, {"F12", 0x7B},
      {"up", 0x26}, {"down", 0x28}, {"left", 0x25}, {"right", 0x27}, {"home", 0x24}, {"end", 0x23},
      {"PgUp", 0x21}, {"pageup", 0x21}, {"pgdn", 0x22}, {"pagedown", 0x22}, {"ins", 0x2D},
      {"insert", 0x2D}, {"del", 0x2E}, {"delete", 0x2E}, {"tab", 0x09}, {"esc", 0x1B},
      {"escape", 0x1B}, {"enter", 0x0D}, {"return", 0x0D}, {"space", 0x20}, {"backspace", 0x08},
      {"ctrl", 0x11}, {"control", 0x11}, {"shift", 0x10}, {"alt", 0x12}, {"win", 0x5B},
      {"meta", 0x5B}, {" super ", 0x5B}};
  for (const auto& [name, code] : keys) EXPECT_EQ(virtual_key_for_name(name), code) << name;
  for (const char* unknown : {"f0", "f13", "+", ";", "numlock", "capslock", "page_up", "ab", ""})
    EXPECT_EQ(virtual_key_for_name(unknown), std::nullopt) << unknown;
}
