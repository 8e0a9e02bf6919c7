// A run of simulated input in the window on fake devices and a manual clock:
// the step timer's table, stopping by the user, the 120 s limit and the
// release of what the run held down.
#include "app/input_sim/input_sim_window.h"

#include <gtest/gtest.h>

#include "app/editor_state.h"
#include "base/clock.h"
#include "platform/win/fake_window.h"
#include "support/test_support.h"

using namespace kelvra;
namespace os = kelvra::platform::os;
namespace win = kelvra::platform::win;

namespace {

// What the fakes did, kept outside them because the code under test owns and destroys them. The
// tests read these counts after the fakes are gone.
struct Devices {
  int injectors_opened = 0, released = 0, watches = 0, watches_alive = 0;
  std::vector<bool> suspends;
  std::vector<std::string> ran;
  std::function<void()> stop;  // the watch's stop callback
  // The name, as given by name_of, of the action that is to fail. While it is empty it equals no
  // string, so every action succeeds.
  std::optional<std::string> fail_on;
};

class FakeInjector final : public os::InputInjector {
 public:
  explicit FakeInjector(Devices& d) : d_(d) {}
  // Reports every event as taken, so a partial injection never happens in these tests.
  std::size_t send(std::span<const os::SynthEvent> events) override { return events.size(); }
  void release_held() override { ++d_.released; }
  Devices& d_;
};

class FakeWatch final : public win::InputStopWatch {
 public:
  // The constructor and destructor keep a live count, which lets a test tell a note that is still
  // showing from one that was opened and closed again.
  explicit FakeWatch(Devices& d) : d_(d) { ++d_.watches_alive; }
  ~FakeWatch() override { --d_.watches_alive; }
  void suspend_escape(bool s) override { d_.suspends.push_back(s); }
  Devices& d_;
};

// Sleeps and mouse actions would be recorded as "?". None appears in the expected lists, which
// shows that sleeps are handled by the step function and never reach the run device.
std::string name_of(const InputAction& a) {
  if (const auto* t = std::get_if<InputAction::Type>(&a.value)) return t->text;
  if (const auto* k = std::get_if<InputAction::Key>(&a.value)) return "key " + k->key;
  return "?";
}

InputAction typed(std::string t) { return InputAction{InputAction::Type{std::move(t)}}; }
InputAction sleep_ms(std::uint64_t ms) { return InputAction{InputAction::Sleep{ms}}; }

class InputSimWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set_clock_for_tests(&clock_);
    // This is a reference to a table shared by the whole process, so assigning to it replaces the
    // real devices for the code under test. The lambdas capture this fixture and must be taken out
    // again before it dies.
    InputSimDevices& dev = input_sim_devices();
    dev.open_injector = [this]() -> Result<std::unique_ptr<os::InputInjector>> {
      ++d.injectors_opened;
      return std::unique_ptr<os::InputInjector>(std::make_unique<FakeInjector>(d));
    };
    dev.start_watch = [this](std::function<void()> stop) -> Result<std::unique_ptr<win::InputStopWatch>> {
      ++d.watches;
      // The callback is kept so that a test can play the user's Escape or button press by calling
      // d.stop().
      d.stop = std::move(stop);
      return std::unique_ptr<win::InputStopWatch>(std::make_unique<FakeWatch>(d));
    };
    dev.run = [this](const InputAction& a, win::Hwnd, os::InputInjector&) -> Result<void> {
      // The name is recorded before the failure is decided, so a failing action still appears in
      // ran.
      d.ran.push_back(name_of(a));
      if (d.fail_on == name_of(a)) return fail("目标窗口不存在");
      return {};
    };
    state.window = win::create_fake_window({});
  }
  void TearDown() override {
    win::destroy_window(state.window);
    reset_input_sim_devices();
    // The clock is a member of the fixture, so the global pointer to it has to be cleared before
    // the fixture is destroyed.
    set_clock_for_tests(nullptr);
  }
  // Ticks every 30 ms until the run ends or `limit` ticks passed.
  int run_ticks(int limit) {
    // The step comes before the clock moves, so the first tick runs at the current time. The limit
    // keeps a run that never ends from hanging the test. The return value is the number of ticks
    // used.
    int n = 0;
    while (state.input_sim.running && n < limit) {
      input_sim_step(state);
      clock_.advance(std::chrono::milliseconds(30));
      ++n;
    }
    return n;
  }

  test::UserDirsSandbox dirs;
  ManualClock clock_;
  Devices d;
  // Declared last and so destroyed first: a watch still owned by the state changes d in its
  // destructor, which needs d to be alive.
  EditorState state;
};

