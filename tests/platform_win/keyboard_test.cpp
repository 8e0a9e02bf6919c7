// Keys to virtual-key codes, and the packing of message parameters.
#include <gtest/gtest.h>

#include <vector>

#include "platform/win/keyboard.h"
#include "platform/win/messages.h"

using namespace kelvra::platform::win;

// The rows cover the order of choice: the keysym itself, then the other symbols on the same key,
// and last the key's position.
TEST(Keyboard, VirtualKeysFromKeysymsAndKeycodes) {
  struct Case {
    const char* what;
    std::uint32_t keysym;
    std::uint16_t keycode;
    // Symbols the key can produce across its shift levels and layout groups; when empty, the
    // keysym alone has to decide.
    std::vector<std::uint32_t> syms;
    std::uint32_t vk;
  };
  // Keysym 0x6c6 on keycode 38 gives 'A' through the Latin 'a' in its list, and still gives 'A'
  // without it, from the keycode. '&' gives '1' on one layout, while '7' stays '7' where '&' is
  // its shifted symbol. Both keypad 7 rows share keycode and symbols, so only the keysym separates
  // 0x67 from VK_HOME.
  const std::vector<Case> cases = {
      {"US a", 'a', 38, {'a', 'A'}, 'A'},
      {"shifted letter", 'C', 54, {'c', 'C'}, 'C'},
      {"Cyrillic layout with a Latin group", 0x6c6, 38, {0x6c6, 0x6e6, 'a', 'A'}, 'A'},
      {"Cyrillic layout alone: by position", 0x6c6, 38, {0x6c6, 0x6e6}, 'A'},
      {"AZERTY digit row", '&', 10, {'&', '1'}, '1'},
      {"US digit", '7', 16, {'7', '&'}, '7'},
      {"semicolon", ';', 47, {';', ':'}, VK_OEM_1},
      {"slash", '/', 61, {'/', '?'}, VK_OEM_2},
      {"backquote", '`', 49, {'`', '~'}, VK_OEM_3},
      {"brackets", '[', 34, {'[', '{'}, VK_OEM_4},
      {"quote", '\'', 48, {'\'', '"'}, VK_OEM_7},
      {"Tab", 0xff09, 23, {0xff09, 0xfe20}, VK_TAB},
      {"Shift+Tab", 0xfe20, 23, {0xff09, 0xfe20}, VK_TAB},
      {"Return", 0xff0d, 36, {}, VK_RETURN},
      {"keypad Enter", 0xff8d, 104, {}, VK_RETURN},
      {"keypad 7 with Num Lock", 0xffb7, 79, {0xff95, 0xffb7}, 0x67},
      {"keypad 7 without Num Lock", 0xff95, 79, {0xff95, 0xffb7}, VK_HOME},
      {"keypad plus", 0xffab, 86, {}, VK_ADD},
      {"F5", 0xffc2, 71, {}, 0x74},
      {"F12", 0xffc9, 96, {}, 0x7B},
      {"left Control", 0xffe3, 37, {}, VK_CONTROL},
      {"right Shift", 0xffe2, 62, {}, VK_SHIFT},
      {"Alt", 0xffe9, 64, {}, VK_MENU},
      {"Escape", 0xff1b, 9, {}, VK_ESCAPE},
      {"space", ' ', 65, {' '}, VK_SPACE},
      {"Delete", 0xffff, 119, {}, VK_DELETE},
      {"arrow", 0xff53, 114, {}, VK_RIGHT},
      {"Page Down", 0xff56, 117, {}, VK_NEXT},
  };
  // A failed row does not stop the loop, and c.what names it in the output.
  for (const auto& c : cases) EXPECT_EQ(virtual_key_from_keysym(c.keysym, c.keycode, c.syms), c.vk) << c.what;
  EXPECT_TRUE(is_extended_key(0xff51));
  EXPECT_FALSE(is_extended_key('a'));
}

TEST(Messages, ParameterPacking) {
  // Client coordinates can be negative: -5 is stored as 0xFFFB in the low word and must be read
  // back with its sign.
  const LPARAM l = make_lparam(-5, 1200);
  EXPECT_EQ(get_x_lparam(l), -5);
  EXPECT_EQ(get_y_lparam(l), 1200);
  // Keys go in the low word and the signed wheel delta in the high one; -240 is two notches of 120
  // and must not spill into the key flags.
  const WPARAM w = make_wparam(static_cast<std::int32_t>(MK_CONTROL), -240);
  EXPECT_EQ(get_wheel_delta_wparam(w), -240);
  EXPECT_EQ(loword(w), MK_CONTROL);
  EXPECT_EQ(make_lparam(800, 600), 800 | 600 << 16);
  EXPECT_EQ(WM_APP + 23, 0x8017u);
  EXPECT_EQ(WM_DPICHANGED, 0x02E0u);
}
