/*
 * Checks how one input action becomes a list of synthetic events and how that list is sent. The
 * table test is pure: actions go through input_events_for_action with a fixed resolver, and the
 * events are compared in order. The error tests cover names that are not known and points that
 * need a window that does not exist. The last test runs whole actions against a fake window and a
 * fake injector, where restoring the window, announcing key presses and cleaning up after a
 * partial send come together. The announced presses are a count shared between calls, so that test
 * clears it between its parts.
 */
#include "app/input_sim/run_input_action.h"

#include <gtest/gtest.h>

#include <vector>

#include "app/keyboard_hook.h"
#include "platform/win/fake_window.h"

using namespace kelvra;
namespace os = kelvra::platform::os;
namespace win = kelvra::platform::win;
using os::SynthEvent;
using os::SynthKind;

namespace {

SynthEvent down(std::uint32_t sym) { return {SynthKind::KeyDown, sym}; }
SynthEvent up(std::uint32_t sym) { return {SynthKind::KeyUp, sym}; }
// The fifth field is true only for events that come from typed text. It sets them apart from key
// chords with the same keysym, so comparing events also checks this mark.
SynthEvent typed(SynthKind k, std::uint32_t sym) { return {k, sym, 0, 0, true}; }
SynthEvent move(int x, int y) { return {SynthKind::Motion, 0, x, y}; }
// Button events carry the button number in the field that key events use for the keysym.
SynthEvent bdown(std::uint32_t b) { return {SynthKind::ButtonDown, b}; }
SynthEvent bup(std::uint32_t b) { return {SynthKind::ButtonUp, b}; }

// Window-relative points are offset by (1000, 500) here.
Result<win::Point> resolve(const InputPoint& p) {
  // For example (10, 10) in the window becomes (1010, 510), while a screen point passes unchanged.
  // The offset makes a missing or doubled conversion visible.
  return p.relative_to_window ? win::Point{p.x + 1000, p.y + 500} : win::Point{p.x, p.y};
}

std::vector<SynthEvent> events_of(const InputAction& a) {
  auto e = input_events_for_action(a, resolve);
  EXPECT_TRUE(e) << e.error().message;
  // A failure gives an empty list, so the remaining rows of the table are still checked.
  return e ? *e : std::vector<SynthEvent>{};
}

constexpr std::uint32_t kCtrl = 0xffe3, kShift = 0xffe1, kEsc = 0xff1b, kSuper = 0xffeb, kF12 = 0xffc9;

// Modifiers go down in the order given and come up in reverse after the key, so the key is pressed
// and released while all of them are held. Down and Up each send half a click, which leaves a
// button held across actions.
TEST(InputEvents, ActionTable) {
  using A = InputAction;
  struct Case {
    const char* name;
    InputAction action;
    std::vector<SynthEvent> events;
  };
  // X gives Latin-1 characters their own code as keysym, so é is 0xe9. Other Unicode characters
  // get 0x01000000 plus the code point, so U+1F600 becomes 0x0101F600. Buttons are 1 left, 2
  // middle and 3 right, with 4 and 5 for one wheel click up and down. The drag to -7 presses at
  // the start, repeats that point, then moves one pixel at a time, giving eight moves while the
  // button is held.
  const std::vector<Case> cases = {
      {"ctrl+shift+esc", {A::Key{{"ctrl", "shift"}, "esc"}}, {down(kCtrl), down(kShift), down(kEsc), up(kEsc), up(kShift), up(kCtrl)}},
      {"win+f12", {A::Key{{"win"}, "f12"}}, {down(kSuper), down(kF12), up(kF12), up(kSuper)}},
      {"letter is the unshifted keysym", {A::Key{{}, "a"}}, {down('a'), up('a')}},
      {"type: one press per code point, emoji included",
       {A::Type{"aé😀"}},
       {typed(SynthKind::KeyDown, 'a'), typed(SynthKind::KeyUp, 'a'), typed(SynthKind::KeyDown, 0xe9),
        typed(SynthKind::KeyUp, 0xe9), typed(SynthKind::KeyDown, 0x0101F600), typed(SynthKind::KeyUp, 0x0101F600)}},
      {"type nothing", {A::Type{""}}, {}},
      {"click right in window", {A::Click{{10, 10, true}, MouseButton::Right}}, {move(1010, 510), bdown(3), bup(3)}},
      {"double middle", {A::DoubleClick{{-5, 7, false}, MouseButton::Middle}}, {move(-5, 7), bdown(2), bup(2), bdown(2), bup(2)}},
      {"down without point", {A::Down{std::nullopt, MouseButton::Left}}, {bdown(1)}},
      {"up only releases", {A::Up{MouseButton::Right}}, {bup(3)}},
      {"scroll -3: three wheel-down clicks, no move", {A::Scroll{-3, std::nullopt}}, {bdown(5), bup(5), bdown(5), bup(5), bdown(5), bup(5)}},
      {"scroll 5,5 1 moves first", {A::Scroll{1, InputPoint{5, 5, false}}}, {move(5, 5), bdown(4), bup(4)}},
      {"drag to -7 passes every pixel",
       {A::Drag{{0, 0, false}, {-7, 0, false}, MouseButton::Left}},
       {move(0, 0), bdown(1), move(0, 0), move(-1, 0), move(-2, 0), move(-3, 0), move(-4, 0), move(-5, 0), move(-6, 0),
        move(-7, 0), bup(1)}},
      {"sleep sends nothing", {A::Sleep{500}}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(events_of(c.action), c.events) << c.name;
}

TEST(InputEvents, UnknownNamesAndUnresolvablePointsFail) {
  auto bad_key = input_events_for_action({InputAction::Key{{}, "numlock"}}, resolve);
  EXPECT_EQ(bad_key.error().message, "未知按键 `numlock`");
  auto bad_mod = input_events_for_action({InputAction::Key{{"hyper"}, "a"}}, resolve);
  EXPECT_EQ(bad_mod.error().message, "未知修饰键 `hyper`");
  // A window that does not exist cannot place a window-relative point.
  auto gone = resolve_input_point({1, 2, true}, win::Hwnd{424242});
  EXPECT_EQ(gone.error().message, "读取应用窗口位置失败: 窗口不存在");
  // A screen point needs no window, so the same invalid handle does no harm here. The negative x
  // must come through without being clamped to 0.
  auto screen = resolve_input_point({-1920, 3, false}, win::Hwnd{424242});
  ASSERT_TRUE(screen);
  EXPECT_EQ(screen->x, -1920);
}

class FakeInjector : public os::InputInjector {
 public:
  std::size_t accept = SIZE_MAX;  // how many events the "server" takes
  std::vector<SynthEvent> sent;
  int releases = 0;
  std::size_t send(std::span<const SynthEvent> events) override {
    // Takes the first n events and drops the rest, like a server that stops part way. With the
    // default limit everything is taken.
    const std::size_t n = std::min(accept, events.size());
    sent.insert(sent.end(), events.begin(), events.begin() + static_cast<std::ptrdiff_t>(n));
    return n;
  }
  void release_held() override { ++releases; }
};

TEST(RunInputAction, WindowPointsRestoreTheWindowAndPressesAreAnnounced) {
  win::FakeWindowConfig c;
  c.x = 200;
  c.y = 100;
  c.proc = [](win::Hwnd h, win::UINT m, win::WPARAM w, win::LPARAM l) { return win::def_window_proc(h, m, w, l); };
  const win::Hwnd hwnd = win::create_fake_window(c);
  // The window starts minimized so that the click has to restore it before its position can be
  // used.
  win::show_window(hwnd, win::SW_MINIMIZE);
  const auto rect = win::get_window_rect(hwnd);
  ASSERT_TRUE(rect);

  FakeInjector injector;
  clear_injected_key_presses();
  ASSERT_TRUE(run_input_action({InputAction::Click{{10, 10, true}, MouseButton::Left}}, hwnd, injector));
  EXPECT_FALSE(win::is_iconic(hwnd)) << "restored before the click";
  ASSERT_FALSE(injector.sent.empty());
  // The rectangle is read again after the run, because the expected point must come from the
  // restored window and not from the minimized one.
  const auto r2 = win::get_window_rect(hwnd);
  EXPECT_EQ(injector.sent[0], move(r2->left + 10, r2->top + 10));
  // A click presses no key, so nothing may be announced. A leftover count would wave through a
  // later key of the user.
  EXPECT_EQ(pending_injected_key_presses(), 0u);

  ASSERT_TRUE(run_input_action({InputAction::Key{{"ctrl"}, "a"}}, hwnd, injector));
  // Only the two key-downs are counted, not the two key-ups. The fake injector delivers nothing to
  // the filter, so the count stays until it is cleared by hand.
  EXPECT_EQ(pending_injected_key_presses(), 2u) << "ctrl and a pass the pre-filter";
  clear_injected_key_presses();

  // The server takes 3 of 6 events: whatever is held is let go.
  injector.accept = 3;
  auto short_run = run_input_action({InputAction::Key{{"ctrl", "shift"}, "esc"}}, hwnd, injector);
  ASSERT_FALSE(short_run);
  EXPECT_EQ(short_run.error().message, "XTest 仅注入 3/6 个事件");
  EXPECT_EQ(injector.releases, 1);
  clear_injected_key_presses();
  win::destroy_window(hwnd);
}

}  // namespace
