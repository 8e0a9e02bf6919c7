#pragma once
// Synthesized keyboard and pointer input through the X server's XTest
// extension. Events are keysyms, X buttons and screen pixels; the caller
// builds them, the injector sends them in order and remembers what it left
// pressed so a stopped run can let go of everything.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "base/error.h"

namespace kelvra::platform::os {

enum class SynthKind : std::uint8_t { KeyDown, KeyUp, ButtonDown, ButtonUp, Motion };

// X pointer buttons: 1 left, 2 middle, 3 right, 4 wheel up, 5 wheel down.
inline constexpr std::uint32_t kButtonLeft = 1, kButtonMiddle = 2, kButtonRight = 3, kWheelUp = 4, kWheelDown = 5;

struct SynthEvent {
  SynthKind kind = SynthKind::Motion;
  std::uint32_t code = 0;  // keysym for keys, X button for buttons
  std::int32_t x = 0, y = 0;  // screen pixels, for Motion
  // A typed character: sent through a spare keycode bound to exactly this
  // keysym on every level, so no modifier state changes what arrives.
  bool text = false;

  bool operator==(const SynthEvent&) const = default;
};

// The keysym of a Unicode code point (Latin-1 keysyms below 0x100, the
// Unicode keysym range above; control characters map to their keys).
std::uint32_t keysym_for_code_point(char32_t cp);

// The keysym of a Windows virtual-key code of the input script's key table
// (letters, digits, F1-F12, navigation and editing keys, the modifiers; the
// Windows key is Super); none for any other code.
std::optional<std::uint32_t> keysym_for_virtual_key(std::uint16_t vk);

class InputInjector {
 public:
  virtual ~InputInjector() = default;
  // Sends the events in order and waits until the server has them; returns
  // how many it took.
  virtual std::size_t send(std::span<const SynthEvent> events) = 0;
  // Releases every key and button that `send` pressed and did not release.
  virtual void release_held() = 0;
};

// An injector on $DISPLAY. Errors: "无法打开显示", "XTest 扩展不可用".
// Spare keycodes borrowed for typing are unbound again when it is destroyed.
Result<std::unique_ptr<InputInjector>> open_xtest_injector();

}  // namespace kelvra::platform::os
