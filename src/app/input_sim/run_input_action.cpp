/*
 * Turns one action into a complete list of synthetic events and only then injects it. std::visit
 * picks the Builder overload for the action's kind, and that overload appends to one shared list,
 * asking the given resolver for screen points. run_input_action supplies a resolver bound to the
 * window, announces the key presses to the key filter and then sends the list. Because building
 * comes first, an unknown key or an unresolved point fails the action with nothing injected,
 * though resolving may already have restored or focused the window.
 */
#include "app/input_sim/run_input_action.h"

#include <algorithm>
#include <fmt/format.h>

#include "app/keyboard_hook.h"
#include "base/text.h"
#include "platform/win/window.h"

namespace kelvra {

namespace win = platform::win;
namespace os = platform::os;
using os::SynthEvent;
using os::SynthKind;

namespace {

std::uint32_t x_button(MouseButton b) {
  switch (b) {
    case MouseButton::Right: return os::kButtonRight;
    case MouseButton::Middle: return os::kButtonMiddle;
    case MouseButton::Left: break;
  }
  return os::kButtonLeft;
}

SynthEvent motion(win::Point p) { return {SynthKind::Motion, 0, p.x, p.y}; }
SynthEvent button(SynthKind kind, MouseButton b) { return {kind, x_button(b)}; }
SynthEvent key(SynthKind kind, std::uint32_t keysym) { return {kind, keysym}; }

std::optional<std::uint32_t> keysym_for_name(std::string_view name) {
  const auto vk = virtual_key_for_name(name);
  if (!vk) return std::nullopt;
  return os::keysym_for_virtual_key(*vk);
}

// Holds the resolver by reference, so a Builder must not outlive the resolver it was given. When
// an overload fails, events may already be in the list; the caller drops them along with the
// Builder.
struct Builder {
  const PointResolver& resolve;
  std::vector<SynthEvent> out;

  Result<void> move_to(const InputPoint& p) {
    auto at = resolve(p);
    if (!at) return std::unexpected(at.error());
    out.push_back(motion(*at));
    return {};
  }
  void click(MouseButton b, int times) {
    for (int i = 0; i < times; ++i) {
      out.push_back(button(SynthKind::ButtonDown, b));
      out.push_back(button(SynthKind::ButtonUp, b));
    }
  }

