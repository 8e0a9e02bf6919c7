/*
 * Lets window code use Windows-style messages, a number with two integer parameters, without
 * including the Windows headers. The parameter types are as wide as a pointer, so a message can
 * carry two packed 16-bit values or the address of a record. Packing and unpacking mirror each
 * other: the make functions join two halves, and the word and coordinate readers split them again,
 * with or without sign. Nothing here holds state. The numbers follow the Win32 ones, and some code
 * relies on their spacing, so changing one can break range checks and offsets as well as
 * comparisons.
 */
#pragma once
// The window system's vocabulary with the designed numbers: message numbers,
// parameter packing, virtual-key codes, hit-test codes, show commands, cursor
// ids and input-method flags. Handlers keep the designed tables and ranges.
#include <cstdint>
#include <string>

namespace kelvra::platform::win {

using UINT = std::uint32_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;

// A window handle: a number never reused within the process (0 = none).
enum class Hwnd : std::uint64_t { None = 0 };
// A scoped enum does not convert by itself, so code that needs the plain number, for a log or a
// map key, goes through here.
inline constexpr std::uint64_t hwnd_value(Hwnd h) { return static_cast<std::uint64_t>(h); }

// Signed, because a monitor left of or above the primary one has negative screen coordinates.
struct Point {
  std::int32_t x = 0, y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};
// Right and bottom lie just outside the area: left 10 and right 110 make a width of 100. Nothing
// orders the edges, so a swapped pair gives a negative size.
struct Rect {
  std::int32_t left = 0, top = 0, right = 0, bottom = 0;
  std::int32_t width() const { return right - left; }
  std::int32_t height() const { return bottom - top; }
  friend bool operator==(const Rect&, const Rect&) = default;
};

// ---- messages ----
inline constexpr UINT WM_NULL = 0x0000;
inline constexpr UINT WM_CREATE = 0x0001;
inline constexpr UINT WM_DESTROY = 0x0002;
inline constexpr UINT WM_MOVE = 0x0003;
inline constexpr UINT WM_SIZE = 0x0005;
inline constexpr UINT WM_ACTIVATE = 0x0006;
inline constexpr UINT WM_SETFOCUS = 0x0007;
inline constexpr UINT WM_KILLFOCUS = 0x0008;
inline constexpr UINT WM_SETTEXT = 0x000C;
inline constexpr UINT WM_PAINT = 0x000F;
inline constexpr UINT WM_CLOSE = 0x0010;
inline constexpr UINT WM_QUIT = 0x0012;
inline constexpr UINT WM_ENDSESSION = 0x0016;  // wParam TRUE: the session ends (see session_end.h)
inline constexpr UINT WM_ERASEBKGND = 0x0014;
inline constexpr UINT WM_SETCURSOR = 0x0020;
inline constexpr UINT WM_GETMINMAXINFO = 0x0024;
inline constexpr UINT WM_COPYDATA = 0x004A;
inline constexpr UINT WM_NCCALCSIZE = 0x0083;
inline constexpr UINT WM_NCHITTEST = 0x0084;
inline constexpr UINT WM_NCACTIVATE = 0x0086;
inline constexpr UINT WM_NCMOUSEMOVE = 0x00A0;
inline constexpr UINT WM_NCLBUTTONDOWN = 0x00A1;
inline constexpr UINT WM_KEYDOWN = 0x0100;
inline constexpr UINT WM_KEYUP = 0x0101;
inline constexpr UINT WM_CHAR = 0x0102;
inline constexpr UINT WM_DEADCHAR = 0x0103;
// On Windows, keys pressed with Alt held arrive as the SYS variants, so a handler that looks at
// WM_KEYDOWN alone misses Alt+F4.
inline constexpr UINT WM_SYSKEYDOWN = 0x0104;
inline constexpr UINT WM_SYSKEYUP = 0x0105;
inline constexpr UINT WM_SYSCHAR = 0x0106;
// The numbers do not follow the order of arrival: the end message lies between the start and the
// composition updates.
inline constexpr UINT WM_IME_STARTCOMPOSITION = 0x010D;
inline constexpr UINT WM_IME_ENDCOMPOSITION = 0x010E;
inline constexpr UINT WM_IME_COMPOSITION = 0x010F;
inline constexpr UINT WM_TIMER = 0x0113;
inline constexpr UINT WM_MOUSEMOVE = 0x0200;
// Button messages come in threes, down, up and double click, so adding 3 moves to the next button:
// 0x0201 left, 0x0204 right, 0x0207 middle.
inline constexpr UINT WM_LBUTTONDOWN = 0x0201;
inline constexpr UINT WM_LBUTTONUP = 0x0202;
inline constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
inline constexpr UINT WM_RBUTTONDOWN = 0x0204;
inline constexpr UINT WM_RBUTTONUP = 0x0205;
inline constexpr UINT WM_RBUTTONDBLCLK = 0x0206;
inline constexpr UINT WM_MBUTTONDOWN = 0x0207;
inline constexpr UINT WM_MBUTTONUP = 0x0208;
inline constexpr UINT WM_MBUTTONDBLCLK = 0x0209;
inline constexpr UINT WM_MOUSEWHEEL = 0x020A;
// Does not directly follow WM_MOUSEWHEEL; a range check over the mouse messages has to reach this
// far.
inline constexpr UINT WM_MOUSEHWHEEL = 0x020E;
inline constexpr UINT WM_CAPTURECHANGED = 0x0215;
inline constexpr UINT WM_DROPFILES = 0x0233;
inline constexpr UINT WM_IME_CHAR = 0x0286;
inline constexpr UINT WM_DPICHANGED = 0x02E0;
// Start of the range for a program's own messages; numbers from here do not collide with the
// system messages above.
inline constexpr UINT WM_APP = 0x8000;

// What WM_COPYDATA's lParam points at: the data word tells the kind of
// request; the bytes are its text. The sender owns the record, which lives
// until the (synchronous) send returns; the receiver copies what it keeps.
struct CopyDataRecord {
  std::uintptr_t data_word = 0;
  // The string knows its length, so the bytes may include zeros. It also owns heap memory, so a
  // pointer to the record is meaningful only within one process.
  std::string bytes;
};

// WM_SIZE kinds (wParam); lParam = width | height << 16 in client pixels.
inline constexpr WPARAM SIZE_RESTORED = 0;
inline constexpr WPARAM SIZE_MINIMIZED = 1;
inline constexpr WPARAM SIZE_MAXIMIZED = 2;

// Mouse-message key flags (wParam).
inline constexpr WPARAM MK_LBUTTON = 0x0001;
inline constexpr WPARAM MK_RBUTTON = 0x0002;
// Separate bits, tested with & and not ==: dragging with the left button and Ctrl held gives
// 0x0001 | 0x0008 = 0x0009.
inline constexpr WPARAM MK_SHIFT = 0x0004;
inline constexpr WPARAM MK_CONTROL = 0x0008;
inline constexpr WPARAM MK_MBUTTON = 0x0010;
// One notch of a wheel. Finer devices send parts of it, so three deltas of 40 add up to one notch;
// dividing each alone would give 0.
inline constexpr int WHEEL_DELTA = 120;

// WM_IME_COMPOSITION flags (lParam).
inline constexpr LPARAM GCS_COMPSTR = 0x0008;
inline constexpr LPARAM GCS_CURSORPOS = 0x0080;
// One message can carry several flags, so each is tested by itself: 0x0808 brings a committed
// result together with a new composition.
inline constexpr LPARAM GCS_RESULTSTR = 0x0800;

// Hit-test codes (WM_NCHITTEST results).
inline constexpr LRESULT HTERROR = -2;
inline constexpr LRESULT HTNOWHERE = 0;
inline constexpr LRESULT HTCLIENT = 1;
inline constexpr LRESULT HTCAPTION = 2;
// Edges and corners fill 10 to 17 without a gap, so one range check from HTLEFT to HTBOTTOMRIGHT
// finds the resize zones.
inline constexpr LRESULT HTLEFT = 10;
inline constexpr LRESULT HTRIGHT = 11;
inline constexpr LRESULT HTTOP = 12;
inline constexpr LRESULT HTTOPLEFT = 13;
inline constexpr LRESULT HTTOPRIGHT = 14;
inline constexpr LRESULT HTBOTTOM = 15;
inline constexpr LRESULT HTBOTTOMLEFT = 16;
inline constexpr LRESULT HTBOTTOMRIGHT = 17;

// show_window commands.
inline constexpr int SW_HIDE = 0;
inline constexpr int SW_SHOWNORMAL = 1;
inline constexpr int SW_SHOWMINIMIZED = 2;
inline constexpr int SW_SHOWMAXIMIZED = 3;
// Same value as SW_SHOWMAXIMIZED, so a switch cannot list both as cases.
inline constexpr int SW_MAXIMIZE = 3;
inline constexpr int SW_SHOWNOACTIVATE = 4;
inline constexpr int SW_SHOW = 5;
inline constexpr int SW_MINIMIZE = 6;
inline constexpr int SW_RESTORE = 9;

// set_window_pos flags.
inline constexpr UINT SWP_NOSIZE = 0x0001;
// The NO flags name what stays as it is: SWP_NOSIZE | SWP_NOMOVE, 0x0003, changes neither size nor
// position, and the values passed for them are ignored.
inline constexpr UINT SWP_NOMOVE = 0x0002;
inline constexpr UINT SWP_NOZORDER = 0x0004;
inline constexpr UINT SWP_NOACTIVATE = 0x0010;
inline constexpr UINT SWP_FRAMECHANGED = 0x0020;

// The lowest 32-bit value, -2147483648, stands for "let the system choose". It has to be compared
// before any arithmetic, as subtracting from it overflows.
inline constexpr std::int32_t CW_USEDEFAULT = static_cast<std::int32_t>(0x80000000u);

// System cursors.
inline constexpr std::uint32_t IDC_ARROW = 32512;
inline constexpr std::uint32_t IDC_IBEAM = 32513;
inline constexpr std::uint32_t IDC_SIZENWSE = 32642;
inline constexpr std::uint32_t IDC_SIZENESW = 32643;
inline constexpr std::uint32_t IDC_SIZEWE = 32644;
inline constexpr std::uint32_t IDC_SIZENS = 32645;
inline constexpr std::uint32_t IDC_SIZEALL = 32646;
inline constexpr std::uint32_t IDC_HAND = 32649;

// Message-box flags and answers.
inline constexpr UINT MB_OK = 0x00;
inline constexpr UINT MB_OKCANCEL = 0x01;
inline constexpr UINT MB_YESNO = 0x04;
// The icons are values in the second hex digit and not single bits: 0x30 contains both 0x10 and
// 0x20. Mask with 0xF0 and compare, so 0x34 reads as a warning icon with Yes and No.
inline constexpr UINT MB_ICONERROR = 0x10;
inline constexpr UINT MB_ICONQUESTION = 0x20;
inline constexpr UINT MB_ICONWARNING = 0x30;
inline constexpr UINT MB_ICONINFORMATION = 0x40;
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

// ---- virtual-key codes ----
inline constexpr std::uint32_t VK_LBUTTON = 0x01;
inline constexpr std::uint32_t VK_RBUTTON = 0x02;
inline constexpr std::uint32_t VK_MBUTTON = 0x04;
inline constexpr std::uint32_t VK_BACK = 0x08;
inline constexpr std::uint32_t VK_TAB = 0x09;
inline constexpr std::uint32_t VK_CLEAR = 0x0C;
inline constexpr std::uint32_t VK_RETURN = 0x0D;
inline constexpr std::uint32_t VK_SHIFT = 0x10;
inline constexpr std::uint32_t VK_CONTROL = 0x11;
inline constexpr std::uint32_t VK_MENU = 0x12;  // Alt
inline constexpr std::uint32_t VK_PAUSE = 0x13;
inline constexpr std::uint32_t VK_CAPITAL = 0x14;
inline constexpr std::uint32_t VK_ESCAPE = 0x1B;
inline constexpr std::uint32_t VK_SPACE = 0x20;
inline constexpr std::uint32_t VK_PRIOR = 0x21;
inline constexpr std::uint32_t VK_NEXT = 0x22;
inline constexpr std::uint32_t VK_END = 0x23;
inline constexpr std::uint32_t VK_HOME = 0x24;
inline constexpr std::uint32_t VK_LEFT = 0x25;
inline constexpr std::uint32_t VK_UP = 0x26;
inline constexpr std::uint32_t VK_RIGHT = 0x27;
inline constexpr std::uint32_t VK_DOWN = 0x28;
inline constexpr std::uint32_t VK_SNAPSHOT = 0x2C;
inline constexpr std::uint32_t VK_INSERT = 0x2D;
inline constexpr std::uint32_t VK_DELETE = 0x2E;
// '0'..'9' are 0x30..0x39 and 'A'..'Z' 0x41..0x5A.
inline constexpr std::uint32_t VK_LWIN = 0x5B;
inline constexpr std::uint32_t VK_RWIN = 0x5C;
inline constexpr std::uint32_t VK_APPS = 0x5D;
// Add the digit to get its key: VK_NUMPAD0 + 7 is 0x67.
inline constexpr std::uint32_t VK_NUMPAD0 = 0x60;  // .. VK_NUMPAD9 = 0x69
inline constexpr std::uint32_t VK_MULTIPLY = 0x6A;
inline constexpr std::uint32_t VK_ADD = 0x6B;
inline constexpr std::uint32_t VK_SEPARATOR = 0x6C;
inline constexpr std::uint32_t VK_SUBTRACT = 0x6D;
inline constexpr std::uint32_t VK_DECIMAL = 0x6E;
inline constexpr std::uint32_t VK_DIVIDE = 0x6F;
inline constexpr std::uint32_t VK_F1 = 0x70;  // .. VK_F24 = 0x87
// Function keys without a name here follow from VK_F1: F3 is 0x70 + 2 = 0x72.
inline constexpr std::uint32_t VK_F2 = 0x71;
inline constexpr std::uint32_t VK_F4 = 0x73;
inline constexpr std::uint32_t VK_F5 = 0x74;
inline constexpr std::uint32_t VK_F9 = 0x78;
inline constexpr std::uint32_t VK_F10 = 0x79;
inline constexpr std::uint32_t VK_F24 = 0x87;
inline constexpr std::uint32_t VK_NUMLOCK = 0x90;
inline constexpr std::uint32_t VK_SCROLL = 0x91;
inline constexpr std::uint32_t VK_OEM_1 = 0xBA;       // ;:
inline constexpr std::uint32_t VK_OEM_PLUS = 0xBB;    // =+
inline constexpr std::uint32_t VK_OEM_COMMA = 0xBC;   // ,<
inline constexpr std::uint32_t VK_OEM_MINUS = 0xBD;   // -_
inline constexpr std::uint32_t VK_OEM_PERIOD = 0xBE;  // .>
inline constexpr std::uint32_t VK_OEM_2 = 0xBF;       // /?
inline constexpr std::uint32_t VK_OEM_3 = 0xC0;       // `~
// The punctuation codes jump from 0xC0 to 0xDB, so they cannot be treated as one range.
inline constexpr std::uint32_t VK_OEM_4 = 0xDB;       // [{
inline constexpr std::uint32_t VK_OEM_5 = 0xDC;       // \|
inline constexpr std::uint32_t VK_OEM_6 = 0xDD;       // ]}
inline constexpr std::uint32_t VK_OEM_7 = 0xDE;       // '"
inline constexpr std::uint32_t VK_OEM_102 = 0xE2;     // the extra key of ISO keyboards
inline constexpr std::uint32_t VK_PROCESSKEY = 0xE5;  // a key the input method consumed

// ---- parameter packing ----
inline constexpr std::uint16_t loword(std::uintptr_t v) { return static_cast<std::uint16_t>(v & 0xFFFF); }
// The shift binds tighter than &, so this takes bits 16 to 31 and drops higher ones: 0x00140005
// gives 0x14.
inline constexpr std::uint16_t hiword(std::uintptr_t v) { return static_cast<std::uint16_t>(v >> 16 & 0xFFFF); }
// Each half is cut to 16 bits first, or the sign bits of a negative low half would overwrite the
// high one: (-5, 20) gives 0x0014FFFB. Larger values wrap: 70000 is stored as 4464.
inline constexpr LPARAM make_lparam(std::int32_t lo, std::int32_t hi) {
  return static_cast<LPARAM>(static_cast<std::uint32_t>(static_cast<std::uint16_t>(lo)) |
                             static_cast<std::uint32_t>(static_cast<std::uint16_t>(hi)) << 16);
}
// Going through 32 unsigned bits keeps a set top bit from spreading into the upper half of a
// 64-bit value.
inline constexpr WPARAM make_wparam(std::int32_t lo, std::int32_t hi) {
  return static_cast<WPARAM>(static_cast<std::uint32_t>(make_lparam(lo, hi)));
}
// Signed coordinates of a mouse lParam.
inline constexpr std::int32_t get_x_lparam(LPARAM l) { return static_cast<std::int16_t>(loword(static_cast<std::uintptr_t>(l))); }
// The 16-bit cast brings the sign back: 0xFFE2 reads as -30, where hiword() alone would give
// 65506.
inline constexpr std::int32_t get_y_lparam(LPARAM l) { return static_cast<std::int16_t>(hiword(static_cast<std::uintptr_t>(l))); }
// Signed wheel delta in the high word of wParam.
inline constexpr std::int32_t get_wheel_delta_wparam(WPARAM w) { return static_cast<std::int16_t>(hiword(w)); }

}  // namespace kelvra::platform::win
