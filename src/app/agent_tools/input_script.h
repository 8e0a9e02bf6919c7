#pragma once
// The simulated-input script: one command a line (type, key, move, click,
// dblclick, down, up, drag, scroll, sleep), parsed whole into actions or
// refused with the first error and its line number.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"

namespace kelvra {

struct InputPoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool relative_to_window = false;  // else physical pixels of the virtual desktop

  bool operator==(const InputPoint&) const = default;
};

enum class MouseButton : std::uint8_t { Left = 0, Right = 1, Middle = 2 };

inline constexpr std::int32_t kMaxScrollNotches = 100;
inline constexpr std::uint64_t kMaxSleepMs = 30000;

struct InputAction {
  struct Type {
    std::string text;
    bool operator==(const Type&) const = default;
  };
  struct Key {
    std::vector<std::string> modifiers;  // "ctrl", "shift", "alt", "win", in written order
    std::string key;                     // a name of the key table, lower case
    bool operator==(const Key&) const = default;
  };
  struct Move {
    InputPoint point;
    bool operator==(const Move&) const = default;
  };
  struct Click {
    InputPoint point;
    MouseButton button = MouseButton::Left;
    bool operator==(const Click&) const = default;
  };
  struct DoubleClick {
    InputPoint point;
    MouseButton button = MouseButton::Left;
    bool operator==(const DoubleClick&) const = default;
  };
  struct Down {
    std::optional<InputPoint> point;  // none: where the pointer is
    MouseButton button = MouseButton::Left;
    bool operator==(const Down&) const = default;
  };
  struct Up {
    MouseButton button = MouseButton::Left;
    bool operator==(const Up&) const = default;
  };
  struct Drag {
    InputPoint from;
    InputPoint to;
    MouseButton button = MouseButton::Left;
    bool operator==(const Drag&) const = default;
  };
  struct Scroll {
    std::int32_t notches = 0;  // never 0, -100..100; positive scrolls up
    std::optional<InputPoint> point;
    bool operator==(const Scroll&) const = default;
  };
  struct Sleep {
    std::uint64_t ms = 0;  // at most 30000
    bool operator==(const Sleep&) const = default;
  };

  std::variant<Type, Key, Move, Click, DoubleClick, Down, Up, Drag, Scroll, Sleep> value;

  bool operator==(const InputAction&) const = default;
};

// The actions of the script in order, or the first error ("第 N 行：...").
Result<std::vector<InputAction>> parse_input_script(std::string_view script);

// The virtual-key code of a key name (trimmed, ASCII case ignored).
std::optional<std::uint16_t> virtual_key_for_name(std::string_view name);

// "x,y" or "win:x,y"; `line` names the line in the error text.
Result<InputPoint> parse_input_point(std::string_view arg, std::size_t line);
// "l", "left", "r", "right", "m", "middle" (ASCII case ignored).
Result<MouseButton> parse_mouse_button(std::string_view arg, std::size_t line);

}  // namespace kelvra