  Result<void> operator()(const InputAction::Type& a) {
    for (std::size_t pos = 0; pos < a.text.size();) {
      char32_t cp = kReplacementChar;
      const std::size_t len = utf8_decode(a.text, pos, cp);
      // A decode length of 0 still advances one byte, so the loop ends on malformed text and each
      // such byte is typed as the replacement character.
      pos += len == 0 ? 1 : len;
      if (len == 0) cp = kReplacementChar;
      const std::uint32_t sym = os::keysym_for_code_point(cp);
      out.push_back({SynthKind::KeyDown, sym, 0, 0, true});
      out.push_back({SynthKind::KeyUp, sym, 0, 0, true});
    }
    return {};
  }
  Result<void> operator()(const InputAction::Key& a) {
    // Names are all looked up before the first event is added, so an unknown modifier cannot leave
    // a press without its release in the list. Two modifiers and a key give six events.
    const auto main = keysym_for_name(a.key);
    if (!main) return fail(fmt::format("未知按键 `{}`", a.key));
    std::vector<std::uint32_t> mods;
    for (const auto& m : a.modifiers) {
      const auto sym = keysym_for_name(m);
      if (!sym) return fail(fmt::format("未知修饰键 `{}`", m));
      mods.push_back(*sym);
    }
    for (auto m : mods) out.push_back(key(SynthKind::KeyDown, m));
    out.push_back(key(SynthKind::KeyDown, *main));
    out.push_back(key(SynthKind::KeyUp, *main));
    for (auto it = mods.rbegin(); it != mods.rend(); ++it) out.push_back(key(SynthKind::KeyUp, *it));
    return {};
  }
  Result<void> operator()(const InputAction::Move& a) { return move_to(a.point); }
  Result<void> operator()(const InputAction::Click& a) {
    if (auto r = move_to(a.point); !r) return r;
    click(a.button, 1);
    return {};
  }
  Result<void> operator()(const InputAction::DoubleClick& a) {
    if (auto r = move_to(a.point); !r) return r;
    click(a.button, 2);
    return {};
  }
  // Without a point the press lands wherever the pointer is. The button stays down after this
  // action until an Up action or a release of held input.
  Result<void> operator()(const InputAction::Down& a) {
    if (a.point)
      if (auto r = move_to(*a.point); !r) return r;
    out.push_back(button(SynthKind::ButtonDown, a.button));
    return {};
  }
  Result<void> operator()(const InputAction::Up& a) {
    out.push_back(button(SynthKind::ButtonUp, a.button));
    return {};
  }
  Result<void> operator()(const InputAction::Drag& a) {
    // Both ends are resolved before any event is added, so the button is not pressed for a drag
    // whose end is unknown.
    auto from = resolve(a.from);
    if (!from) return std::unexpected(from.error());
    auto to = resolve(a.to);
    if (!to) return std::unexpected(to.error());
    out.push_back(motion(*from));
    out.push_back(button(SynthKind::ButtonDown, a.button));
    // The differences are 64-bit because two 32-bit coordinates can lie further apart than 32 bits
    // hold. From x 10 to x 0, dx is -10: step 1 gives 10 + (-10 / 8) = 9, and step 8 gives exactly
    // 0.
    const std::int64_t dx = std::int64_t{to->x} - from->x, dy = std::int64_t{to->y} - from->y;
    for (int k = 1; k <= 8; ++k)
      out.push_back(motion({static_cast<std::int32_t>(from->x + k * dx / 8), static_cast<std::int32_t>(from->y + k * dy / 8)}));
    out.push_back(button(SynthKind::ButtonUp, a.button));
    return {};
  }
  Result<void> operator()(const InputAction::Scroll& a) {
    if (a.point)
      if (auto r = move_to(*a.point); !r) return r;
    const std::uint32_t wheel = a.notches > 0 ? os::kWheelUp : os::kWheelDown;
    // Widening before negating keeps the most negative 32-bit count representable. A count of -3
    // gives three wheel-down clicks; 0 gives none, but the pointer still moves if a point was
    // given.
    const std::int64_t n = a.notches < 0 ? -std::int64_t{a.notches} : a.notches;
    for (std::int64_t i = 0; i < n; ++i) {
      out.push_back({SynthKind::ButtonDown, wheel});
      out.push_back({SynthKind::ButtonUp, wheel});
    }
    return {};
  }
  // An empty list makes run_input_action succeed at once; no waiting happens here.
  Result<void> operator()(const InputAction::Sleep&) { return {}; }
};

}  // namespace

Result<win::Point> resolve_input_point(const InputPoint& point, win::Hwnd hwnd) {
  if (!point.relative_to_window) return win::Point{point.x, point.y};
  if (win::is_iconic(hwnd)) win::show_window(hwnd, win::SW_RESTORE);
  win::set_focus(hwnd);  // presents the window
  // Read after restoring and focusing, so the offset starts from the window as presented. With
  // left at 100, a point x of 20 becomes 120.
  const auto rect = win::get_window_rect(hwnd);
  if (!rect) return fail("读取应用窗口位置失败: 窗口不存在");
  return win::Point{static_cast<std::int32_t>(std::int64_t{rect->left} + point.x),
                    static_cast<std::int32_t>(std::int64_t{rect->top} + point.y)};
}

Result<std::vector<SynthEvent>> input_events_for_action(const InputAction& action, const PointResolver& resolve) {
  Builder b{resolve, {}};
  // The visitor is passed as an lvalue, so the overloads fill this very list and it can be moved
  // out below.
  if (auto r = std::visit(b, action.value); !r) return std::unexpected(r.error());
  return std::move(b.out);
}

Result<void> run_input_action(const InputAction& action, win::Hwnd hwnd, os::InputInjector& injector) {
  auto events = input_events_for_action(action, [hwnd](const InputPoint& p) { return resolve_input_point(p, hwnd); });
  if (!events) return std::unexpected(events.error());
  if (events->empty()) return {};
  // Only key-down events count, since the filter spends one announcement per press: typing "ab"
  // sends four events but announces two. The announcement precedes the send, because a press could
  // otherwise reach the filter before it is counted.
  const auto presses = static_cast<std::uint32_t>(
      std::ranges::count_if(*events, [](const SynthEvent& e) { return e.kind == SynthKind::KeyDown; }));
  if (presses > 0) note_injected_key_presses(presses);
  const std::size_t sent = injector.send(*events);
  if (sent != events->size()) {
    injector.release_held();
    return fail(fmt::format("XTest 仅注入 {}/{} 个事件", sent, events->size()));
  }
  return {};
}

}  // namespace kelvra
