#pragma once
// Synthesized input for the display tests (XTest), kept apart from the
// tests because Xlib's macros clash with everything else.
namespace xtest_input {

bool open();   // connects to $DISPLAY
void close();
void key(unsigned long keysym, bool press);
void motion(int screen_x, int screen_y);
void button(unsigned button, bool press);
// Gives `keysym` a keycode of its own when the keymap has none for it.
bool ensure_keysym(unsigned long keysym);
// Presses and releases `keysym`, holding Shift when the keymap has it on the
// shifted level (typing "$" or "A"); false when no key can give it.
bool tap(unsigned long keysym);

// Keysyms used by the tests.
constexpr unsigned long kMultiKey = 0xff20, kApostrophe = 0x27, kE = 0x65;
constexpr unsigned long kA = 0x61, kC = 0x63, kTab = 0xff09, kReturn = 0xff0d, kShiftL = 0xffe1, kControlL = 0xffe3;

}  // namespace xtest_input