TEST_F(InputSimWindowTest, SleepsHoldTheQueueAndTheEndReleasesAndClosesTheNote) {
  queue_input_actions(state, {typed("a"), sleep_ms(500), typed("b"), sleep_ms(0), typed("c")});
  EXPECT_EQ(state.status_text, "模拟输入执行中…（5 个动作）");
  EXPECT_TRUE(state.input_sim.running);
  EXPECT_EQ(d.watches_alive, 1) << "the note shows while the run lasts";

  input_sim_step(state);  // a
  input_sim_step(state);  // sleep 500 starts
  // At 499 ms the sleep still holds and b must not run. One more millisecond completes the 500,
  // and the same step that sees the sleep end also runs b.
  clock_.advance(std::chrono::milliseconds(499));
  input_sim_step(state);
  EXPECT_EQ(d.ran, std::vector<std::string>{"a"});
  clock_.advance(std::chrono::milliseconds(1));
  input_sim_step(state);  // b
  EXPECT_EQ(d.ran, (std::vector<std::string>{"a", "b"}));
  // The zero sleep, c and the end of the run must fit in ten ticks, so a sleep of 0 may not stall
  // the queue.
  run_ticks(10);
  EXPECT_EQ(d.ran, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_FALSE(state.input_sim.running);
  EXPECT_EQ(state.status_text, "模拟输入执行完成");
  EXPECT_EQ(d.watches_alive, 0);
  EXPECT_GE(d.released, 1);
}

TEST_F(InputSimWindowTest, FailureAtThreeOfFiveDropsTheRestAndReleasesKeys) {
  d.fail_on = "3";
  queue_input_actions(state, {typed("1"), typed("2"), typed("3"), typed("4"), typed("5")});
  run_ticks(20);
  // The third action is listed because it was tried. The fourth and fifth are dropped from the
  // queue and not kept for a later run.
  EXPECT_EQ(d.ran, (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(state.status_text, "模拟输入失败：目标窗口不存在");
  EXPECT_TRUE(state.input_sim.queue.actions.empty());
  EXPECT_EQ(d.released, 1);
  EXPECT_EQ(d.watches_alive, 0);
}

TEST_F(InputSimWindowTest, EscapeOrTheButtonStopsBeforeTheNextAction) {
  queue_input_actions(state, {typed("1"), sleep_ms(1000), typed("never")});
  input_sim_step(state);
  input_sim_step(state);
  d.stop();  // Escape on the root window, or the button
  // Two seconds take the clock past the one second sleep, so "never" would be due in the next
  // step. The stop has to be looked at before the queue.
  clock_.advance(std::chrono::seconds(2));
  input_sim_step(state);
  EXPECT_EQ(d.ran, std::vector<std::string>{"1"});
  EXPECT_EQ(state.status_text, "模拟输入已被用户停止");
  EXPECT_FALSE(state.input_sim.running);
  EXPECT_EQ(d.released, 1);
  EXPECT_EQ(d.watches_alive, 0);

  // A later confirmed run starts clean with a fresh note.
  queue_input_actions(state, {typed("again")});
  run_ticks(5);
  EXPECT_EQ(d.ran.back(), "again");
  // Two watches in total means that the second run opened its own. It must also have cleared the
  // earlier stop, or "again" would not have run.
  EXPECT_EQ(d.watches, 2);
}

TEST_F(InputSimWindowTest, RunEnds120SecondsAfterItsLastConfirmation) {
  queue_input_actions(state, {sleep_ms(30000), sleep_ms(30000), sleep_ms(30000), sleep_ms(30000), sleep_ms(30000)});
  clock_.advance(std::chrono::seconds(100));
  // The first confirmation at 0 s would end the run at 120 s. This one at 100 s moves the end to
  // 220 s, so the step at 219 s still runs and the one at 220 s fails.
  queue_input_actions(state, {typed("late")});  // confirming again extends the limit
  clock_.advance(std::chrono::seconds(119));
  input_sim_step(state);
  EXPECT_TRUE(state.input_sim.running);
  clock_.advance(std::chrono::seconds(1));
  input_sim_step(state);
  EXPECT_FALSE(state.input_sim.running);
  EXPECT_EQ(state.status_text, "模拟输入失败：超时（120 秒）");
  // The step at 219 s only started the first 30 second sleep, so the text at the end of the queue
  // was never reached.
  EXPECT_TRUE(d.ran.empty());
  EXPECT_EQ(d.released, 1);
}

TEST_F(InputSimWindowTest, EscapeSentByTheScriptLiftsTheGrabAroundItself) {
  queue_input_actions(state, {InputAction{InputAction::Key{{}, "esc"}}, typed("x")});
  run_ticks(5);
  EXPECT_EQ(d.ran, (std::vector<std::string>{"key esc", "x"}));
  // One pair for two actions: the grab is lifted for the Escape key and put back after it, and the
  // plain text does not touch it. Without this the run would take its own Escape for the user's
  // stop.
  EXPECT_EQ(d.suspends, (std::vector<bool>{true, false}));
}

TEST_F(InputSimWindowTest, MissingXTestFailsAtOnceAndShowsNothing) {
  // Replaces the opener set by the fixture for this test only, since TearDown resets the whole
  // table.
  input_sim_devices().open_injector = []() -> Result<std::unique_ptr<os::InputInjector>> {
    return fail("XTest 扩展不可用");
  };
  queue_input_actions(state, {typed("1")});
  // No step has been made: queue_input_actions opens the injector itself and reports the failure.
  // No watch was started, so the injector has to be opened before the note.
  EXPECT_EQ(state.status_text, "模拟输入失败：XTest 扩展不可用");
  EXPECT_FALSE(state.input_sim.running);
  EXPECT_EQ(d.watches, 0);
  EXPECT_TRUE(state.input_sim.queue.actions.empty());
}

}  // namespace
