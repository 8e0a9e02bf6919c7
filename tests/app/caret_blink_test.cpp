// The caret blink through the window's own timers on the manual clock: what
// each blink puts on screen, what an idle window without a caret puts there
// (nothing), and how typing and caret moves start the blink over.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <utility>
#include <vector>

#include "app/window/chat_input.h"
#include "app/window_timers.h"
#include "input_wiring_fixture.h"
#include "platform/gfx/cairo_target.h"
#include "platform/win/fake_window.h"

namespace kelvra::test {
namespace {

using std::chrono::milliseconds;

class CaretBlink : public WiringTest {
 public:
  // The window's timers run for `span` in steps of 10 ms, each step's
  // frame drawn; returns the device rectangles the frames drew
  // and, in `phases`, the editor caret's phase after each change.
  std::vector<gfx::PixelRect> idle(milliseconds span, std::vector<bool>* phases = nullptr) {
    std::vector<gfx::PixelRect> drawn;
    bool phase = s().timers.editor_caret_visible;
    for (milliseconds done{0}; done < span; done += milliseconds(10)) {
      timers.advance(milliseconds(10));
      win::pump_messages();
      for (const gfx::PixelRect& r : win::fake_take_drawn(hwnd)) drawn.push_back(r);
      if (phases && s().timers.editor_caret_visible != phase) phases->push_back(phase = s().timers.editor_caret_visible);
    }
    return drawn;
  }
  // Draws what is pending, lets the start-up's late work (the memory store
  // coming up) land, and forgets what that drew.
  void settle() {
    frame();
    idle(milliseconds(1000));
  }
};

// Whether every rectangle lies inside one of the places (DIPs at 96 DPI,
// grown to whole pixels).
bool inside_places(const std::vector<gfx::PixelRect>& drawn, const std::vector<LayoutRect>& places) {
  for (const gfx::PixelRect& r : drawn) {
    bool in = false;
    for (const LayoutRect& p : places)
      in = in || (r.x >= std::floor(p.x) && r.y >= std::floor(p.y) && r.x + r.width <= std::ceil(p.x + p.width) &&
                  r.y + r.height <= std::ceil(p.y + p.height));
    if (!in) return false;
  }
  return true;
}

TEST_F(CaretBlink, AnIdleWindowRepaintsItsCaretsAndNothingWithoutOne) {
  open_file("a.c", "int main(void) {\n  return 0;\n}\n");
  win::set_focus(hwnd);  // the display gives the window the keyboard
  settle();
  ASSERT_TRUE(timers.armed(hwnd, TIMER_CARET_BLINK));
  ASSERT_EQ(s().frame.blink.editor.size(), 1u);

  // The editor's caret: on and off with each period, and only its cell drawn.
  std::vector<bool> phases;
  const auto editor = idle(milliseconds(4 * 530 + 20), &phases);
  ASSERT_EQ(phases.size(), 4u);
  EXPECT_TRUE(phases[0] != phases[1] && phases[1] != phases[2] && phases[2] != phases[3]);
  EXPECT_FALSE(editor.empty());
  EXPECT_TRUE(inside_places(editor, s().frame.blink.editor)) << editor.size() << " rectangles, first "
                                                              << editor.front().x << "," << editor.front().y << " "
                                                              << editor.front().width << "x" << editor.front().height;

  // With the chat input focused its caret blinks too, each in its own place.
  const auto box = ai_input_box_rect(s());
  ASSERT_TRUE(box);
  click(box->x + 20, box->y + 10);
  settle();
  ASSERT_TRUE(s().ai.input_focused);
  ASSERT_TRUE(s().frame.blink.chat_input);
  std::vector<LayoutRect> places = s().frame.blink.editor;
  places.push_back(*s().frame.blink.chat_input);
  const auto both = idle(milliseconds(3 * 530));
  EXPECT_FALSE(both.empty());
  EXPECT_TRUE(inside_places(both, places));

  // The focus leaves: the carets go out once, and then nothing is drawn,
  // periodic autosave and the other idle timers included.
  win::send_message(hwnd, win::WM_KILLFOCUS, 0, 0);
  EXPECT_FALSE(s().timers.editor_caret_visible);
  EXPECT_FALSE(s().ai.caret_visible);
  idle(milliseconds(20));
  EXPECT_TRUE(idle(milliseconds(31'000)).empty());
  EXPECT_FALSE(timers.armed(hwnd, TIMER_CARET_BLINK));

  // The focus comes back: the carets show at once and blink again.
  win::send_message(hwnd, win::WM_SETFOCUS, 0, 0);
  EXPECT_TRUE(s().timers.editor_caret_visible);
  EXPECT_TRUE(s().ai.caret_visible);
  EXPECT_TRUE(timers.armed(hwnd, TIMER_CARET_BLINK));
}

// The desktop's setting for carets that do not blink: the caret stays shown,
// no blink timer runs and an idle window draws nothing.
TEST_F(CaretBlink, ADesktopWithoutBlinkingCaretsGetsASteadyCaret) {
  struct Steady {
    Steady() { win::fake_set_caret_blink(false); }
    ~Steady() { win::fake_set_caret_blink(true); }
  } steady;
  open_file("a.c", "int x;\nint y;\n");
  win::set_focus(hwnd);
  settle();
  EXPECT_TRUE(s().timers.editor_caret_visible);
  EXPECT_FALSE(timers.armed(hwnd, TIMER_CARET_BLINK));
  EXPECT_TRUE(idle(milliseconds(5'000)).empty());
  type("a");
  press(win::VK_RIGHT);
  EXPECT_FALSE(timers.armed(hwnd, TIMER_CARET_BLINK));
  settle();  // what the edit started (colouring the changed lines) lands
  EXPECT_TRUE(idle(milliseconds(5'000)).empty());
  EXPECT_TRUE(s().timers.editor_caret_visible);
  win::send_message(hwnd, win::WM_KILLFOCUS, 0, 0);
  win::send_message(hwnd, win::WM_SETFOCUS, 0, 0);
  EXPECT_TRUE(s().timers.editor_caret_visible);
  EXPECT_FALSE(timers.armed(hwnd, TIMER_CARET_BLINK));
}

TEST_F(CaretBlink, AFocusedWindowWithoutACaretDrawsNothingWhileIdle) {
  win::set_focus(hwnd);
  settle();
  ASSERT_TRUE(s().tabs.empty());
  EXPECT_TRUE(idle(milliseconds(31'000)).empty());
  EXPECT_FALSE(timers.armed(hwnd, TIMER_CARET_BLINK));
}

TEST_F(CaretBlink, TypingAndCaretMovesShowTheCaretAndStartTheBlinkOver) {
  open_file("a.c", "int x;\nint y;\n");
  win::set_focus(hwnd);
  settle();
  // Typing starts the blink; the first blink hides the caret.
  type("a");
  std::vector<bool> phases;
  idle(milliseconds(540), &phases);
  ASSERT_EQ(phases, std::vector<bool>{false});
  // Each key comes in the hidden phase, 400 ms into it: the caret shows at
  // once, and the next blink comes a whole period after the key.
  const std::vector<std::pair<const char*, std::function<void()>>> keys{
      {"a typed character", [&] { type("z"); }},
      {"a caret key", [&] { press(win::VK_RIGHT); }},
      {"a line down", [&] { press(win::VK_DOWN); }},
  };
  for (const auto& [name, key] : keys) {
    SCOPED_TRACE(name);
    phases.clear();
    idle(milliseconds(400), &phases);
    ASSERT_TRUE(phases.empty());
    ASSERT_FALSE(s().timers.editor_caret_visible);
    key();
    EXPECT_TRUE(s().timers.editor_caret_visible);
    idle(milliseconds(520), &phases);
    EXPECT_TRUE(phases.empty()) << "blinked within a period of the key";
    idle(milliseconds(20), &phases);
    EXPECT_EQ(phases, std::vector<bool>{false});
  }
}

}  // namespace
}  // namespace kelvra::test
