/*
 * Finds a virtual-key code by asking a series of stateless tables, from the most certain source to
 * the least. Keys with a fixed meaning go first, then a Latin letter or digit found anywhere on
 * the key, then the key's physical position, and last the current symbol itself. Each table
 * answers 0 for a key it does not know, which sends the search on to the next one. Several X
 * symbols can share one code, and is_extended_key() tells many of those twins apart.
 */
#include "platform/win/keyboard.h"

#include "platform/win/messages.h"

namespace kelvra::platform::win {

namespace {
// Keys whose code does not depend on the layout.
std::uint32_t vk_of_function_key(std::uint32_t ks) {
  // Both ranges are contiguous, so the offset carries over: F12 is 0xffc9, giving 0x70 + 11 =
  // 0x7B.
  if (ks >= 0xffbe && ks <= 0xffd5) return VK_F1 + (ks - 0xffbe);  // F1..F24
  // Keypad digits keep codes of their own: keypad 5 gives 0x65, while the 5 of the top row gives
  // 0x35.
  if (ks >= 0xffb0 && ks <= 0xffb9) return VK_NUMPAD0 + (ks - 0xffb0);
  switch (ks) {
    case 0xff08: return VK_BACK;
    case 0xff09:
    case 0xfe20: return VK_TAB;  // Tab, and Shift+Tab's ISO_Left_Tab
    case 0xff0b: return VK_CLEAR;
    case 0xff0d:
    case 0xff8d: return VK_RETURN;
    case 0xff13: return VK_PAUSE;
    case 0xff14: return VK_SCROLL;
    case 0xff1b: return VK_ESCAPE;
    case 0xff50:
    // The second symbol of such a pair is the keypad key without Num Lock; it shares the code but
    // is not an extended key.
    case 0xff95: return VK_HOME;
    case 0xff51:
    case 0xff96: return VK_LEFT;
    case 0xff52:
    case 0xff97: return VK_UP;
    case 0xff53:
    case 0xff98: return VK_RIGHT;
    case 0xff54:
    case 0xff99: return VK_DOWN;
    case 0xff55:
    case 0xff9a: return VK_PRIOR;
    case 0xff56:
    case 0xff9b: return VK_NEXT;
    case 0xff57:
    case 0xff9c: return VK_END;
    case 0xff9d: return VK_CLEAR;  // keypad 5 without Num Lock
    case 0xff61: return VK_SNAPSHOT;
    case 0xff63:
    case 0xff9e: return VK_INSERT;
    case 0xffff:
    case 0xff9f: return VK_DELETE;
    case 0xff67: return VK_APPS;
    case 0xff7f: return VK_NUMLOCK;
    case 0xffe5: return VK_CAPITAL;
    case 0xffe1:
    case 0xffe2: return VK_SHIFT;
    case 0xffe3:
    case 0xffe4: return VK_CONTROL;
    case 0xffe9:
    case 0xffea:
    case 0xfe03: return VK_MENU;  // Alt and AltGr
    case 0xffe7:
    case 0xffeb: return VK_LWIN;
    case 0xffe8:
    case 0xffec: return VK_RWIN;
    case 0xff80:
    case 0x0020: return VK_SPACE;
    case 0xffaa: return VK_MULTIPLY;
    case 0xffab: return VK_ADD;
    case 0xffac: return VK_SEPARATOR;
    case 0xffad: return VK_SUBTRACT;
    case 0xffae: return VK_DECIMAL;
    case 0xffaf: return VK_DIVIDE;
    default: return 0;
  }
}

// The US positions of the character keys (evdev keycodes), used when the
// layout's symbols name no Latin letter or digit.
std::uint32_t vk_of_position(std::uint16_t keycode) {
  // Letters and digits have their ASCII value as virtual-key code, so the character found is the
  // answer: keycode 26 gives kRow2[2], 'E'.
  static constexpr char kRow1[] = "1234567890";   // 10..19
  static constexpr char kRow2[] = "QWERTYUIOP";   // 24..33
  static constexpr char kRow3[] = "ASDFGHJKL";    // 38..46
  static constexpr char kRow4[] = "ZXCVBNM";      // 52..58
  if (keycode >= 10 && keycode <= 19) return static_cast<std::uint8_t>(kRow1[keycode - 10]);
  if (keycode >= 24 && keycode <= 33) return static_cast<std::uint8_t>(kRow2[keycode - 24]);
  if (keycode >= 38 && keycode <= 46) return static_cast<std::uint8_t>(kRow3[keycode - 38]);
  if (keycode >= 52 && keycode <= 58) return static_cast<std::uint8_t>(kRow4[keycode - 52]);
  switch (keycode) {
    case 20: return VK_OEM_MINUS;
    case 21: return VK_OEM_PLUS;
    case 34: return VK_OEM_4;
    case 35: return VK_OEM_6;
    case 47: return VK_OEM_1;
    case 48: return VK_OEM_7;
    case 49: return VK_OEM_3;
    case 51: return VK_OEM_5;
    case 59: return VK_OEM_COMMA;
    case 60: return VK_OEM_PERIOD;
    case 61: return VK_OEM_2;
    case 94: return VK_OEM_102;
    default: return 0;
  }
}

// Shifted and plain symbols share a case, so Shift does not change the code.
std::uint32_t vk_of_punctuation(std::uint32_t ks) {
  switch (ks) {
    case ';': case ':': return VK_OEM_1;
    case '=': case '+': return VK_OEM_PLUS;
    case ',': case '<': return VK_OEM_COMMA;
    case '-': case '_': return VK_OEM_MINUS;
    case '.': case '>': return VK_OEM_PERIOD;
    case '/': case '?': return VK_OEM_2;
    case '`': case '~': return VK_OEM_3;
    case '[': case '{': return VK_OEM_4;
    case '\\': case '|': return VK_OEM_5;
    case ']': case '}': return VK_OEM_6;
    case '\'': case '"': return VK_OEM_7;
    default: return 0;
  }
}
}  // namespace

// The order decides conflicts. On a German layout the key at the US Z position carries 'y', so it
// becomes 'Y' before its position is looked at. A French top-row key showing '&' also carries '1'
// and becomes '1'. With an empty symbol list the position decides.
std::uint32_t virtual_key_from_keysym(std::uint32_t keysym, std::uint16_t keycode,
                                      std::span<const std::uint32_t> keysyms_of_key) {
  if (std::uint32_t vk = vk_of_function_key(keysym)) return vk;
  // A Latin letter or a digit anywhere on the key names it.
  for (std::uint32_t ks : keysyms_of_key) {
    if (ks >= 'a' && ks <= 'z') return ks - 'a' + 'A';
    if (ks >= 'A' && ks <= 'Z') return ks;
  }
  // A second pass, so a letter wins over a digit on the same key whatever their order in the list.
  for (std::uint32_t ks : keysyms_of_key)
    if (ks >= '0' && ks <= '9') return ks;
  if (std::uint32_t vk = vk_of_position(keycode)) return vk;
  if (std::uint32_t vk = vk_of_punctuation(keysym)) return vk;
  // Reached when neither the key's symbol list nor its position gave an answer, so the current
  // symbol is the last hint.
  if (keysym >= 'a' && keysym <= 'z') return keysym - 'a' + 'A';
  if ((keysym >= 'A' && keysym <= 'Z') || (keysym >= '0' && keysym <= '9')) return keysym;
  return 0;
}

// Separates keys that share a virtual-key code: keypad Enter (0xff8d) is extended and the main
// Enter (0xff0d) is not, though both give VK_RETURN.
bool is_extended_key(std::uint32_t ks) {
  switch (ks) {
    case 0xff50: case 0xff51: case 0xff52: case 0xff53: case 0xff54: case 0xff55: case 0xff56: case 0xff57:
    case 0xff63: case 0xffff: case 0xff8d: case 0xffaf: case 0xffe4: case 0xffea: case 0xff7f: case 0xff61:
      return true;
    default:
      return false;
  }
}

}  // namespace kelvra::platform::win
